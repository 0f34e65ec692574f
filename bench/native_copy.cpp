#include "native_copy.h"

#include <filesystem>
#include <stdexcept>

#include "bench_archive.h"
#include "sql/sqlite_copy.h"

namespace bench {

namespace fs = std::filesystem;

void execNative(sqlite3* db, const std::string& statements) {
  char* err = nullptr;
  if (sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string m = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error(m);
  }
}

namespace {

// SQLite as its users run it: ANALYZE run once, so that its planner knows
// the tables (copies made before this check get their statistics now).
void analyzeOnce(const std::string& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error(file + ": cannot open the native copy");
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE name = 'sqlite_stat1'", -1, &st, nullptr);
  const bool analyzed = st && sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  try {
    if (!analyzed) execNative(db, "ANALYZE");
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
}

}  // namespace

std::string nativeCopy(const std::string& jetFile) {
  fs::path target = fs::path(jetFile).replace_extension(".sqlite");
  // The same indexes on both sides: the primary one stays an index, as in Jet.
  if (!fs::exists(target)) sql::copyToSqlite(jetFile, target.string(), sql::SqliteCopyOptions{false});
  analyzeOnce(target.string());
  return target.string();
}

const std::string& nativeLargeArchive() {
  static const std::string path = nativeCopy(largeArchive());
  return path;
}

}  // namespace bench
