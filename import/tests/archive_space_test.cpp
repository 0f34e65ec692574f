// When an import's end advises compacting the archive: a quarter of it
// free, or near Jet's 2 GB limit, or an import that failed there.
#include <gtest/gtest.h>

#include <filesystem>

#include "import/archive_space.h"
#include "jet/database.h"
#include "jet/schema.h"
#include "jet/tests/test_support.h"

namespace import {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMB = 1024 * 1024;

TEST(ArchiveSpace, CompactIsAdvisedForAQuarterFreeOrNearTheLimit) {
  struct Case {
    uint64_t fileMB, freeMB;
    bool failedAtLimit;
    const char* mentions;  // nullptr: no advice
  } cases[] = {
      {400, 99, false, nullptr},
      {400, 101, false, "101 MB of free space in its 400 MB"},
      {1800, 0, false, nullptr},
      {1900, 10, false, "1900 MB of the 2 GB"},
      {300, 5, true, "300 MB of the 2 GB a Jet database can hold, 5.0 MB of it free"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fileMB) + " MB, " + std::to_string(c.freeMB) + " MB free");
    const std::string advice = compactAdvice("/home/u/ostrel.mdb", ArchiveSpace{c.fileMB * kMB, c.freeMB * kMB}, c.failedAtLimit);
    if (!c.mentions) {
      EXPECT_EQ(advice, "");
      continue;
    }
    EXPECT_NE(advice.find(c.mentions), std::string::npos) << advice;
    EXPECT_NE(advice.find("\"jet compact /home/u/ostrel.mdb\""), std::string::npos) << advice;
  }
  // The command as a shell takes it, whatever the path holds.
  const std::string odd = compactAdvice("/tmp/my 'forum'/ostrel.mdb", ArchiveSpace{4 * kMB, 2 * kMB});
  EXPECT_NE(odd.find("\"jet compact '/tmp/my '\\''forum'\\''/ostrel.mdb'\""), std::string::npos) << odd;
  EXPECT_TRUE(failedAtSizeLimit(
      "archive.mdb: the change would make the file larger than 2 GB, the largest a Jet 4 database can be; nothing of it "
      "was written"));
  EXPECT_FALSE(failedAtSizeLimit("archive.mdb: cannot write: No space left on device"));
}

// The free pages counted are the ones the file's usage map marks free:
// those the deleted rows' long values left.
TEST(ArchiveSpace, TheArchivesFreePagesAreCounted) {
  jet::test::ScratchDir dir;
  const fs::path file = dir.path() / "a.mdb";
  jet::test::createDatabaseWith(
      file, jet::TableSpec{"T", {{"ID", jet::ColumnType::Long}, {"BODY", jet::ColumnType::Memo}}, {}});
  const uint64_t emptySize = fs::file_size(file);
  {
    jet::Database db(file.string());
    db.begin();
    for (int64_t i = 0; i < 300; ++i) db.insertRow(db.table("T"), {jet::Value{i}, jet::Value{std::string(3000, 'x')}});
    db.commit();
  }
  const ArchiveSpace full = archiveSpace(file.string());
  EXPECT_EQ(full.fileBytes, fs::file_size(file));
  EXPECT_LT(full.freeBytes, emptySize);
  EXPECT_EQ(compactAdvice(file.string()), "");
  {
    jet::Database db(file.string());
    std::vector<jet::RowPointer> rows;
    for (jet::RowCursor c = db.table("T").scan(); c.next();) rows.push_back(c.position());
    db.begin();
    for (jet::RowPointer r : rows) db.deleteRow(db.table("T"), r);
    db.commit();
  }
  const ArchiveSpace emptied = archiveSpace(file.string());
  EXPECT_EQ(emptied.fileBytes, full.fileBytes);
  EXPECT_GE(emptied.freeBytes, 300 * jet::kPageSize);  // a page per long value
  EXPECT_NE(compactAdvice(file.string()).find("jet compact"), std::string::npos);
  jet::test::expectSound(file);
}

}  // namespace
}  // namespace import
