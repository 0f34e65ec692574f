// Merging the fixture packages into copies of the small archive: the
// expected dumps, the progress values, failures that leave a table whole,
// a leftover link, and a process killed at every page write of an import.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <set>
#include <thread>

#include "archive/archive_location.h"
#include "archive/query.h"
#include "import/import_command.h"
#include "import/merge.h"
#include "import/unpack.h"
#include "jet/checker.h"
#include "jet/database.h"
#include "jet/dump.h"
#include "sql/sql_connection.h"
#include "jet/pager.h"
#include "jet/schema.h"
#include "jet/table.h"
#include "jet/tests/test_support.h"
#include "tools/builder/content_builder.h"

namespace import {
namespace {

namespace fs = std::filesystem;

const fs::path kPackages = fs::path(OSTREL_TEST_DATA) / "fixtures/packages";
const fs::path kSmall = fs::path(OSTREL_TEST_DATA) / "fixtures/small/ostrel.mdb";

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string dumpOf(const fs::path& file) {
  jet::Database db(file.string(), jet::Database::Mode::ReadOnly);
  return jet::dumpDatabase(db);
}

// An archive copy and a package copy in one folder, and the import run on them.
struct Import {
  jet::test::ScratchDir dir;
  fs::path archivePath = dir.copy(kSmall, "ostrel.mdb");
  std::vector<int> progress;
  std::string error;

