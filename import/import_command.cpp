/*
 * Runs the whole headless import: unpacks the package, opens the archive by its connection text,
 * and merges the package's tables, printing each progress value on `out`. Failures go to `err`
 * with exit 1. After a failure at the size limit, or after success, advice to compact the archive
 * may follow.
 */
#include "import_command.h"

#include <exception>
#include <string>

#include "archive/archive_location.h"
#include "import/archive_space.h"
#include "import/merge.h"
#include "import/unpack.h"

namespace import {

int importCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  if (argc != 3) {
    std::fprintf(err, "usage: ostrel-import PACKAGE ARCHIVE\n");
    return 2;
  }
  const std::string package = argv[1], archivePath = argv[2];
  try {
    // The unpacked database is passed as its open handle, so the merge reads the file just
    // unpacked, whatever its name names later.
    const HeldFile database = import::unpackPackage(package, archivePath);
    const std::string text = archive::connectionText(archivePath);
    archive::Connection connection;
    connection.SetConnectionString(text);
    connection.Open();
    import::mergePackage(connection, text, database, [out](int value) {
      std::fprintf(out, "%d\n", value);
      std::fflush(out);
    });
  } catch (const std::exception& e) {
    std::fprintf(err, "%s\n", e.what());
    if (failedAtSizeLimit(e.what()))
      if (const std::string advice = compactAdvice(archivePath, true); !advice.empty())
        std::fprintf(err, "%s\n", advice.c_str());
    return 1;
  }
  // Buffered progress writes may fail only here, after the archive is already merged; the message
  // says so.
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fprintf(err, "cannot write the progress: the import itself is done\n");
    return 1;
  }
  // Advice goes to `err` but leaves the exit status 0.
  if (const std::string advice = compactAdvice(archivePath); !advice.empty()) std::fprintf(err, "%s\n", advice.c_str());
  return 0;
}

}  // namespace import
