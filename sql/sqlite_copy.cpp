/*
 * Copies tables between a Jet file and a new SQLite file, in either direction. copyToSqlite reads
 * the Jet file read-only and writes one transaction into a file claimed by PartialFile: for each
 * user table it creates the table, inserts its rows and then builds its other indexes.
 * copyFromSqlite works from one read transaction on the SQLite file. It infers each column's Jet
 * type by scanning all its values (factsOf, jetColumn), gives tables, columns and indexes names
 * Access accepts, then creates the Jet tables and inserts the converted rows, recording what it
 * renamed or left out in `notes`. Both move the new file into place only after everything has
 * succeeded.
 */
#include "sqlite_copy.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include "jet/database.h"
#include "jet/error.h"
#include "jet/partial_file.h"
#include "jet/schema.h"
#include "jet/schema_ddl.h"
#include "jet/table_writer.h"
#include "jet/text_codec.h"
#include "jet_module.h"
#include "sql_connection.h"

namespace sql {

namespace {

using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

// A failure is reported with the file's name in front; the returned Statement finalizes itself.
Statement prepare(sqlite3* db, const std::string& text, const std::string& file) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &st, nullptr) != SQLITE_OK)
    throw SqlError(file + ": " + sqlite3_errmsg(db));
  return Statement(st, sqlite3_finalize);
}

void exec(sqlite3* db, const std::string& text, const std::string& file) {
  char* err = nullptr;
  if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string m = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    throw SqlError(file + ": " + m);
  }
}

// Quoted Jet column names in key order, each followed by " DESC" when descending. Key columns A
// ascending and B descending give A, B DESC, each name quoted.
std::string columnList(const jet::TableDef& def, const jet::RealIndex& ix) {
  std::string out;
  for (size_t i = 0; i < ix.columns.size(); ++i)
    out += (i ? ", " : "") + quoteIdentifier(def.columnByNumber(ix.columns[i].columnNumber)->name) +
           (ix.columns[i].ascending ? "" : " DESC");
  return out;
}

// SQLite makes a primary key of one whole-number column the table's rowid,
// and gives such a column a number of its own for a null. A null met there
// (Access refuses it; another writer may not) makes the copy start again with
// the key as a unique index, which keeps the null.
struct NullRowidKey {};

// Only a one-column key whose SQL type is INTEGER becomes SQLite's rowid.
bool canBeRowid(const jet::TableDef& def, const jet::RealIndex* primary) {
  return primary && primary->columns.size() == 1 &&
         std::strcmp(sqlType(def.columnByNumber(primary->columns[0].columnNumber)->type), "INTEGER") == 0;
}

// Binds one value as the bridge gives it to SQL (the same types, so that a
// copy reads as the archive does through SQL).
struct Binding {
  // The statement being bound.
  sqlite3_stmt* st;
  // The parameter number, counted from 1.
  int i;
  void null() { sqlite3_bind_null(st, i); }
  void integer(int64_t x) { sqlite3_bind_int64(st, i, x); }
  void real(double x) { sqlite3_bind_double(st, i, x); }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so x need not outlive the call.
  void text(std::string_view x) { sqlite3_bind_text(st, i, x.data(), static_cast<int>(x.size()), SQLITE_TRANSIENT); }
  void text16(std::u16string_view x) { sqlite3_bind_text16(st, i, x.data(), static_cast<int>(x.size() * 2), SQLITE_TRANSIENT); }
  void blob(const jet::Bytes& x) {
    // sqlite3_bind_blob with a null pointer binds NULL, and an empty Bytes may have one; a
    // zero-length zeroblob keeps the value an empty blob.
    if (x.empty()) sqlite3_bind_zeroblob(st, i, 0);  // empty, not null
    else sqlite3_bind_blob(st, i, x.data(), static_cast<int>(x.size()), SQLITE_TRANSIENT);
  }
};

