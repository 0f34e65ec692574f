#include "jet_module.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "jet/bytes.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/index_key.h"
#include "jet/index_page.h"
#include "jet/long_value.h"
#include "jet/schema.h"
#include "jet/table_writer.h"
#include "jet/text_codec.h"
#include "like_pattern.h"
#include "seek_cache.h"
#include "sql_connection.h"
#include "sql_functions.h"

namespace sql {

std::string quoteIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

std::string quoteLiteral(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out + "'";
}

std::string declareLocalTable(const std::string& name) {
  return "CREATE VIRTUAL TABLE " + quoteIdentifier(name) + " USING jet('local')";
}

std::string declareLinkedTable(const std::string& name, const std::string& database, const std::string& remoteTable,
                               bool attached) {
  return "CREATE VIRTUAL TABLE " + quoteIdentifier(name) + " USING jet(" + quoteLiteral(attached ? "attached" : "stored") +
         ", " + quoteLiteral(database) + ", " + quoteLiteral(remoteTable) + ")";
}

namespace {

// Module arguments arrive as written: strip one level of SQL quoting.
std::string dequote(const char* arg) {
  std::string s(arg);
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front()) {
    char q = s.front();
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      out.push_back(s[i]);
      if (s[i] == q && i + 2 < s.size() && s[i + 1] == q) ++i;
    }
    return out;
  }
  return s;
}

}  // namespace

const char* sqlType(jet::ColumnType t) {
  switch (t) {
    case jet::ColumnType::Boolean:
    case jet::ColumnType::Byte:
    case jet::ColumnType::Integer:
    case jet::ColumnType::Long: return "INTEGER";
    case jet::ColumnType::Currency:
    case jet::ColumnType::Single:
    case jet::ColumnType::Double: return "REAL";
    case jet::ColumnType::Text:
    case jet::ColumnType::Memo:
    case jet::ColumnType::DateTime:
    case jet::ColumnType::Guid:
    case jet::ColumnType::Decimal: return "TEXT";
    default: return "BLOB";
  }
}