  void run(const std::string& packageName) {
    fs::path package = dir.copy(kPackages / packageName);
    try {
      unpackPackage(package.string(), archivePath.string());
      const std::string text = archive::connectionText(archivePath.string());
      archive::Connection c;
      c.SetConnectionString(text);
      c.Open();
      mergePackage(c, text, targetPathFor(package.string()), [&](int v) { progress.push_back(v); });
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
};

TEST(Merge, EachPackageGivesItsExpectedArchive) {
  struct Case {
    const char* package;
    const char* expected;
    std::vector<int> progress;
    const char* errorMentions;  // nullptr: succeeds
  } cases[] = {
      {"update.opk", "after-update.dump", {20, 30, 40, 50, 70, 100}, nullptr},
      {"UPPER.OPK", "after-update.dump", {20, 30, 40, 50, 70, 100}, nullptr},
      {"no-forum.opk", "after-no-forum.dump", {20, 30, 40}, "FORUM_FORUM"},
      {"mismatch-extra.opk", "after-mismatch.dump", {20, 30, 40, 50}, "T_EXTRA"},
  };
  for (const Case& c : cases) {
    Import im;
    im.run(c.package);
    if (c.errorMentions)
      EXPECT_NE(im.error.find(c.errorMentions), std::string::npos) << c.package << ": " << im.error;
    else
      EXPECT_EQ(im.error, "") << c.package;
    EXPECT_EQ(im.progress, c.progress) << c.package;
    EXPECT_EQ(dumpOf(im.archivePath), readAll(kPackages / "expected" / c.expected)) << c.package;
    jet::test::expectSound(im.archivePath);
  }
}

// The same package imported again and again gives the same archive, and
// the space each import's deletes give back serves its inserts: after the
// first, the file does not grow.
TEST(Merge, TheSamePackageSixTimesAndColumnsPairedByName) {
  Import again;
  uintmax_t firstSize = 0;
  for (int round = 1; round <= 6; ++round) {
    again.run("update.opk");
    if (round == 1) firstSize = fs::file_size(again.archivePath);
    EXPECT_LE(fs::file_size(again.archivePath), firstSize + firstSize / 50) << "import " << round;
  }
  EXPECT_EQ(again.error, "");
  EXPECT_EQ(dumpOf(again.archivePath), readAll(kPackages / "expected/after-update.dump"));
  jet::test::expectSound(again.archivePath);

  Import byName;  // the package's topics lack T_GOOD: it is null in the merged rows
  byName.run("mismatch.opk");
  EXPECT_EQ(byName.error, "");
  archive::Connection c;
  c.SetConnectionString(archive::connectionText(byName.archivePath.string()));
  c.Open();
  archive::Query q(&c);
  q.SQL().SetText("select TOPIC_ID, T_GOOD from FORUM_TOPICS where TOPIC_ID in (1002, 1045) order by TOPIC_ID");
  q.Open();
  ASSERT_EQ(q.RecordCount(), 2);
  for (q.First(); !q.Eof(); q.Next()) EXPECT_TRUE(q.FieldByName("T_GOOD").IsNull());
  q.Close();
  q.SQL().SetText("select count(*) as n from FORUM_FORUM where FORUM_ID = 960");
  q.Open();
  EXPECT_EQ(q.FieldByName("n").AsString(), "1");
  c.Close();
  jet::test::expectSound(byName.archivePath);
}

size_t permissionRows(const fs::path& file) {
  jet::Database db(file.string(), jet::Database::Mode::ReadOnly);
  jet::RowCursor rows = db.table("MSysACEs").scan();
  size_t n = 0;
  while (rows.next()) ++n;
  return n;
}

// A table "link" left in the archive is dropped at the start of a table's
// merge whatever it is (the dump lists every table and stored link, so an
// equal dump shows it gone), and its permission rows go with it.
TEST(Merge, ALeftoverLinkOfAnyKindIsDroppedAndTheMergeGoesOn) {
  enum class Leftover { AttachedLink, StoredLink, StoredLinkToAMissingFile, LocalTable };
  for (Leftover leftover :
       {Leftover::AttachedLink, Leftover::StoredLink, Leftover::StoredLinkToAMissingFile, Leftover::LocalTable}) {
    SCOPED_TRACE(static_cast<int>(leftover));
    Import im;
    fs::path other = im.dir.copy(kSmall, "other.mdb");
    const size_t permissions = permissionRows(im.archivePath);
    if (leftover == Leftover::AttachedLink) {
      archive::CreateLink(archive::connectionText(im.archivePath.string()), "link", other.string(), "FORUM_MEMBERS");
    } else {
      jet::Database db(im.archivePath.string());
      db.begin();
      if (leftover == Leftover::StoredLink) {
        jet::createLinkedTable(db, "link", other.string(), "FORUM_MEMBERS");
      } else if (leftover == Leftover::StoredLinkToAMissingFile) {
        jet::createLinkedTable(db, "link", "C:\\Forum\\0412.mdb", "FORUM_MEMBERS");
      } else {
        jet::createTable(db, jet::TableSpec{"link", {{"x", jet::ColumnType::Long}}, {}});
        db.insertRow(db.table("link"), {int64_t{1}});
      }
      db.commit();
      EXPECT_GT(permissionRows(im.archivePath), permissions);
    }
    im.run("update.opk");
    EXPECT_EQ(im.error, "");
    EXPECT_EQ(dumpOf(im.archivePath), readAll(kPackages / "expected/after-update.dump"));
    EXPECT_EQ(permissionRows(im.archivePath), permissions);
    jet::test::expectSound(im.archivePath);
  }
}

// Columns named by SQL keywords or with a space merge like any other.
TEST(Merge, ColumnsNamedLikeKeywordsOrWithSpaces) {
  jet::test::ScratchDir dir;
  auto build = [&](const char* name, const char* rows) {
    fs::path file = dir.path() / name;
    builder::buildDatabase(std::string(R"json({"schema": {"FORUM_CATEGORY": {"columns":
        ["CAT_ID LONG", "\"Order\" LONG", "\"Select From\" TEXT(20)"], "indexes": ["PrimaryKey PRIMARY : CAT_ID"]}},
        "tables": {"FORUM_MEMBERS": [], "FORUM_CATEGORY": )json") + rows +
                               R"(, "FORUM_FORUM": [], "FORUM_TOPICS": [], "FORUM_REPLY": []}})",
                           file.string());
    return file;
  };
  fs::path archivePath = build("ostrel.mdb", R"([{"CAT_ID": 1, "Order": 1, "Select From": "kept"},
                                                 {"CAT_ID": 2, "Order": 2, "Select From": "old"}])");
  fs::path package = build("pack.mdb", R"([{"CAT_ID": 2, "Order": 5, "Select From": "new"},
                                           {"CAT_ID": 3, "Order": 6, "Select From": "added"}])");
  const std::string text = archive::connectionText(archivePath.string());
  archive::Connection c;
  c.SetConnectionString(text);
  c.Open();
  mergePackage(c, text, package.string(), [](int) {});
  archive::Query q(&c);
  q.SQL().SetText("select CAT_ID, \"Order\" as o, \"Select From\" as s from FORUM_CATEGORY order by CAT_ID");
  q.Open();
  std::string rows;
  for (q.First(); !q.Eof(); q.Next())
    rows += q.FieldByName("CAT_ID").AsString() + " " + q.FieldByName("o").AsString() + " " + q.FieldByName("s").AsString() + ";";
  EXPECT_EQ(rows, "1 1 kept;2 5 new;3 6 added;");
  c.Close();
  jet::test::expectSound(archivePath);
}

// A child process ends itself at the k-th page write of an import, for
// every k; the archive then opens (rolling back), passes the checker, and
// equals the archive before the import or after some whole tables.
TEST(Merge, AProcessKilledAnywhereLeavesWholeTables) {
  jet::test::ScratchDir dir;
  fs::path package = dir.copy(kPackages / "update.opk");
  fs::path database = dir.path() / "update.mdb";
  unpackPackage(package.string(), (dir.path() / "unused.mdb").string());

  // The archive before, and after each table, from an import that runs through.
  std::set<std::string> allowed;
  fs::path clean = dir.copy(kSmall, "clean.mdb");
  allowed.insert(dumpOf(clean));
  {
    const std::string text = archive::connectionText(clean.string());
    archive::Connection c;
    c.SetConnectionString(text);
    c.Open();
    mergePackage(c, text, database.string(), [&](int) { allowed.insert(dumpOf(clean)); });
  }
  ASSERT_EQ(allowed.size(), 6u);

  bool finished = false;
  int killed = 0;
  for (uint64_t k = 1; !finished && k < 5000; ++k) {
    fs::path archivePath = dir.path() / "ostrel.mdb";
    fs::remove(archivePath);
    fs::remove(archivePath.string() + "-journal");
    fs::copy_file(kSmall, archivePath);
    fs::permissions(archivePath, fs::perms::owner_write, fs::perm_options::add);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      jet::PagerFault::arm(k, jet::PagerFault::Action::ExitProcess);
      try {
        const std::string text = archive::connectionText(archivePath.string());
        archive::Connection c;
        c.SetConnectionString(text);
        c.Open();
        mergePackage(c, text, database.string(), [](int) {});
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    int code = WEXITSTATUS(status);
    ASSERT_TRUE(code == 0 || code == 77) << "k " << k << " exit " << code;
    finished = code == 0;
    killed += code == 77;
    {
      jet::Database reopened(archivePath.string());  // rolls a leftover journal back
    }
    EXPECT_FALSE(fs::exists(archivePath.string() + "-journal")) << "k " << k;
    jet::Database db(archivePath.string(), jet::Database::Mode::ReadOnly);
    EXPECT_TRUE(jet::checkDatabase(db).errors.empty()) << "k " << k;
    EXPECT_TRUE(allowed.count(jet::dumpDatabase(db))) << "k " << k << ": not the archive before or after whole tables";
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(killed, 20);
}


// The merge of `database` into the archive as the reader runs it; the
// error's message, or "" when it ran through.
std::string mergeInto(const fs::path& archivePath, const fs::path& database, std::vector<int>* progress = nullptr,
                      const std::function<void(int)>& onProgress = {}) {
  try {
    const std::string text = archive::connectionText(archivePath.string());
    archive::Connection c;
    c.SetConnectionString(text);
    c.Open();
    mergePackage(c, text, database.string(), [&](int v) {
      if (progress) progress->push_back(v);
      if (onProgress) onProgress(v);
    });
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A package table without its key column matches nothing of the archive's
// by key; it must fail that table, not delete every archive row.
TEST(Merge, APackageTableWithoutItsKeyLeavesTheArchiveTableAsItWas) {
  struct Case {
    const char* table;
    const char* content;
    std::vector<int> progress;
  } cases[] = {
      {"FORUM_MEMBERS",
       R"json({"schema": {"FORUM_MEMBERS": {"columns": ["M_NAME TEXT(75)", "M_POSTS LONG"]}},
           "tables": {"FORUM_MEMBERS": [{"M_NAME": "x", "M_POSTS": 1}]}})json",
       {20}},
      {"FORUM_REPLY",
       R"json({"schema": {"FORUM_REPLY": {"columns": ["TOPIC_ID LONG", "R_AUTHOR LONG", "R_MESSAGE MEMO", "R_DATE TEXT(14)"]}},
           "tables": {"FORUM_MEMBERS": [], "FORUM_CATEGORY": [], "FORUM_FORUM": [], "FORUM_TOPICS": [],
                      "FORUM_REPLY": [{"TOPIC_ID": 1001, "R_AUTHOR": 1, "R_MESSAGE": "m", "R_DATE": "20061224103000"}]}})json",
       {20, 30, 40, 50, 70}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    jet::test::ScratchDir dir;
    fs::path archivePath = dir.copy(kSmall, "ostrel.mdb");
    fs::path package = dir.path() / "nokey.mdb";
    builder::buildDatabase(c.content, package.string());
    const std::string before = dumpOf(archivePath);
    std::vector<int> progress;
    std::string error = mergeInto(archivePath, package, &progress);
    EXPECT_NE(error.find(std::string("has no key column")), std::string::npos) << error;
    EXPECT_EQ(progress, c.progress);
    EXPECT_EQ(dumpOf(archivePath), before);
    jet::test::expectSound(archivePath);
  }
}

// The package's database is checked before its first table is merged.
TEST(Merge, ADamagedPackageDatabaseChangesNothing) {
  const fs::path source = kPackages / "src/update.mdb";
  uint32_t replyDataPage = 0, topicsIndexRoot = 0;
  {
    jet::Database db(source.string(), jet::Database::Mode::ReadOnly);
    replyDataPage = db.table("FORUM_REPLY").dataPages().front();
    topicsIndexRoot = db.table("FORUM_TOPICS").def().realIndexes.front().rootPage;
  }
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"short by 8 pages", [](std::vector<uint8_t>& b) { b.resize(b.size() - 8 * jet::kPageSize); }},
      {"a reply page's rows overwritten",
       [&](std::vector<uint8_t>& b) {
         for (size_t i = 2048; i < jet::kPageSize; i += 7) b[replyDataPage * jet::kPageSize + i] ^= 0x5A;
       }},
      {"an index root flipped",
       [&](std::vector<uint8_t>& b) {
         for (size_t i = 0x1E0; i < 0x400; ++i) b[topicsIndexRoot * jet::kPageSize + i] ^= 0xFF;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    jet::test::ScratchDir dir;
    fs::path archivePath = dir.copy(kSmall, "ostrel.mdb");
    fs::path package = dir.path() / "damaged.mdb";
    std::vector<uint8_t> bytes = jet::test::readFile(source);
    c.damage(bytes);
    jet::test::writeFile(package, bytes);
    const std::string before = dumpOf(archivePath);
    std::vector<int> progress;
    std::string error = mergeInto(archivePath, package, &progress);
    EXPECT_EQ(error.rfind("the package's database is damaged: ", 0), 0u) << error;
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(dumpOf(archivePath), before);
  }
}

// Another import may unpack a new file under the package database's name
// while this one merges: the tables merged are still the ones checked.
// A table that fails leaves no link behind: the link names the package's
// file through a handle that closes with the merge, and every connection
// opened on the archive afterwards would fail on it.
TEST(Merge, AFailedTableLeavesNoLinkBehind) {
  jet::test::ScratchDir dir;
  const fs::path archivePath = dir.copy(kSmall, "ostrel.mdb");
  EXPECT_NE(mergeInto(archivePath, dir.copy(kPackages / "src/mismatch-extra.mdb", "extra.mdb")), "");
  archive::Connection c;
  c.SetConnectionString(archive::connectionText(archivePath.string()));
  EXPECT_NO_THROW(c.Open());
  EXPECT_EQ(mergeInto(archivePath, dir.copy(kPackages / "src/update.mdb", "update.mdb")), "");
}

// The unpacked file reaches the merge held open: a file put under its name
// in between (here the archive itself, as a link swapped at the right
// moment would) is not what is merged.
TEST(Merge, TheFileUnpackedIsTheOneMergedWhateverItsNameNamesMeanwhile) {
  jet::test::ScratchDir dir;
  const fs::path archivePath = dir.copy(kSmall, "ostrel.mdb");
  const fs::path package = dir.copy(kPackages / "update.opk", "update.opk");
  const HeldFile unpacked = unpackPackage(package.string(), archivePath.string());
  fs::remove(dir.path() / "update.mdb");
  fs::create_symlink(archivePath, dir.path() / "update.mdb");
  const std::string text = archive::connectionText(archivePath.string());
  archive::Connection c;
  c.SetConnectionString(text);
  c.Open();
  mergePackage(c, text, unpacked, [](int) {});
  EXPECT_EQ(dumpOf(archivePath), readAll(kPackages / "expected/after-update.dump"));
}

TEST(Merge, TheTablesMergedAreTheOnesChecked) {
  jet::test::ScratchDir dir;
  fs::path archivePath = dir.copy(kSmall, "ostrel.mdb");
  fs::path database = dir.copy(kPackages / "src/update.mdb", "update.mdb");
  std::vector<uint8_t> damaged = jet::test::readFile(database);
  damaged.resize(damaged.size() - 8 * jet::kPageSize);
  std::vector<int> progress;
  std::string error = mergeInto(archivePath, database, &progress, [&](int v) {
    if (v != 20) return;
    jet::test::writeFile(dir.path() / "swap.mdb", damaged);
    fs::rename(dir.path() / "swap.mdb", database);
  });
  EXPECT_EQ(error, "");
  EXPECT_EQ(progress, (std::vector<int>{20, 30, 40, 50, 70, 100}));
  EXPECT_EQ(dumpOf(archivePath), readAll(kPackages / "expected/after-update.dump"));
  // Failures still name the file by its path.
  fs::path missing = dir.copy(kPackages / "src/no-forum.mdb", "no-forum.mdb");
  std::string noForum = mergeInto(archivePath, missing);
  EXPECT_NE(noForum.find(missing.string()), std::string::npos) << noForum;
  EXPECT_EQ(noForum.find("/proc/self/fd"), std::string::npos) << noForum;
}

// The archive before the import and after each of its tables, in order.
std::vector<std::string> wholeTableStates(const fs::path& dir, const fs::path& database) {
  std::vector<std::string> states;
  fs::path clean = dir / "states.mdb";
  fs::copy_file(kSmall, clean, fs::copy_options::overwrite_existing);
  fs::permissions(clean, fs::perms::owner_write, fs::perm_options::add);
  states.push_back(dumpOf(clean));
  const std::string text = archive::connectionText(clean.string());
  archive::Connection c;
  c.SetConnectionString(text);
  c.Open();
  mergePackage(c, text, database.string(), [&](int v) {
    if (v > 20) states.push_back(dumpOf(clean));
  });
  return states;
}

std::string runImport(const fs::path& package, const fs::path& archivePath, std::string* progress = nullptr,
                      std::string* said = nullptr) {
  const std::string p = package.string(), a = archivePath.string();
  const char* argv[] = {"ostrel-import", p.c_str(), a.c_str()};
  char* outText = nullptr;
  char* errText = nullptr;
  size_t outSize = 0, errSize = 0;
  std::FILE* out = open_memstream(&outText, &outSize);
  std::FILE* err = open_memstream(&errText, &errSize);
  int code = importCommand(3, argv, out, err);
  std::fclose(out);
  std::fclose(err);
  std::string message = errText ? errText : "";
  if (progress) *progress = outText ? outText : "";
  if (said) *said = message;
  std::free(outText);
  std::free(errText);
  return code == 0 ? "" : "exit " + std::to_string(code) + ": " + message;
}

// A commit that cannot be written fails the import with its cause; the
// table it was for is as before, the tables before it merged.
TEST(Merge, AFailedCommitFailsTheImportWithTheArchiveAsBeforeThatTable) {
  jet::test::ScratchDir work;
  const std::vector<std::string> states = wholeTableStates(work.path(), kPackages / "src/update.mdb");
  // Page write 40 falls in a later table's commit.
  for (const jet::test::CommitFault& c : jet::test::commitFaults(40)) {
    SCOPED_TRACE(c.phase);
    jet::test::ScratchDir dir;
    fs::path archivePath = dir.copy(kSmall, "ostrel.mdb");
    fs::path package = dir.copy(kPackages / "update.opk");
    c.arm();
    std::string progress;
    std::string error = runImport(package, archivePath, &progress);
    jet::PagerFault::disarm();
    EXPECT_EQ(error.rfind("exit 1: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.cause), std::string::npos) << error;
    // Each value after 20 is a table merged before the one that failed.
    size_t merged = static_cast<size_t>(std::count(progress.begin(), progress.end(), '\n')) - 1;
    ASSERT_LT(merged, states.size() - 1) << progress;
    EXPECT_FALSE(fs::exists(archivePath.string() + "-journal"));
    EXPECT_TRUE(dumpOf(archivePath) == states[merged]) << "not the archive before the failing table";
    jet::test::expectSound(archivePath);
  }
}

// A package database that makes the archive grow: 400 replies of 1,000
// characters after the fixture update's own.
fs::path growingPackage(const fs::path& dir) {
  fs::path package = dir / "grow.mdb";
  fs::copy_file(kPackages / "src/update.mdb", package);
  fs::permissions(package, fs::perms::owner_write, fs::perm_options::add);
  sql::SqlConnection c(package.string());
  c.execute("with recursive n(i) as (select 1 union all select i + 1 from n where i < 400) "
            "insert into FORUM_REPLY (CAT_ID, FORUM_ID, TOPIC_ID, REPLY_ID, R_AUTHOR, R_MESSAGE, R_DATE, R_IP) "
            "select 1, 914, 1013, 900000 + i, 8, printf('%.1000c', 'x'), '20030407185607', '1.2.3.4' from n");
  return package;
}

// A change that would pass the largest file Jet allows (made small here)
// fails that table with a message naming the archive and the limit, before
// anything of it is written: the file never passes the limit, the tables
// before it stay merged.
TEST(Merge, AnArchiveAtItsLargestFailsTheTableThatWouldPassIt) {
  jet::test::ScratchDir work;
  const fs::path package = growingPackage(work.path());
  const std::vector<std::string> states = wholeTableStates(work.path(), package);
  const uintmax_t size = fs::file_size(kSmall);
  bool partly = false;
  for (uintmax_t extraPages : {0, 16, 64, 1024}) {
    SCOPED_TRACE(extraPages);
    jet::test::ScratchDir dir;
    fs::path archivePath = dir.copy(kSmall, "ostrel.mdb");
    const uint64_t limit = size + extraPages * jet::kPageSize;
    jet::PagerLimits::setLargestFile(limit);
    const std::string error = mergeInto(archivePath, package);
    jet::PagerLimits::setLargestFile(jet::PagerLimits::kLargestJetFile);
    EXPECT_LE(fs::file_size(archivePath), limit);
    auto at = std::find(states.begin(), states.end(), dumpOf(archivePath));
    ASSERT_NE(at, states.end()) << "not the archive before or after whole tables";
    if (extraPages < 1024) {
      EXPECT_NE(error.find(archivePath.string() + ": the change would make the file larger than " + std::to_string(limit) +
                           " bytes, the largest a Jet 4 database can be"),
                std::string::npos)
          << error;
      EXPECT_NE(at, states.end() - 1);
      partly = partly || at != states.begin();
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(at, states.end() - 1);
    }
    jet::test::expectSound(archivePath);
  }
  EXPECT_TRUE(partly) << "no limit fell after the first table";
}

pid_t startImport(const fs::path& package, const fs::path& archivePath, rlim_t fileSizeLimit = RLIM_INFINITY) {
  pid_t pid = fork();
  if (pid == 0) {
    if (fileSizeLimit != RLIM_INFINITY) {
      struct rlimit limit {fileSizeLimit, fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    int devnull = ::open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    execl(OSTREL_IMPORT_TOOL, "ostrel-import", package.c_str(), archivePath.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// The real program under a file-size limit that lets the archive be
// rewritten in place but not grow: a non-zero exit, and whole tables.
TEST(Merge, TheImportProgramUnderAFileSizeLimitFailsAndKeepsWholeTables) {
  jet::test::ScratchDir dir;
  fs::path archivePath = dir.copy(kSmall, "ostrel.mdb");
  fs::path package = dir.copy(kPackages / "update.opk");
  std::vector<std::string> states = wholeTableStates(dir.path(), kPackages / "src/update.mdb");
  ASSERT_EQ(states.size(), 6u);
  // Pages near the end of the file cannot be rewritten, nor the file grow.
  EXPECT_EQ(jet::test::exitStatusOf(startImport(package, archivePath, fs::file_size(archivePath) - 16 * jet::kPageSize)), 1);
  // The journal could not be put back past the limit either: the next
  // connection that may write does it.
  { jet::Database reopened(archivePath.string()); }
  EXPECT_FALSE(fs::exists(archivePath.string() + "-journal"));
  auto at = std::find(states.begin(), states.end(), dumpOf(archivePath));
  EXPECT_NE(at, states.end()) << "not the archive before or after whole tables";
  EXPECT_NE(at, states.end() - 1) << "the import cannot have finished";
  jet::test::expectSound(archivePath);
}

// Two imports at once, in two processes: each waits for the other's
// table to be written; the archive ends as after one import, then the other.
TEST(Merge, TwoImportsAtOnceGiveTheArchiveOfOneAfterTheOther) {
  for (int offsetMs : {0, 30, 120}) {
    SCOPED_TRACE("second import after " + std::to_string(offsetMs) + " ms");
    jet::test::ScratchDir dir;
    fs::path archivePath = dir.copy(kSmall, "ostrel.mdb");
    fs::create_directory(dir.path() / "a");
    fs::create_directory(dir.path() / "b");
    fs::path first = dir.path() / "a/update.opk", second = dir.path() / "b/mismatch.opk";
    fs::copy_file(kPackages / "update.opk", first);
    fs::copy_file(kPackages / "mismatch.opk", second);
    pid_t a = startImport(first, archivePath);
    std::this_thread::sleep_for(std::chrono::milliseconds(offsetMs));
    pid_t b = startImport(second, archivePath);
    EXPECT_EQ(jet::test::exitStatusOf(a), 0);
    EXPECT_EQ(jet::test::exitStatusOf(b), 0);
    std::set<std::string> serial;
    for (const auto& order : {std::pair{first, second}, std::pair{second, first}}) {
      fs::path s = dir.copy(kSmall, "serial.mdb");
      EXPECT_EQ(mergeInto(s, targetPathFor(order.first.string())), "");
      EXPECT_EQ(mergeInto(s, targetPathFor(order.second.string())), "");
      serial.insert(dumpOf(s));
      fs::remove(s);
    }
    EXPECT_TRUE(serial.count(dumpOf(archivePath))) << "not the archive of either serial order";
    jet::test::expectSound(archivePath);
  }
}

// A folder name with ";" (or "=" or "\\") names the archive all the same.
TEST(Merge, AnArchiveInAFolderWithASemicolonIsTheOneMerged) {
  jet::test::ScratchDir dir;
  fs::path folder = dir.path() / "x;y=z\\w";
  fs::create_directory(folder);
  fs::path archivePath = folder / "ostrel.mdb";
  fs::copy_file(kSmall, archivePath);
  fs::permissions(archivePath, fs::perms::owner_write, fs::perm_options::add);
  fs::path package = dir.copy(kPackages / "update.opk");
  EXPECT_EQ(runImport(package, archivePath), "");
  EXPECT_EQ(dumpOf(archivePath), readAll(kPackages / "expected/after-update.dump"));
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

// The same package started twice in one folder: the second unpacking
// replaces the database the first may still be merging from. Either may
// then fail with a message; the archive is that of the package imported once.
TEST(Merge, TheSamePackageImportedTwiceAtOnceIsImportedOnce) {
  for (int offsetMs : {0, 60}) {
    SCOPED_TRACE("second import after " + std::to_string(offsetMs) + " ms");
    jet::test::ScratchDir dir;
    fs::path archivePath = dir.copy(kSmall, "ostrel.mdb");
    fs::path package = dir.copy(kPackages / "update.opk");
    pid_t a = startImport(package, archivePath);
    std::this_thread::sleep_for(std::chrono::milliseconds(offsetMs));
    pid_t b = startImport(package, archivePath);
    int first = jet::test::exitStatusOf(a), second = jet::test::exitStatusOf(b);
    EXPECT_TRUE((first == 0 || first == 1) && (second == 0 || second == 1) && first + second <= 1)
        << first << " " << second;
    EXPECT_EQ(dumpOf(archivePath), readAll(kPackages / "expected/after-update.dump"));
    jet::test::expectSound(archivePath);
  }
}

// The reader lets a second import run inside the first's progress step.
TEST(Merge, ASecondImportInsideTheFirstsProgressStep) {
  jet::test::ScratchDir dir;
  fs::path archivePath = dir.copy(kSmall, "ostrel.mdb");
  fs::path package = dir.copy(kPackages / "update.opk");
  unpackPackage(package.string(), archivePath.string());
  const std::string text = archive::connectionText(archivePath.string());
  archive::Connection c;
  c.SetConnectionString(text);
  c.Open();
  bool nested = false;
  mergePackage(c, text, targetPathFor(package.string()), [&](int v) {
    if (v == 40 && !nested) {
      nested = true;
      EXPECT_EQ(runImport(package, archivePath), "");
    }
  });
  c.Close();
  EXPECT_TRUE(nested);
  EXPECT_EQ(dumpOf(archivePath), readAll(kPackages / "expected/after-update.dump"));
  jet::test::expectSound(archivePath);
}

// An import that leaves a quarter of the archive free says how to give it
// back; one that does not, says nothing more.
TEST(Merge, TheImportProgramAdvisesCompactingAnArchiveMostlyFree) {
  jet::test::ScratchDir dir;
  const fs::path package = dir.copy(kPackages / "update.opk");
  const fs::path plain = dir.copy(kSmall, "plain.mdb"), emptied = dir.copy(kSmall, "emptied.mdb");
  {
    jet::Database db(emptied.string());
    const jet::Table& t = db.table("FORUM_REPLY");
    const jet::TableDef& def = t.def();
    db.begin();
    for (int64_t i = 0; i < 200; ++i) {
      jet::RowValues v(def.columns.size());
      v[static_cast<size_t>(def.columnByName("REPLY_ID") - def.columns.data())] = int64_t{90000 + i};
      v[static_cast<size_t>(def.columnByName("R_MESSAGE") - def.columns.data())] = std::string(3000, 'm');
      db.insertRow(t, std::move(v));
    }
    db.commit();
    std::vector<jet::RowPointer> doomed;
    for (jet::RowCursor c = t.scan(); c.next();)
      if (std::get<int64_t>(c.value(*def.columnByName("REPLY_ID"))) >= 90000) doomed.push_back(c.position());
    db.begin();
    for (jet::RowPointer r : doomed) db.deleteRow(t, r);
    db.commit();
  }
  std::string said;
  EXPECT_EQ(runImport(package, plain, nullptr, &said), "");
  EXPECT_EQ(said, "");
  EXPECT_EQ(runImport(package, emptied, nullptr, &said), "");
  EXPECT_NE(said.find("of free space"), std::string::npos) << said;
  EXPECT_NE(said.find("jet compact " + emptied.string()), std::string::npos) << said;
  EXPECT_EQ(dumpOf(emptied), readAll(kPackages / "expected/after-update.dump"));
}

}  // namespace
}  // namespace import