void copyRows(const jet::Table& table, const std::vector<const jet::Column*>& cols, sqlite3_stmt* write,
              const jet::Column* rowidKey, sqlite3* out, const std::string& file) {
  // Bound with SQLITE_STATIC, SQLite reads these buffers only at the step. Each string must stay
  // unchanged until that step and is reused for every row.
  std::vector<std::string> texts(cols.size());  // bound in place: valid until the step
  for (jet::RowCursor rows = table.scan(); rows.next();) {
    for (size_t i = 0; i < cols.size(); ++i) {
      const int at = static_cast<int>(i) + 1;
      const jet::Column& c = *cols[i];
      // appendText returns false for a null, which is bound as NULL.
      if (c.type == jet::ColumnType::Text || c.type == jet::ColumnType::Memo) {
        texts[i].clear();
        if (rows.appendText(c, texts[i])) sqlite3_bind_text(write, at, texts[i].data(), static_cast<int>(texts[i].size()), SQLITE_STATIC);
        else sqlite3_bind_null(write, at);
        continue;
      }
      const jet::Value v = rows.value(c);
      // A null in the rowid key stops the copy before its row is stepped. copyTable then starts
      // the table again without the rowid key.
      if (&c == rowidKey && jet::isNull(v)) throw NullRowidKey{};
      // toSqlValue is handed a Binding for this parameter.
      toSqlValue(v, Binding{write, at});
    }
    // Every parameter is bound again for each row before this step. The reset that follows lets
    // the same statement insert the next row.
    if (sqlite3_step(write) != SQLITE_DONE) throw SqlError(file + ": " + sqlite3_errmsg(out));
    sqlite3_reset(write);
  }
}

// Creates the table, copies its rows and then builds its other indexes. `usedNames` holds every
// table and index name already in the file, across all tables.
void copyTable(jet::Database& db, sqlite3* out, const std::string& name, const SqliteCopyOptions& options,
               const std::string& file, std::set<std::string>& usedNames) {
  const jet::Table& table = db.table(name);
  const jet::TableDef& def = table.def();
  const std::vector<const jet::Column*> cols = def.columnsByNumber();
  const jet::RealIndex* primary = nullptr;
  // The primary key is kept only when options.primaryKey asks for it; its real index is matched by
  // number.
  if (const jet::LogicalIndex* key = def.primaryKey(); key && options.primaryKey)
    for (const jet::RealIndex& ix : def.realIndexes)
      if (ix.number == key->realIndex) primary = &ix;

  // Also used for the second attempt. `marks` gets one "?" per column, so three columns give
  // "?,?,?".
  auto create = [&] {
    std::string ddl = "CREATE TABLE " + quoteIdentifier(name) + " (", marks;
    for (size_t i = 0; i < cols.size(); ++i) {
      ddl += (i ? ", " : "") + quoteIdentifier(cols[i]->name) + " " + sqlType(cols[i]->type);
      marks += i ? ",?" : "?";
    }
    // `primary` is captured by reference: once it is set to null, the second attempt has no
    // PRIMARY KEY clause.
    if (primary) ddl += ", PRIMARY KEY (" + columnList(def, *primary) + ")";
    exec(out, ddl + ")", file);
    return prepare(out, "INSERT INTO " + quoteIdentifier(name) + " VALUES (" + marks + ")", file);
  };
  try {
    // The key column is passed only when SQLite would make it the rowid; only that column is
    // checked for nulls.
    Statement write = create();
    copyRows(table, cols, write.get(), canBeRowid(def, primary) ? def.columnByNumber(primary->columns[0].columnNumber) : nullptr,
             out, file);
  } catch (const NullRowidKey&) {
    // Drops the rows inserted so far; the transaction stays open for the second attempt.
    exec(out, "DROP TABLE " + quoteIdentifier(name), file);
    primary = nullptr;
    Statement write = create();
    copyRows(table, cols, write.get(), nullptr, out, file);
  }

  // Indexes after the rows: one sorted build each instead of one insert per row.
  for (const jet::RealIndex& ix : def.realIndexes) {
    // This index is already the PRIMARY KEY. After a second attempt `primary` is null, so the key
    // is built here like any other index, UNIQUE when it is unique.
    if (&ix == primary) continue;
    // SQLite's index names are the file's, Jet's the table's: the table's name leads.
    std::string indexName = name + "_index" + std::to_string(ix.number);
    for (const jet::LogicalIndex& logical : def.logicalIndexes)
      if (logical.realIndex == ix.number) {
        indexName = name + "_" + logical.name;
        break;
      }
    // The table names went into usedNames through the same call, so an index name never takes a
    // table's name.
    indexName = jet::uniqueObjectName(indexName, usedNames);
    exec(out,
         "CREATE " + std::string(ix.unique() ? "UNIQUE " : "") + "INDEX " + quoteIdentifier(indexName) + " ON " +
             quoteIdentifier(name) + " (" + columnList(def, ix) + ")",
         file);
  }
}

}  // namespace