namespace {

// Text and memo compare as Jet compares them.
std::string declaredType(jet::ColumnType t) {
  std::string type = sqlType(t);
  if (t == jet::ColumnType::Text || t == jet::ColumnType::Memo) type += " COLLATE JETTEXT";
  return type;
}

bool isIntegerColumn(jet::ColumnType t) {
  return t == jet::ColumnType::Byte || t == jet::ColumnType::Integer || t == jet::ColumnType::Long;
}
bool isTextColumn(jet::ColumnType t) { return t == jet::ColumnType::Text || t == jet::ColumnType::Memo; }

struct Vtab : sqlite3_vtab {
  SqlConnection* connection = nullptr;
  jet::Database* db = nullptr;  // the file the table lives in
  const jet::Table* table = nullptr;
  std::vector<const jet::Column*> columns;  // SQL column i
  std::string name;
  bool attachedLink = false;
  bool storedLink = false;
  // A stored link whose file or table cannot be read: why. It stays
  // declared, so the archive still opens and the link can be dropped.
  std::string unavailable;
  std::map<std::u16string, std::shared_ptr<LikePattern>> patterns;
  jet::RowValues newRow;  // an insert's values, its memory used again by the next
};

// Plan encoding: idxNum = real index + 1 (0 = full scan); idxStr lists one
// letter per argv entry: 'E' equality, 'I' IN list, 'L' LIKE (then the SQL
// column number), and a trailing 'R' to return index order reversed, 'O' to
// return it in order.
struct Cursor : sqlite3_vtab_cursor {
  Vtab* vt = nullptr;
  std::optional<jet::RowCursor> rows;
  bool useList = false;
  std::vector<jet::RowPointer> list;
  size_t listPos = 0;
  struct Like {
    const jet::Column* column;
    std::shared_ptr<LikePattern> pattern;
  };
  std::vector<Like> likes;
  bool eof = true;
  std::vector<uint8_t> lvBuffer;
  std::u16string textBuffer;
  std::string utf8Buffer;
  // Equality seeks on whole-number keys: counted per index, and served from
  // a copy of the index once they are many (while the file is unchanged).
  struct Seeks {
    const jet::RealIndex* index = nullptr;
    size_t count = 0;
    std::unique_ptr<SeekCache> cache;
    uint64_t writes = 0, epoch = 0;
  } seeks;
};

void setError(sqlite3_vtab* vt, const std::string& message) {
  sqlite3_free(vt->zErrMsg);
  vt->zErrMsg = sqlite3_mprintf("%s", message.c_str());
}

int connectTable(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
  auto* connection = static_cast<SqlConnection*>(aux);
  auto vt = std::make_unique<Vtab>();
  vt->connection = connection;
  vt->name = argv[2];
  try {
    std::string kind = argc > 3 ? dequote(argv[3]) : "local";
    if (kind == "local") {
      vt->db = &connection->database();
      vt->table = &vt->db->table(vt->name);
    } else {
      if (argc < 6) throw jet::Error("linked table '" + vt->name + "' needs a database and a table name");
      vt->attachedLink = kind == "attached";
      vt->storedLink = kind == "stored";
      try {
        vt->db = &connection->linkedDatabase(dequote(argv[4]));
        vt->table = &vt->db->table(dequote(argv[5]));
      } catch (const std::exception& e) {
        if (!vt->storedLink) throw;  // a link made now must work
        vt->db = nullptr;
        vt->unavailable = "linked table '" + vt->name + "' cannot be read: " + e.what();
      }
    }
    std::string ddl = "CREATE TABLE x(";
    if (vt->table) {
      vt->columns = vt->table->def().columnsByNumber();
      for (size_t i = 0; i < vt->columns.size(); ++i) {
        if (i) ddl += ", ";
        ddl += quoteIdentifier(vt->columns[i]->name) + " " + declaredType(vt->columns[i]->type);
      }
    } else {
      ddl += "unavailable";
    }
    ddl += ")";
    int rc = sqlite3_declare_vtab(db, ddl.c_str());
    if (rc != SQLITE_OK) throw jet::Error(std::string("cannot declare table '") + vt->name + "': " + sqlite3_errmsg(db));
  } catch (const std::exception& e) {
    *err = sqlite3_mprintf("%s", e.what());
    return SQLITE_ERROR;
  }
  *out = vt.release();
  return SQLITE_OK;
}

int disconnectTable(sqlite3_vtab* p) {
  delete static_cast<Vtab*>(p);
  return SQLITE_OK;
}

// DROP TABLE drops what Jet would: a link attached at run time is
// forgotten; a stored link or a local table leaves the archive's file, in
// the statement's transaction or in one of its own.
int destroyTable(sqlite3_vtab* p) {
  auto* vt = static_cast<Vtab*>(p);
  if (!vt->attachedLink) {
    jet::Database& db = vt->connection->database();
    const bool own = !db.inTransaction();
    try {
      if (own) db.begin();
      jet::dropTable(db, vt->name);
      if (own) db.commit();
    } catch (const std::exception& e) {
      if (own && db.inTransaction()) db.rollback();
      setError(p, e.what());
      return SQLITE_ERROR;
    }
  } else {
    vt->connection->forgetLink(vt->name);
  }
  delete vt;
  return SQLITE_OK;
}

// The index whose leading column is `column`, if any can seek on it.
const jet::RealIndex* seekableIndex(const Vtab* vt, const jet::Column* column) {
  const jet::TableDef& def = vt->table->def();
  if (!isIntegerColumn(column->type) && column->type != jet::ColumnType::Text) return nullptr;
  const jet::RealIndex* best = nullptr;
  for (const jet::RealIndex& ix : def.realIndexes) {
    if (ix.columns.empty() || ix.columns[0].columnNumber != column->number) continue;
    if (!jet::canEncodeKeys(def, ix, vt->db->header().sortOrder, nullptr)) continue;
    if (!best || ix.columns.size() < best->columns.size() || (ix.unique() && !best->unique())) best = &ix;
  }
  return best;
}

int bestIndex(sqlite3_vtab* p, sqlite3_index_info* info) {
  auto* vt = static_cast<Vtab*>(p);
  if (!vt->table) return SQLITE_OK;  // reading it fails in openCursor
  const jet::TableDef& def = vt->table->def();
  const double rows = std::max<double>(def.rowCount, 1);

  // Choose the most selective usable equality or IN on an indexed column.
  int chosen = -1;
  const jet::RealIndex* chosenIndex = nullptr;
  double chosenRows = rows;
  bool chosenIn = false;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (!c.usable || c.iColumn < 0 || c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
    const jet::Column* column = vt->columns[static_cast<size_t>(c.iColumn)];
    const jet::RealIndex* ix = seekableIndex(vt, column);
    if (!ix) continue;
    bool in = sqlite3_vtab_in(info, i, -1) != 0;
    double perKey = ix->unique() && ix->columns.size() == 1 ? 1.0 : std::max(1.0, rows / std::max<double>(ix->distinctCount, 1));
    double expect = perKey * (in ? 4.0 : 1.0);
    if (chosen < 0 || expect < chosenRows) {
      chosen = i;
      chosenIndex = ix;
      chosenRows = expect;
      chosenIn = in;
    }
  }

  std::string plan;
  int argv = 0;
  if (chosen >= 0) {
    info->aConstraintUsage[chosen].argvIndex = ++argv;
    info->aConstraintUsage[chosen].omit = 0;  // SQLite re-checks: text keys fold more than `=`
    if (chosenIn) sqlite3_vtab_in(info, chosen, 1);
    plan += chosenIn ? 'I' : 'E';
    info->idxNum = static_cast<int>(chosenIndex->number) + 1;
    info->estimatedRows = static_cast<sqlite3_int64>(std::ceil(chosenRows));
    // Rows found through an index are read out of order: once the table
    // outgrows the read buffers each costs a read of its own, several
    // times what a scan pays for a row (a join that walked a small table
    // and sought each of its keys in a large one read every page of the
    // large one three times over).
    info->estimatedCost = std::log2(rows + 1) * 4 + chosenRows * 16;
    if (chosenIndex->unique() && chosenIndex->columns.size() == 1 && !chosenIn) {
      info->idxFlags |= SQLITE_INDEX_SCAN_UNIQUE;
      // One row by its key: about what a scan pays for a row or two. So a
      // join looks up its inner rows by key after filtering a scan of the
      // outer table, rather than walking the outer table through an index.
      info->estimatedCost = 10;
    }
  } else {
    info->idxNum = 0;
    info->estimatedRows = static_cast<sqlite3_int64>(rows);
    info->estimatedCost = rows * 8;
  }

  // LIKE on a text or memo column: evaluated in the scan on stored text.
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (!c.usable || c.iColumn < 0 || c.op != SQLITE_INDEX_CONSTRAINT_LIKE) continue;
    if (!isTextColumn(vt->columns[static_cast<size_t>(c.iColumn)]->type)) continue;
    info->aConstraintUsage[i].argvIndex = ++argv;
    info->aConstraintUsage[i].omit = 1;
    plan += 'L';
    plan += std::to_string(c.iColumn);
    plan += ',';
    info->estimatedRows = std::max<sqlite3_int64>(1, info->estimatedRows / 4);
  }

