#include "sql_connection.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "jet/error.h"
#include "jet/text_codec.h"
#include "jet_module.h"
#include "link_registry.h"
#include "sql_functions.h"

namespace sql {

namespace fs = std::filesystem;

namespace {

std::string realPathOf(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path), ec);
  return ec ? path : p.string();
}

// Column i of the current row; text and blob bytes are kept by `rows`.
SqlValue fetchValue(sqlite3_stmt* st, int i, bool utf16, ResultRows& rows) {
  auto keep = [&](const void* data, size_t n, size_t align) {
    if (!data || n == 0) return std::string_view();
    char* at = rows.allocateBytes(n, align);
    std::memcpy(at, data, n);
    return std::string_view(at, n);
  };
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return SqlValue::ofInteger(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT: return SqlValue::ofReal(sqlite3_column_double(st, i));
    case SQLITE_TEXT: {
      if (utf16) {
        // Kept in the connection's own encoding, taken where SQLite holds it
        // (read as a blob: as text SQLite would first copy it to add a
        // terminator). Whoever shows it converts only what it shows.
        const void* t = sqlite3_column_blob(st, i);
        size_t n = static_cast<size_t>(sqlite3_column_bytes(st, i)) & ~size_t{1};
        return SqlValue::ofText(keep(t, n, 2), true);
      }
      const unsigned char* t = sqlite3_column_text(st, i);  // before its length: the order SQLite asks for
      return SqlValue::ofText(keep(t, static_cast<size_t>(sqlite3_column_bytes(st, i)), 1), false);
    }
    case SQLITE_BLOB: {
      const void* b = sqlite3_column_blob(st, i);
      return SqlValue::ofBlob(keep(b, static_cast<size_t>(sqlite3_column_bytes(st, i)), 1));
    }
    default: return SqlValue();
  }
}

}  // namespace

ResultSet runStatement(sqlite3* db, const std::string& statement, TextEncoding encoding) {
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, statement.c_str(), static_cast<int>(statement.size()), &st, &tail) != SQLITE_OK)
    throw SqlError(sqlite3_errmsg(db));
  if (!st) throw SqlError("the statement is empty");
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);
  for (const char* t = tail; t && *t; ++t)
    if (!jet::isAsciiSpace(*t) && *t != ';') throw SqlError("only one statement can run at a time");

  // EXPLAIN's rows are made in UTF-8 whatever the connection's encoding.
  const bool utf16 = encoding == TextEncoding::Utf16le && !sqlite3_stmt_isexplain(st);
  ResultSet out;
  int n = sqlite3_column_count(st);
  out.returnsRows = n > 0;
  for (int i = 0; i < n; ++i) out.columns.push_back(sqlite3_column_name(st, i));
  out.rows = ResultRows(static_cast<size_t>(n));
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    SqlValue* row = out.rows.addRow();
    for (int i = 0; i < n; ++i) row[i] = fetchValue(st, i, utf16, out.rows);
  }
  if (rc != SQLITE_DONE) throw SqlError(sqlite3_errmsg(db));
  out.changes = sqlite3_changes64(db);
  return out;
}

