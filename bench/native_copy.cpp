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

std::string nativeCopy(const std::string& jetFile) {
  fs::path target = fs::path(jetFile).replace_extension(".sqlite");
  if (fs::exists(target)) return target.string();
  // The same indexes on both sides: the primary one stays an index, as in Jet.
  sql::copyToSqlite(jetFile, target.string(), sql::SqliteCopyOptions{false});
  return target.string();
}

const std::string& nativeLargeArchive() {
  static const std::string path = nativeCopy(largeArchive());
  return path;
}

}  // namespace bench