void copyToSqlite(const std::string& jetFile, const std::string& outFile, const SqliteCopyOptions& options) {
  // Claimed first, so that nothing is ever written over a file of that name.
  jet::PartialFile partial(outFile, jet::PartialFile::Target::MustBeNew);  // empty: SQLite makes a database of it
  sqlite3* out = nullptr;
  try {
    jet::Database db(jetFile, jet::Database::Mode::ReadOnly);
    // No SQLITE_OPEN_CREATE is needed: the claimed file already exists.
    if (sqlite3_open_v2(partial.path().c_str(), &out, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw SqlError(partial.path() + ": " + (out ? sqlite3_errmsg(out) : "cannot create"));
    // 16 KB pages: a third less time than 4 KB ones on a large archive (fewer
    // overflow pages and calls); a new file: a failure discards it whole.
    exec(out, "PRAGMA page_size=16384; PRAGMA journal_mode=OFF; BEGIN", outFile);
    // Keeps one committed state of the source for the whole copy.
    jet::Pager::ReadScope scope(db.pager());  // one committed state of the source
    std::vector<std::string> tables;
    std::set<std::string> usedNames;  // tables and indexes share SQLite's namespace
    // Only local tables are copied; linked tables are left out.
    for (const std::string& name : db.userTableNames())
      if (db.catalog().find(name)->kind == jet::CatalogEntry::Kind::Table) {
        tables.push_back(name);
        // Table names are all reserved before any index is named.
        jet::uniqueObjectName(name, usedNames);
      }
    for (const std::string& name : tables) copyTable(db, out, name, options, outFile, usedNames);
    exec(out, "COMMIT", outFile);
    // The file is put in place only after SQLite has closed it without error.
    if (sqlite3_close(out) != SQLITE_OK) throw SqlError(outFile + ": " + sqlite3_errmsg(out));
    out = nullptr;
    partial.putInPlace();
  } catch (...) {
    // Closes the output before rethrowing when it failed before the close.
    if (out) sqlite3_close(out);
    throw;
  }
}

namespace {

// What a SQLite column's values allow in Jet, found by reading them all.
struct ColumnFacts {
  // `declared` is the column's declared type as written, and may be empty.
  std::string name, declared;
  // The column's position in the primary key, counted from 1; 0 when it is not part of the key.
  int primaryKeyOrder = 0;
  bool anyInteger = false, anyReal = false, anyText = false, anyBlob = false;
  // Both start true and are cleared by the first value that breaks them, so a column with no text
  // keeps textIsDate; jetColumn uses it only for columns that hold text.
  bool integersFitLong = true, textIsDate = true;
  // Counted as Jet counts length, so a character outside the BMP counts 2.
  size_t longestText = 0;  // in UTF-16 units
  size_t longestBlob = 0;
};

// Upper-cases ASCII only and matches a substring, not a whole word: "varchar(10)" contains CHAR,
// and "update_time" contains both DATE and TIME.
bool containsWord(std::string text, const char* word) {
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return text.find(word) != std::string::npos;
}

bool declaredAsDate(const std::string& declared) {
  return containsWord(declared, "DATE") || containsWord(declared, "TIME");
}

// The values decide first, in order: any blob, text that is all dates, any text, any real,
// integers beyond 32 bits. The declared type decides only for a column whose values are all 32-bit
// integers or that has none. For example, values 1 and 2.5 give Double, and 3000000000 gives
// Decimal.
jet::ColumnSpec jetColumn(const ColumnFacts& f) {
  jet::ColumnSpec c;
  c.name = f.name;
  const bool onlyText = f.anyText && !f.anyInteger && !f.anyReal && !f.anyBlob;
  if (f.anyBlob) {
    c.type = jet::ColumnType::Ole;
  } else if (onlyText && declaredAsDate(f.declared) && f.textIsDate) {
    c.type = jet::ColumnType::DateTime;
  } else if (f.anyText) {
    // Up to 255 units is Text, anything longer Memo; the length is 255 either way.
    c.type = f.longestText <= 255 ? jet::ColumnType::Text : jet::ColumnType::Memo;
    c.length = 255;  // Access's own default size: room for what comes later
  } else if (f.anyReal) {
    c.type = jet::ColumnType::Double;
  } else if (f.anyInteger && !f.integersFitLong) {
    c.type = jet::ColumnType::Decimal;
    c.precision = 28;
    c.scale = 0;
  } else if (containsWord(f.declared, "REAL") || containsWord(f.declared, "FLOA") || containsWord(f.declared, "DOUB")) {
    c.type = jet::ColumnType::Double;
  } else if (containsWord(f.declared, "CHAR") || containsWord(f.declared, "TEXT") || containsWord(f.declared, "CLOB")) {
    c.type = jet::ColumnType::Text;
    c.length = 255;
  } else if (containsWord(f.declared, "BLOB")) {
    c.type = jet::ColumnType::Ole;
  } else if (declaredAsDate(f.declared) && !f.anyInteger) {
    c.type = jet::ColumnType::DateTime;
  } else {
    c.type = jet::ColumnType::Long;  // whole numbers that fit, or no values at all
  }
  return c;
}

// Converts column i of the current row into the type jetColumn chose for it, so an integer can
// become a Double, a Decimal or decimal text.
jet::Value jetValue(sqlite3_stmt* st, int i, const jet::ColumnSpec& c) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL: return std::monostate{};
    case SQLITE_INTEGER: {
      const int64_t v = sqlite3_column_int64(st, i);
      if (c.type == jet::ColumnType::Double) return static_cast<double>(v);
      if (c.type == jet::ColumnType::Decimal) {
        jet::Decimal d;
        d.negative = v < 0;
        // Negated in 128 bits, so the lowest int64 gets magnitude 2^63 without overflow.
        d.magnitude = v < 0 ? static_cast<jet::uint128>(-static_cast<jet::int128>(v)) : static_cast<jet::uint128>(v);
        return d;
      }
      if (c.type == jet::ColumnType::Text || c.type == jet::ColumnType::Memo) return std::to_string(v);
      return v;
    }
    case SQLITE_FLOAT: {
      const double v = sqlite3_column_double(st, i);
      if (c.type == jet::ColumnType::Text || c.type == jet::ColumnType::Memo) {
        char tmp[64];
        // 17 significant digits reproduce the double exactly, so 0.1 becomes
        // "0.10000000000000001".
        std::snprintf(tmp, sizeof tmp, "%.17g", v);
        return std::string(tmp);
      }
      return v;
    }
    case SQLITE_BLOB: {
      const auto* b = static_cast<const uint8_t*>(sqlite3_column_blob(st, i));
      return jet::Bytes(b, b + sqlite3_column_bytes(st, i));
    }
    // Only text reaches here, since NULL is handled above.
    default: {
      std::string text(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                       static_cast<size_t>(sqlite3_column_bytes(st, i)));
      // jetColumn makes a column with text DateTime only when every text in it parsed as a date in
      // Jet's range.
      if (c.type == jet::ColumnType::DateTime) {
        jet::CalendarTime t;
        jet::parseDateText(text, t);
        return jet::DateTime{jet::fromCalendar(t)};
      }
      return text;
    }
  }
}

std::vector<ColumnFacts> factsOf(sqlite3* in, const std::string& table, const std::string& file) {
  std::vector<ColumnFacts> facts;
  Statement info = prepare(in, "PRAGMA table_info(" + quoteIdentifier(table) + ")", file);
  while (sqlite3_step(info.get()) == SQLITE_ROW) {
    ColumnFacts f;
    // table_info's columns: 1 is the name, 2 the declared type (null when none), 5 the key
    // position.
    f.name = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1));
    if (const unsigned char* d = sqlite3_column_text(info.get(), 2)) f.declared = reinterpret_cast<const char*>(d);
    f.primaryKeyOrder = sqlite3_column_int(info.get(), 5);
    facts.push_back(std::move(f));
  }
  Statement rows = prepare(in, "SELECT * FROM " + quoteIdentifier(table), file);
  int rc;
  while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
    for (size_t i = 0; i < facts.size(); ++i) {
      ColumnFacts& f = facts[i];
      const int col = static_cast<int>(i);
      switch (sqlite3_column_type(rows.get(), col)) {
        case SQLITE_INTEGER: {
          f.anyInteger = true;
          const int64_t v = sqlite3_column_int64(rows.get(), col);
          // Any value outside the 32-bit range, such as 2147483648, clears integersFitLong for
          // good.
          f.integersFitLong &= v >= INT32_MIN && v <= INT32_MAX;
          break;
        }
        case SQLITE_FLOAT: f.anyReal = true; break;
        case SQLITE_BLOB:
          f.anyBlob = true;
          f.longestBlob = std::max(f.longestBlob, static_cast<size_t>(sqlite3_column_bytes(rows.get(), col)));
          break;
        case SQLITE_TEXT: {
          f.anyText = true;
          std::string text(reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), col)),
                           static_cast<size_t>(sqlite3_column_bytes(rows.get(), col)));
          jet::CalendarTime t;
          // The upper bound is the day after kLastDay, so any time on the last day is accepted.
          f.textIsDate &= jet::parseDateText(text, t) && jet::fromCalendar(t) >= jet::kFirstDay &&
                          jet::fromCalendar(t) < jet::kLastDay + 1;
          f.longestText = std::max(f.longestText, jet::utf8ToUtf16(text).size());
          break;
        }
        default: break;
      }
    }
  }
  if (rc != SQLITE_DONE) throw SqlError(file + ": " + sqlite3_errmsg(in));
  return facts;
}