  // ORDER BY on one integer column: served by an equality on it (every row
  // has the same value) or by walking an index on it.
  if (info->nOrderBy == 1 && info->aOrderBy[0].iColumn >= 0) {
    const jet::Column* column = vt->columns[static_cast<size_t>(info->aOrderBy[0].iColumn)];
    bool desc = info->aOrderBy[0].desc != 0;
    if (chosen >= 0 && !chosenIn && info->aConstraint[chosen].iColumn == info->aOrderBy[0].iColumn) {
      info->orderByConsumed = 1;
    } else if (chosen < 0 && isIntegerColumn(column->type)) {
      const jet::RealIndex* ix = seekableIndex(vt, column);
      if (ix) {
        bool ascendingIndex = ix->columns[0].ascending;
        info->idxNum = static_cast<int>(ix->number) + 1;
        plan += (desc == ascendingIndex) ? 'R' : 'O';
        info->orderByConsumed = 1;
        // Walking an index visits the data pages out of order: dearer
        // than a scan followed by a sort.
        info->estimatedCost = rows * 9;
      }
    }
  }
  info->idxStr = sqlite3_mprintf("%s", plan.c_str());
  info->needToFreeIdxStr = 1;
  return SQLITE_OK;
}

int openCursor(sqlite3_vtab* p, sqlite3_vtab_cursor** out) {
  if (auto* vt = static_cast<Vtab*>(p); !vt->table) {
    setError(p, vt->unavailable);
    return SQLITE_ERROR;
  }
  auto* c = new Cursor();
  c->vt = static_cast<Vtab*>(p);
  *out = c;
  return SQLITE_OK;
}

int closeCursor(sqlite3_vtab_cursor* p) {
  delete static_cast<Cursor*>(p);
  return SQLITE_OK;
}

// The stored bytes of a text or memo value (memo read through its long
// value, chains assembled into `buffer`); false when null.
bool storedText(const Cursor* c, const jet::Column& col, jet::ValueBytes& out, std::vector<uint8_t>& buffer) {
  jet::ValueBytes b = c->rows->row().bytes(col);
  if (!b.data) return false;
  if (col.type != jet::ColumnType::Memo) {
    out = b;
    return true;
  }
  if (b.length == 0) {
    out = jet::ValueBytes{b.data, 0};
    return true;
  }
  const jet::Pager& pager = c->vt->db->pager();
  if (auto inPlace = jet::longValueInPlace(pager, b.data, b.length, c->rows->position().page)) {
    out = jet::ValueBytes{inPlace->data(), inPlace->size()};
    return true;
  }
  buffer.clear();
  jet::readLongValue(pager, b.data, b.length, c->rows->position().page, buffer);
  out = jet::ValueBytes{buffer.data(), buffer.size()};
  return true;
}