SqlConnection::SqlConnection(const std::string& path, jet::Database::Mode mode) {
  try {
    database_ = std::make_unique<jet::Database>(path, mode);
  } catch (const jet::Error& e) {
    throw SqlError(e.what());
  }
  realPath_ = realPathOf(path);
  // One thread uses a connection at a time: SQLite need not lock for it.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(":memory:", &db_, flags, nullptr) != SQLITE_OK) {
    std::string m = db_ ? sqlite3_errmsg(db_) : "cannot start SQLite";
    sqlite3_close(db_);
    throw SqlError(m);
  }
  // Jet's text is UTF-16: kept in that encoding, a value goes from the
  // table to LIKE and back without two conversions per row.
  sqlite3_exec(db_, "PRAGMA encoding = 'UTF-16le'", nullptr, nullptr, nullptr);
  // ORDER BY sorts up to this much in memory before it writes runs to a
  // temporary file (SQLite's 2 MB spilled a forum's list of 5,700 topics
  // with their messages).
  sqlite3_exec(db_, "PRAGMA cache_size = -16384", nullptr, nullptr, nullptr);
  registerJetFunctions(db_);
  registerJetModule(db_, this);
  sqlite3_set_authorizer(db_, authorize, this);
  try {
    jet::Pager::ReadScope scope(database_->pager());
    for (const jet::CatalogEntry& e : database_->catalog().entries) {
      if (e.isSystem()) continue;
      if (e.kind == jet::CatalogEntry::Kind::Table)
        declare(declareLocalTable(e.name));
      else if (e.kind == jet::CatalogEntry::Kind::LinkedTable)
        declare(declareLinkedTable(e.name, e.linkDatabase, e.linkTable, false));
    }
    for (const Link& link : LinkRegistry::instance().links(realPath_))
      declare(declareLinkedTable(link.name, link.database, link.remoteTable, true));
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

SqlConnection::~SqlConnection() { sqlite3_close(db_); }

// Refusing here, while the statement is prepared, gives the user a message
// that says why.
int SqlConnection::authorize(void* self, int action, const char*, const char*, const char*, const char*) {
  auto* c = static_cast<SqlConnection*>(self);
  switch (action) {
    // SQLite would make these in its own memory, not in the Jet file: the
    // statement would report success and leave nothing behind.
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_ALTER_TABLE:
      c->failure_ = "creating or altering tables, views, indexes or triggers through SQL is not supported: nothing of it "
                    "would reach " + c->database_->path();
      return SQLITE_DENY;
    default: break;
  }
  return SQLITE_OK;
}

void SqlConnection::declare(const std::string& ddl) {
  char* err = nullptr;
  if (sqlite3_exec(db_, ddl.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string m = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw SqlError(m);
  }
}

ResultSet SqlConnection::execute(const std::string& statement) {
  failure_.clear();
  try {
    // One committed state of the file for the whole statement, planning
    // included; other connections' commits are taken in at its start.
    std::optional<jet::Pager::ReadScope> scope;
    try {
      scope.emplace(database_->pager());
    } catch (const jet::Error& e) {
      throw SqlError(e.what());
    }
    return runStatement(db_, statement, TextEncoding::Utf16le);
  } catch (const SqlError&) {
    if (!failure_.empty()) throw SqlError(failure_);
    throw;
  }
}

void SqlConnection::run(const std::string& script, StatementSink& sink) {
  const char* next = script.c_str();
  const char* end = next + script.size();
  while (next < end) {
    failure_.clear();
    std::optional<jet::Pager::ReadScope> scope;
    try {
      scope.emplace(database_->pager());
    } catch (const jet::Error& e) {
      throw SqlError(e.what());
    }
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, next, static_cast<int>(end - next), &st, &tail) != SQLITE_OK)
      throw SqlError(failure_.empty() ? sqlite3_errmsg(db_) : failure_);
    // SQLite reads a statement only up to a NUL byte.
    if (tail == next) throw SqlError("the statements hold a NUL byte: what follows it is not run");
    next = tail;
    if (!st) continue;  // blanks, comments or a lone ";"
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);
    const int n = sqlite3_column_count(st);
    if (n > 0) {
      std::vector<std::string> names;
      for (int i = 0; i < n; ++i) names.push_back(sqlite3_column_name(st, i));
      sink.columns(names);
    }
    const int64_t before = sqlite3_total_changes64(db_);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) sink.row(st, n);
    if (rc != SQLITE_DONE) throw SqlError(failure_.empty() ? sqlite3_errmsg(db_) : failure_);
    std::optional<int64_t> changes;
    if (n == 0 && !sqlite3_stmt_readonly(st)) changes = sqlite3_total_changes64(db_) - before;
    sink.done(n > 0, changes);
  }
}

bool SqlConnection::onlyReads(const std::string& script) {
  const char* next = script.c_str();
  const char* end = next + script.size();
  while (next < end) {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_, next, static_cast<int>(end - next), &st, &tail);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);
    if (rc != SQLITE_OK || tail == next) return false;  // run() says why
    if (st && !sqlite3_stmt_readonly(st)) return false;
    next = tail;
  }
  return true;
}

void SqlConnection::attachLink(const std::string& name, const std::string& file, const std::string& remoteTable) {
  Link link{name, file, remoteTable};
  if (!LinkRegistry::instance().add(realPath_, link)) throw SqlError("table '" + name + "' already exists");
  try {
    declare(declareLinkedTable(name, file, remoteTable, true));
  } catch (...) {
    LinkRegistry::instance().remove(realPath_, name);
    throw;
  }
}

void SqlConnection::forgetLink(const std::string& name) { LinkRegistry::instance().remove(realPath_, name); }

void SqlConnection::forgetLinkOf(const std::string& path, const std::string& name) {
  LinkRegistry::instance().remove(realPathOf(path), name);
}

// A link names its file as the linking machine saw it: try it as written,
// then (with backslashes read as separators) relative to the archive's
// folder, then its bare file name in the archive's folder.
std::string SqlConnection::resolveLinkPath(const std::string& file) const {
  std::string unix = file;
  for (char& c : unix)
    if (c == '\\') c = '/';
  fs::path folder = fs::path(realPath_).parent_path();
  for (const fs::path& candidate : {fs::path(file), fs::path(unix), folder / unix, folder / fs::path(unix).filename()}) {
    std::error_code ec;
    if (!candidate.empty() && fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  return file;
}

jet::Database& SqlConnection::linkedDatabase(const std::string& file) {
  std::string path = resolveLinkPath(file);
  auto it = linked_.find(path);
  if (it != linked_.end()) return *it->second;
  auto db = std::make_unique<jet::Database>(path);
  return *linked_.emplace(path, std::move(db)).first->second;
}

}  // namespace sql