// `wanted`, or with "_2", "_3"... (cut to stay within Jet's 64 characters)
// when a name of `taken` is equal to it as Jet compares names.
std::string uniqueJetName(const std::string& wanted, const std::vector<std::string>& taken) {
  // With "NAME" taken, "Name" becomes "Name_2", and "Name_3" when "Name_2" is taken too.
  std::string name = wanted;
  for (int n = 2; std::any_of(taken.begin(), taken.end(), [&](const std::string& t) { return jet::equalsIgnoreCase(t, name); });
       ++n) {
    const std::string suffix = "_" + std::to_string(n);
    // The cut is always made to `wanted` and counted in UTF-16 units: with the suffix "_2" at most
    // 62 units of it remain.
    name = jet::utf16ToUtf8(jet::utf8ToUtf16(wanted).substr(0, 64 - suffix.size())) + suffix;
  }
  return name;
}

// The table's indexes as Jet keeps them; the primary key first.
std::vector<jet::IndexSpec> indexesOf(sqlite3* in, const std::string& table, const std::vector<ColumnFacts>& facts,
                                      const jet::TableSpec& spec, const std::string& file,
                                      std::vector<std::string>* notes) {
  // SQLite's column names to the Jet file's (the same order).
  auto jetColumnName = [&](const std::string& name) {
    // facts and spec.columns share positions; a name not found is returned unchanged.
    for (size_t i = 0; i < facts.size(); ++i)
      if (facts[i].name == name) return spec.columns[i].name;
    return name;
  };
  std::vector<jet::IndexSpec> out;
  // Pairs of key position and Jet name, sorted so the key's columns come in SQLite's order.
  std::vector<std::pair<int, std::string>> keyColumns;
  for (size_t i = 0; i < facts.size(); ++i)
    if (facts[i].primaryKeyOrder > 0) keyColumns.emplace_back(facts[i].primaryKeyOrder, spec.columns[i].name);
  std::sort(keyColumns.begin(), keyColumns.end());
  if (!keyColumns.empty()) {
    jet::IndexSpec key{"PrimaryKey", {}, true, true, false};
    // Jet indexes at most 10 columns and no Memo or OLE column; the whole key is dropped
    // otherwise.
    bool usable = keyColumns.size() <= 10;
    for (const auto& [order, name] : keyColumns) {
      key.columns.emplace_back(name, true);
      for (const jet::ColumnSpec& c : spec.columns)
        if (c.name == name && (c.type == jet::ColumnType::Memo || c.type == jet::ColumnType::Ole)) usable = false;
    }
    if (usable) out.push_back(std::move(key));
    else if (notes) notes->push_back("the primary key of " + table + " left out: Jet cannot index its columns");
  }
  Statement list = prepare(in, "PRAGMA index_list(" + quoteIdentifier(table) + ")", file);
  while (sqlite3_step(list.get()) == SQLITE_ROW) {
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 1));
    const bool unique = sqlite3_column_int(list.get(), 2) != 0;
    // index_list's columns: 1 is the name, 2 whether it is unique, 3 its origin ("pk" for the
    // primary key).
    const std::string origin = reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 3));
    if (origin == "pk") continue;  // the primary key above
    // Jet's index names are the table's own, up to 64 characters: the
    // table's name that to-sqlite put in front goes, and a clash gets a number.
    std::string jetName = jet::accessName(name.rfind("sqlite_autoindex_", 0) == 0 ? "Unique" : name);
    // For table Orders, "Orders_ByDate" becomes "ByDate"; the prefix is removed only when
    // something follows it.
    if (jetName.size() > table.size() + 1 && jetName.compare(0, table.size() + 1, table + "_") == 0)
      jetName.erase(0, table.size() + 1);
    std::u16string units = jet::utf8ToUtf16(jetName);
    // Cut to 60 UTF-16 units.
    if (units.size() > 60) jetName = jet::utf16ToUtf8(units.substr(0, 60));
    std::vector<std::string> taken;
    // The names already chosen, the primary key's included.
    for (const jet::IndexSpec& o : out) taken.push_back(o.name);
    jet::IndexSpec ix{uniqueJetName(jetName, taken), {}, false, unique, false};
    // index_xinfo's columns: 2 is the column name (null for an expression), 3 is 1 when
    // descending, 5 is 0 for the columns that are not part of the key.
    Statement columns = prepare(in, "PRAGMA index_xinfo(" + quoteIdentifier(name) + ")", file);
    bool usable = true;
    while (sqlite3_step(columns.get()) == SQLITE_ROW) {
      if (sqlite3_column_int(columns.get(), 5) == 0) continue;  // not a key column
      const unsigned char* column = sqlite3_column_text(columns.get(), 2);
      if (!column) {
        usable = false;  // an expression
        break;
      }
      ix.columns.emplace_back(jetColumnName(reinterpret_cast<const char*>(column)), sqlite3_column_int(columns.get(), 3) == 0);
    }
    for (const auto& [column, ascending] : ix.columns)
      for (const jet::ColumnSpec& c : spec.columns)
        if (c.name == column && (c.type == jet::ColumnType::Memo || c.type == jet::ColumnType::Ole)) usable = false;
    // An index with no key column is also left out.
    if (usable && !ix.columns.empty() && ix.columns.size() <= 10) out.push_back(std::move(ix));
    else if (notes)
      notes->push_back("index " + table + "." + name +
                       " left out: Jet cannot index an expression, a Memo or OLE column or more than 10 columns");
  }
  return out;
}

}  // namespace