bool passesLikes(Cursor* c) {
  for (const Cursor::Like& like : c->likes) {
    jet::ValueBytes b;
    if (!storedText(c, *like.column, b, c->lvBuffer)) return false;
    if (!like.pattern->matchesStored(b.data, b.length)) return false;
  }
  return true;
}

// Moves to the next row of the plan that passes the LIKE filters.
void advance(Cursor* c) {
  for (;;) {
    bool have;
    if (c->useList) {
      have = false;
      while (c->listPos < c->list.size()) {
        if (c->rows->moveTo(c->list[c->listPos++])) {
          have = true;
          break;
        }
      }
    } else {
      have = c->rows->next();
    }
    if (!have) {
      c->eof = true;
      return;
    }
    c->vt->connection->countRowRead();
    if (c->likes.empty() || passesLikes(c)) {
      c->eof = false;
      return;
    }
  }
}

// The key part of a constraint value for `column`; nullopt when no row can
// hold that value (so the seek finds nothing).
std::optional<std::string> keyPart(const jet::Column& column, bool ascending, sqlite3_value* v) {
  std::string key;
  if (isIntegerColumn(column.type)) {
    int type = sqlite3_value_numeric_type(v);
    int64_t n;
    if (type == SQLITE_INTEGER) {
      n = sqlite3_value_int64(v);
    } else if (type == SQLITE_FLOAT) {
      double d = sqlite3_value_double(v);
      if (d != std::floor(d) || std::fabs(d) > 9e18) return std::nullopt;
      n = static_cast<int64_t>(d);
    } else {
      return std::nullopt;
    }
    int64_t lo = column.type == jet::ColumnType::Byte ? 0 : column.type == jet::ColumnType::Integer ? INT16_MIN : INT32_MIN;
    int64_t hi = column.type == jet::ColumnType::Byte ? 255 : column.type == jet::ColumnType::Integer ? INT16_MAX : INT32_MAX;
    if (n < lo || n > hi) return std::nullopt;
    jet::appendKeyPart(key, column, ascending, jet::Value{n});
    return key;
  }
  if (sqlite3_value_type(v) == SQLITE_NULL) return std::nullopt;
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
  jet::appendKeyPart(key, column, ascending, jet::Value{std::string(text ? text : "")});
  return key;
}

constexpr double kMostCachedEntries = 1 << 20;

// The cursor's memory copy of `index` for a seek on `column`, made once the
// seeks are many against the index's size (reading it all costs about what
// a few dozen seeks do per thousand entries); null until then, and for an
// index of more than a million entries, whose copy would take more memory
// (12 bytes an entry and more) than its seeks save time.
SeekCache* seekCache(Cursor* c, const jet::IndexReader& reader, const jet::RealIndex& index, const jet::Column& column,
                     size_t partLength) {
  Cursor::Seeks& s = c->seeks;
  const jet::Pager& pager = c->vt->db->pager();
  if (s.index != &index || s.writes != pager.writes() || s.epoch != pager.epoch()) {
    s = Cursor::Seeks{&index, 0, nullptr, pager.writes(), pager.epoch()};
  }
  if (s.cache) return s.cache.get();
  if (!isIntegerColumn(column.type) || partLength > 8) return nullptr;
  const double entries = static_cast<double>(c->vt->table->def().rowCount);
  if (entries > kMostCachedEntries) return nullptr;
  if (static_cast<double>(++s.count) < std::max(256.0, entries / 64)) return nullptr;
  s.cache = std::make_unique<SeekCache>(reader, partLength, static_cast<size_t>(entries));
  return s.cache.get();
}

