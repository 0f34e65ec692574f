// Merges mutated package databases into a fresh copy of the small archive.
// Whatever the package holds, the archive afterwards passes the checker and
// is the archive before the import or after some whole tables: a table that
// fails leaves no trace. Any other outcome, a crash or a sanitizer report
// is a bug.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive_location.h"
#include "fuzz/small_archive_setting.h"
#include "archive/connection.h"
#include "import/merge.h"
#include "jet/checker.h"
#include "jet/database.h"
#include "jet/dump.h"

namespace {

namespace fs = std::filesystem;

std::string dumpOf(const fs::path& file) {
  jet::Database db(file.string(), jet::Database::Mode::ReadOnly);
  return jet::dumpDatabase(db);
}

using fuzz::writeFile;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::SmallArchiveSetting& s = fuzz::smallArchiveSetting("merge-fuzz");
  const fs::path archivePath = s.dir / "ostrel.mdb", package = s.dir / "package.mdb";
  fs::remove(archivePath.string() + "-journal");
  writeFile(archivePath, s.archive.data(), s.archive.size());
  writeFile(package, data, size);

  static const std::string before = dumpOf(archivePath);
  std::string last = before;  // the archive after the tables merged so far
  bool failed = false;
  try {
    const std::string text = archive::connectionText(archivePath.string());
    archive::Connection c;
    c.SetConnectionString(text);
    c.Open();
    import::mergePackage(c, text, package.string(), [&](int value) {
      if (value > 20) last = dumpOf(archivePath);
    });
  } catch (const std::exception&) {
    failed = true;
  }
  if (fs::exists(archivePath.string() + "-journal")) {
    std::fprintf(stderr, "a journal was left beside the archive\n");
    std::abort();
  }
  jet::Database db(archivePath.string(), jet::Database::Mode::ReadOnly);
  jet::CheckReport report = jet::checkDatabase(db);
  if (!report.clean()) {
    std::fprintf(stderr, "the archive is damaged: %s\n", report.errors.front().c_str());
    std::abort();
  }
  if (failed && jet::dumpDatabase(db) != last) {
    std::fprintf(stderr, "a failed table left a trace in the archive\n");
    std::abort();
  }
  return 0;
}