void copyFromSqlite(const std::string& sqliteFile, const std::string& outFile, std::vector<std::string>* notes) {
  sqlite3* in = nullptr;
  if (sqlite3_open_v2(sqliteFile.c_str(), &in, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::string m = in ? sqlite3_errmsg(in) : "cannot open";
    // The handle can exist even when opening fails, so it is closed before throwing.
    sqlite3_close(in);
    throw SqlError(sqliteFile + ": " + m);
  }
  // From here on the source is closed on every way out.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> inGuard(in, sqlite3_close);
  std::optional<jet::PartialFile> partial;
  try {
    // Claimed before anything is written, so a file of that name is never written over.
    partial.emplace(outFile, jet::PartialFile::Target::MustBeNew);
  } catch (const jet::Error& e) {
    throw SqlError(e.what());
  }
  try {
    // Schema and rows are all read from one state of the source.
    exec(in, "BEGIN", sqliteFile);  // one state of the source throughout
    std::vector<std::string> tables;
    {
      // Leaves out SQLite's own tables and the shadow tables of virtual tables, and keeps their
      // order of creation.
      Statement list = prepare(in,
                               "SELECT s.name, l.type FROM sqlite_schema s JOIN pragma_table_list l "
                               "ON l.schema = 'main' AND l.name = s.name WHERE s.type = 'table' "
                               "AND substr(s.name, 1, 7) <> 'sqlite_' AND l.type <> 'shadow' ORDER BY s.rowid",
                               sqliteFile);
      while (sqlite3_step(list.get()) == SQLITE_ROW) {
        std::string name = reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0));
        // A virtual table's rows belong to its module (full-text search and
        // the like), which a Jet file cannot hold.
        if (std::string(reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 1))) == "virtual") {
          if (notes) notes->push_back("table " + name + " left out: a virtual table's rows are its module's");
          continue;
        }
        tables.push_back(std::move(name));
      }
    }
    jet::createDatabase(partial->path(), jet::FileStart::IntoEmpty);
    {
      jet::Database db(partial->path());
      // Every table and row is written in this one transaction, which is committed once all tables
      // are done.
      db.begin();
      // Names Access refuses become ones it takes, each unique where it must be.
      auto unique = [](const std::string& wanted, std::vector<std::string>& taken) {
        taken.push_back(uniqueJetName(wanted, taken));
        return taken.back();
      };
      std::vector<std::string> tableNames;
      for (const std::string& table : tables) {
        std::vector<ColumnFacts> facts = factsOf(in, table, sqliteFile);
        jet::TableSpec spec{unique(jet::accessName(table), tableNames), {}, {}};
        if (spec.name != table && notes) notes->push_back("table " + table + " is named " + spec.name + " in the Jet file");
        std::vector<std::string> columnNames;
        for (const ColumnFacts& f : facts) {
          spec.columns.push_back(jetColumn(f));
          // Named after jetColumn, which copied the SQLite name.
          spec.columns.back().name = unique(jet::accessName(f.name), columnNames);
          if (spec.columns.back().name != f.name && notes)
            notes->push_back("column " + table + "." + f.name + " is named " + spec.columns.back().name + " in the Jet file");
        }
        // Indexes are read after the columns are named, because they refer to columns by their Jet
        // names.
        spec.indexes = indexesOf(in, table, facts, spec, sqliteFile, notes);
        jet::createTable(db, spec);
        const jet::Table& target = db.table(spec.name);
        Statement rows = prepare(in, "SELECT * FROM " + quoteIdentifier(table), sqliteFile);
        int rc;
        std::vector<size_t> malformed(spec.columns.size());  // texts that are not UTF-8, by column
        while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
          // Sized by the created table's columns. Each value is placed by finding its column by
          // name, since the created table's column order need not match the spec's.
          jet::RowValues values(target.def().columns.size());
          for (size_t i = 0; i < spec.columns.size(); ++i) {
            const jet::Column* c = target.def().columnByName(spec.columns[i].name);
            jet::Value& v = values[static_cast<size_t>(c - target.def().columns.data())];
            v = jetValue(rows.get(), static_cast<int>(i), spec.columns[i]);
            // Only text read from the source is checked here.
            if (const std::string* text = std::get_if<std::string>(&v); text && !jet::isValidUtf8(*text)) ++malformed[i];
          }
          db.insertRow(target, std::move(values));
        }
        if (rc != SQLITE_DONE) throw SqlError(sqliteFile + ": " + sqlite3_errmsg(in));
        for (size_t i = 0; i < malformed.size(); ++i)
          if (malformed[i] && notes)
            notes->push_back("column " + table + "." + facts[i].name + ": " + std::to_string(malformed[i]) +
                             (malformed[i] == 1 ? " value is" : " values are") +
                             " not valid UTF-8; each malformed byte is stored as U+FFFD");
      }
      db.commit();
    }
    // The Database's scope has ended, so the Jet file is closed before it is put in place.
    partial->putInPlace();
  } catch (const jet::Error& e) {
    // Jet failures become SqlError; a SqlError from the helpers passes through unchanged.
    throw SqlError(e.what());
  }
}

}  // namespace sql