int filter(sqlite3_vtab_cursor* p, int idxNum, const char* idxStr, int, sqlite3_value** argv) {
  auto* c = static_cast<Cursor*>(p);
  Vtab* vt = c->vt;
  try {
    c->rows.emplace(*vt->table);
    c->useList = false;
    c->list.clear();
    c->listPos = 0;
    c->likes.clear();
    const jet::TableDef& def = vt->table->def();
    const jet::RealIndex* index = idxNum > 0 ? &def.realIndexes.at(static_cast<size_t>(idxNum - 1)) : nullptr;
    std::string plan = idxStr ? idxStr : "";
    int arg = 0;
    for (size_t i = 0; i < plan.size(); ++i) {
      char op = plan[i];
      if (op == 'E' || op == 'I') {
        const jet::Column& column = *def.columnByNumber(index->columns[0].columnNumber);
        bool asc = index->columns[0].ascending;
        jet::IndexReader reader(vt->db->pager(), def, *index);
        auto seek = [&](sqlite3_value* value) {
          if (auto key = keyPart(column, asc, value)) {
            if (SeekCache* cache = seekCache(c, reader, *index, column, key->size())) {
              cache->find(*key, c->list);
            } else {
              std::vector<jet::RowPointer> found = reader.seekPrefix(*key);
              c->list.insert(c->list.end(), found.begin(), found.end());
            }
          }
        };
        sqlite3_value* v = argv[arg++];
        if (op == 'E') {
          seek(v);
        } else {
          sqlite3_value* item = nullptr;
          for (int rc = sqlite3_vtab_in_first(v, &item); rc == SQLITE_OK && item; rc = sqlite3_vtab_in_next(v, &item))
            seek(item);
          // A value listed twice must not return its rows twice.
          std::sort(c->list.begin(), c->list.end());
          c->list.erase(std::unique(c->list.begin(), c->list.end()), c->list.end());
        }
        c->useList = true;
      } else if (op == 'L') {
        size_t comma = plan.find(',', i);
        size_t column = std::stoul(plan.substr(i + 1, comma - i - 1));
        i = comma;
        sqlite3_value* v = argv[arg++];
        if (sqlite3_value_type(v) == SQLITE_NULL) {  // LIKE NULL matches nothing
          c->eof = true;
          return SQLITE_OK;
        }
        std::u16string pattern = valueUtf16(v);
        auto& cached = vt->patterns[pattern];
        if (!cached) cached = std::make_shared<LikePattern>(pattern);
        c->likes.push_back(Cursor::Like{vt->columns[column], cached});
      } else if (op == 'O' || op == 'R') {
        jet::IndexReader reader(vt->db->pager(), def, *index);
        reader.scanAll([&](const jet::IndexEntryRef& e) {
          c->list.push_back(e.row);
          return true;
        });
        if (op == 'R') std::reverse(c->list.begin(), c->list.end());
        c->useList = true;
      }
    }
    advance(c);
  } catch (const std::exception& e) {
    setError(vt, e.what());
    return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

int next(sqlite3_vtab_cursor* p) {
  auto* c = static_cast<Cursor*>(p);
  try {
    advance(c);
  } catch (const std::exception& e) {
    setError(c->vt, e.what());
    return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

int eof(sqlite3_vtab_cursor* p) { return static_cast<Cursor*>(p)->eof ? 1 : 0; }

// Text values go to SQLite as UTF-16LE pointing into the file's pages
// (no copy, no conversion unless a consumer asks for UTF-8); compressed
// text and chained memos are decoded into the cursor's buffers first.
void resultText(Cursor* c, sqlite3_context* ctx, const jet::Column& col) {
  jet::ValueBytes b;
  if (!storedText(c, col, b, c->lvBuffer)) {
    sqlite3_result_null(ctx);
    return;
  }
  if (jet::isCompressedText(b.data, b.length)) {
    jet::decodeTextUtf16(b.data, b.length, c->textBuffer);
    sqlite3_result_text16le(ctx, c->textBuffer.data(), static_cast<int>(c->textBuffer.size() * 2), SQLITE_TRANSIENT);
    return;
  }
  bool inBuffer = !c->lvBuffer.empty() && b.data == c->lvBuffer.data();
  sqlite3_result_text16le(ctx, b.data, static_cast<int>(b.length & ~size_t{1}), inBuffer ? SQLITE_TRANSIENT : SQLITE_STATIC);
}

int column(sqlite3_vtab_cursor* p, sqlite3_context* ctx, int i) {
  auto* c = static_cast<Cursor*>(p);
  const jet::Column& col = *c->vt->columns[static_cast<size_t>(i)];
  try {
    if (isTextColumn(col.type)) {
      resultText(c, ctx, col);
      return SQLITE_OK;
    }
    struct Result {
      sqlite3_context* ctx;
      void null() { sqlite3_result_null(ctx); }
      void integer(int64_t x) { sqlite3_result_int64(ctx, x); }
      void real(double x) { sqlite3_result_double(ctx, x); }
      void text(std::string_view x) { sqlite3_result_text(ctx, x.data(), static_cast<int>(x.size()), SQLITE_TRANSIENT); }
      void text16(std::u16string_view x) {
        sqlite3_result_text16le(ctx, x.data(), static_cast<int>(x.size() * 2), SQLITE_TRANSIENT);
      }
      void blob(const jet::Bytes& x) {
        if (x.empty()) sqlite3_result_zeroblob(ctx, 0);  // empty, not null (a null data pointer would be)
        else sqlite3_result_blob(ctx, x.data(), static_cast<int>(x.size()), SQLITE_TRANSIENT);
      }
    };
    toSqlValue(c->rows->value(col), Result{ctx});
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
    return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor* p, sqlite3_int64* out) {
  auto* c = static_cast<Cursor*>(p);
  jet::RowPointer at = c->rows->position();
  *out = (static_cast<sqlite3_int64>(at.page) << 8) | at.row;
  return SQLITE_OK;
}

[[noreturn]] void badInput(const jet::Column& c, const std::string& what) {
  throw jet::Error("column '" + c.name + "': " + what);
}

std::string valueText(sqlite3_value* v) {
  const char* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return std::string(t ? t : "", static_cast<size_t>(sqlite3_value_bytes(v)));
}

bool parseDate(const std::string& s, double& days) {
  jet::CalendarTime t;
  if (!jet::parseDateText(s, t)) return false;
  days = jet::fromCalendar(t);
  return true;
}

bool parseDecimal(const std::string& s, unsigned scale, jet::Decimal& out) {
  size_t i = 0;
  out = jet::Decimal{};
  out.scale = static_cast<uint8_t>(scale);
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) out.negative = s[i++] == '-';
  bool digits = false, point = false;
  unsigned decimals = 0;
  for (; i < s.size(); ++i) {
    if (s[i] == '.' && !point) {
      point = true;
      continue;
    }
    if (s[i] < '0' || s[i] > '9') return false;
    if (point && decimals == scale) continue;  // extra decimals are cut
    out.magnitude = out.magnitude * 10 + static_cast<unsigned>(s[i] - '0');
    decimals += point ? 1 : 0;
    digits = true;
  }
  for (; decimals < scale; ++decimals) out.magnitude *= 10;
  return digits;
}

// Currency is a count of ten-thousandths in 64 bits: whole numbers and text
// of at most 4 decimals are taken exactly (to the type's very limits), other
// values rounded from their double.
jet::Currency toCurrency(const jet::Column& c, sqlite3_value* v, const std::string& text, double d) {
  constexpr jet::uint128 kMost = static_cast<jet::uint128>(INT64_MAX);
  jet::Decimal exact;
  const size_t point = text.find('.');
  const bool exactText = !text.empty() && (point == std::string::npos || text.size() - point - 1 <= 4) &&
                         text.find_first_of("eE") == std::string::npos && parseDecimal(text, 4, exact);
  if (sqlite3_value_type(v) == SQLITE_INTEGER || exactText) {
    if (!exactText) {
      const int64_t whole = sqlite3_value_int64(v);
      exact.negative = whole < 0;
      exact.magnitude = static_cast<jet::uint128>(whole < 0 ? -static_cast<jet::int128>(whole) : whole) * 10000;
    }
    if (exact.magnitude > kMost + (exact.negative ? 1 : 0)) badInput(c, "currency value out of range");
    return jet::Currency{exact.negative ? static_cast<int64_t>(-static_cast<jet::int128>(exact.magnitude))
                                        : static_cast<int64_t>(exact.magnitude)};
  }
  const double scaled = std::round(d * 10000);
  if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) badInput(c, "currency value out of range");
  return jet::Currency{static_cast<int64_t>(scaled)};
}

// A SQLite value, not null, as the Jet value `c` stores, for columns other
// than text; raises when it cannot be one.
jet::Value nonTextToJet(const jet::Column& c, sqlite3_value* v) {
  // Asked only of number columns: it would try to read every text as a number.
  auto numericType = [v] { return sqlite3_value_numeric_type(v); };
  switch (c.type) {
    case jet::ColumnType::Boolean:
      if (int numeric = numericType(); numeric != SQLITE_INTEGER && numeric != SQLITE_FLOAT)
        badInput(c, "takes yes/no values (1 or 0)");
      return sqlite3_value_double(v) != 0;
    case jet::ColumnType::Byte:
    case jet::ColumnType::Integer:
    case jet::ColumnType::Long: {
      int numeric = numericType();
      if (numeric == SQLITE_INTEGER) return static_cast<int64_t>(sqlite3_value_int64(v));
      double d = sqlite3_value_double(v);
      if (numeric == SQLITE_FLOAT && d == std::floor(d) && std::fabs(d) < 9e18) return static_cast<int64_t>(d);
      badInput(c, "takes whole numbers, not '" + valueText(v) + "'");
    }
    case jet::ColumnType::Currency:
    case jet::ColumnType::Single:
    case jet::ColumnType::Double: {
      // Taken before the numeric test, which may turn the value into a double.
      const std::string text = sqlite3_value_type(v) == SQLITE_TEXT ? valueText(v) : std::string();
      if (int numeric = numericType(); numeric != SQLITE_INTEGER && numeric != SQLITE_FLOAT)
        badInput(c, "takes numbers, not '" + valueText(v) + "'");
      double d = sqlite3_value_double(v);
      if (c.type == jet::ColumnType::Single) return static_cast<float>(d);
      if (c.type == jet::ColumnType::Double) return d;
      return toCurrency(c, v, text, d);
    }
    case jet::ColumnType::DateTime: {
      double days = 0;
      const int type = sqlite3_value_type(v);
      if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) days = sqlite3_value_double(v);
      else if (type != SQLITE_TEXT || !parseDate(valueText(v), days))
        badInput(c, "takes dates as 'YYYY-MM-DD HH:MM:SS', not '" + valueText(v) + "'");
      // Access's own range: a day outside it no reader shows as a date.
      if (!(days >= jet::kFirstDay && days < jet::kLastDay + 1))
        badInput(c, "takes dates from 100-01-01 to 9999-12-31, not '" + valueText(v) + "'");
      return jet::DateTime{days};
    }
    case jet::ColumnType::Guid: {
      std::string s = valueText(v);
      unsigned b[16];
      if (std::sscanf(s.c_str(), "{%2x%2x%2x%2x-%2x%2x-%2x%2x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &b[3], &b[2], &b[1], &b[0], &b[5],
                      &b[4], &b[7], &b[6], &b[8], &b[9], &b[10], &b[11], &b[12], &b[13], &b[14], &b[15]) != 16)
        badInput(c, "takes GUIDs as {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, not '" + s + "'");
      jet::Guid g;
      for (int i = 0; i < 16; ++i) g.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(b[i]);
      return g;
    }
    case jet::ColumnType::Decimal: {
      jet::Decimal d;
      if (!parseDecimal(valueText(v), c.scale, d)) badInput(c, "takes decimal numbers, not '" + valueText(v) + "'");
      return d;
    }
    default: {
      const auto* b = static_cast<const uint8_t*>(sqlite3_value_blob(v));
      return jet::Bytes(b, b + sqlite3_value_bytes(v));
    }
  }
}

// A SQLite value as the Jet value `c` stores, into `out`; raises when it
// cannot be one. Text goes into the memory of the text `out` held: a bulk
// insert fills the same row's values row after row.
void toJet(const jet::Column& c, sqlite3_value* v, jet::Value& out) {
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_NULL) {
    out = std::monostate{};
    return;
  }
  if (c.type != jet::ColumnType::Text && c.type != jet::ColumnType::Memo) {
    out = nonTextToJet(c, v);
    return;
  }
  // Bytes have no text of their own: taking them as UTF-16 would make one up.
  if (type == SQLITE_BLOB) badInput(c, "takes text, not binary data");
  // The connection holds text as UTF-16: taken as it is. The length first
  // (it turns a number or UTF-8 text into UTF-16 in place), then the bytes
  // as they are: asking for the text would have SQLite copy the whole value
  // to end it with a zero (a tenth of a bulk insert's time).
  const size_t length = static_cast<size_t>(sqlite3_value_bytes16(v)) / 2;
  const void* units = sqlite3_value_blob(v);
  auto* text = std::get_if<std::u16string>(&out);
  if (!text) text = &out.emplace<std::u16string>();
  text->resize(length);
  if (length) std::memcpy(text->data(), units, 2 * length);
}

jet::RowPointer pointerOf(sqlite3_int64 rowid) {
  return jet::RowPointer{static_cast<uint32_t>(rowid >> 8), static_cast<uint8_t>(rowid & 0xFF)};
}

// DELETE (one argument), INSERT (first argument null) and UPDATE (a delete
// and an insert: the row gets a new place and a new rowid).
int update(sqlite3_vtab* p, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
  auto* vt = static_cast<Vtab*>(p);
  if (!vt->table) {
    setError(p, vt->unavailable);
    return SQLITE_ERROR;
  }
  try {
    if (sqlite3_value_type(argv[0]) != SQLITE_NULL)
      vt->db->deleteRow(*vt->table, pointerOf(sqlite3_value_int64(argv[0])));
    if (argc == 1) return SQLITE_OK;
    const jet::TableDef& def = vt->table->def();
    jet::RowValues& values = vt->newRow;
    // Columns SQL does not show stay null (the last row's autonumber may be there).
    if (values.size() != def.columns.size() || vt->columns.size() != def.columns.size()) values.assign(def.columns.size(), {});
    for (size_t i = 0; i < vt->columns.size(); ++i) {
      size_t at = static_cast<size_t>(vt->columns[i] - def.columns.data());
      toJet(*vt->columns[i], argv[2 + i], values[at]);
    }
    jet::RowPointer at = vt->db->insertRow(*vt->table, std::move(values));
    *rowid = (static_cast<sqlite3_int64>(at.page) << 8) | at.row;
  } catch (const std::exception& e) {
    setError(p, e.what());
    return SQLITE_CONSTRAINT;
  }
  return SQLITE_OK;
}

// All virtual tables of one file share its pager transaction: the first
// xBegin opens it, the first xSync writes it (SQLite fails the statement
// and rolls back when xSync fails; what xCommit returns it ignores), later
// calls find it done.
int begin(sqlite3_vtab* p) {
  auto* vt = static_cast<Vtab*>(p);
  if (!vt->db) return SQLITE_OK;  // nothing to write to (update refuses)
  try {
    vt->db->begin();
  } catch (const std::exception& e) {
    setError(p, e.what());
    return vt->db->pager().writable() ? SQLITE_BUSY : SQLITE_READONLY;
  }
  return SQLITE_OK;
}
int sync(sqlite3_vtab* p) {
  auto* vt = static_cast<Vtab*>(p);
  if (!vt->db) return SQLITE_OK;
  try {
    vt->db->commit();
  } catch (const std::exception& e) {
    setError(p, e.what());
    return SQLITE_IOERR;
  }
  return SQLITE_OK;
}
int commit(sqlite3_vtab* p) {
  // Reached after every xSync succeeded, so nothing is normally left to
  // write; should SQLite ever skip xSync, the change is still written.
  auto* vt = static_cast<Vtab*>(p);
  if (!vt->db) return SQLITE_OK;
  try {
    vt->db->commit();
  } catch (const std::exception& e) {
    setError(p, e.what());
    vt->db->rollback();
    return SQLITE_IOERR;
  }
  return SQLITE_OK;
}
int rollback(sqlite3_vtab* p) {
  if (jet::Database* db = static_cast<Vtab*>(p)->db) db->rollback();
  return SQLITE_OK;
}
// Taking or releasing a savepoint writes what earlier changes held back,
// which may meet a damaged page. SQLite rolls the whole transaction back on
// such a failure, without this method's message: the connection keeps it.
template <typename Step>
int savepointStep(sqlite3_vtab* p, Step&& step) {
  auto* vt = static_cast<Vtab*>(p);
  if (!vt->db) return SQLITE_OK;
  try {
    step(*vt->db);
  } catch (const std::exception& e) {
    vt->connection->noteFailure(e.what());
    setError(p, e.what());
    return SQLITE_IOERR;
  }
  return SQLITE_OK;
}
int savepoint(sqlite3_vtab* p, int level) {
  return savepointStep(p, [&](jet::Database& db) {
    if (level >= 0) db.savepointAt(static_cast<size_t>(level));
  });
}
int releaseSavepoint(sqlite3_vtab* p, int level) {
  return savepointStep(p, [&](jet::Database& db) { db.releaseSavepoint(level); });
}
int rollbackTo(sqlite3_vtab* p, int level) {
  // -1: the transaction's start
  return savepointStep(p, [&](jet::Database& db) { db.rollbackToSavepoint(level); });
}

sqlite3_module makeModule() {
  sqlite3_module m{};
  m.iVersion = 2;
  m.xCreate = connectTable;
  m.xConnect = connectTable;
  m.xBestIndex = bestIndex;
  m.xDisconnect = disconnectTable;
  m.xDestroy = destroyTable;
  m.xOpen = openCursor;
  m.xClose = closeCursor;
  m.xFilter = filter;
  m.xNext = next;
  m.xEof = eof;
  m.xColumn = column;
  m.xRowid = rowid;
  m.xUpdate = update;
  m.xBegin = begin;
  m.xSync = sync;
  m.xCommit = commit;
  m.xRollback = rollback;
  m.xSavepoint = savepoint;
  m.xRelease = releaseSavepoint;
  m.xRollbackTo = rollbackTo;
  return m;
}

const sqlite3_module kModule = makeModule();

}  // namespace

void registerJetModule(sqlite3* db, SqlConnection* connection) {
  sqlite3_create_module_v2(db, "jet", &kModule, connection, nullptr);
}

}  // namespace sql
