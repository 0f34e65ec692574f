// Partial files: one takes its target's name only where no file is, on a
// local disk and on exFAT (no exclusive rename, no hard links, names
// without letter case), whenever the other file was made; and the next run into a target removes what a
// killed run left beside it, journals too, but never a running one's
// partial file nor anything off the exact pattern.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "jet/compact.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/pager.h"
#include "jet/partial_file.h"
#include "jet/schema.h"
#include "test_support.h"

namespace jet {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string readText(const fs::path& p) {
  const std::vector<uint8_t> bytes = test::readFile(p);
  return std::string(bytes.begin(), bytes.end());
}

// Another program's file at the target's name or at that name in other
// letters, made at each moment of a partial file's life. `exfat`: names in
// `dir` compare without letter case, and the file system has neither an
// exclusive rename nor hard links (so the name is claimed).
void expectNameTakenOnlyWhereNoFileIs(const fs::path& dir, bool exfat) {
  enum class When { Before, WhileWritten, AtTheClaim };
  enum class Refused { Never, Always, OnExfat };
  const struct Case {
    const char* name;
    const char* theirs;  // their file's name, or null
    When when;
    Refused refused;
  } cases[] = {
      {"a new target", nullptr, When::Before, Refused::Never},
      {"the target exists", "out.mdb", When::Before, Refused::Always},
      {"a file made at the target meanwhile", "out.mdb", When::WhileWritten, Refused::Always},
      {"one made just before the name is claimed", "out.mdb", When::AtTheClaim, Refused::OnExfat},
      {"the target in other letters exists", "OUT.MDB", When::Before, Refused::OnExfat},
      {"the target in other letters made meanwhile", "OUT.MDB", When::WhileWritten, Refused::OnExfat},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path sub = dir / ("case" + std::to_string(n++));
    fs::create_directory(sub);
    const fs::path target = sub / "out.mdb";
    const bool refused = c.refused == Refused::Always || (c.refused == Refused::OnExfat && exfat);
    auto makeTheirs = [&] {
      if (c.theirs) writeText(sub / c.theirs, "theirs");
    };
    if (c.when == When::Before) makeTheirs();
    if (c.when == When::AtTheClaim) PartialFile::setBeforeClaim(makeTheirs);
    try {
      PartialFile partial(target.string(), PartialFile::Target::MustBeNew);
      writeText(partial.path(), "ours");
      if (c.when == When::WhileWritten) makeTheirs();
      partial.putInPlace();
      EXPECT_FALSE(refused) << "given the name over a file";
    } catch (const Error& e) {
      EXPECT_TRUE(refused) << e.what();
      EXPECT_EQ(std::string(e.what()), target.string() + ": cannot create: File exists");
    }
    PartialFile::setBeforeClaim({});
    std::set<std::string> expected;
    if (c.theirs && (c.when != When::AtTheClaim || exfat)) {  // elsewhere there is no claim
      expected.insert(c.theirs);
      EXPECT_EQ(readText(sub / c.theirs), "theirs");
    }
    if (!refused) {
      expected.insert("out.mdb");
      EXPECT_EQ(readText(target), "ours");
    }
    EXPECT_EQ(names(sub), expected);
  }
}

TEST(PartialFile, TakesItsNameOnlyWhereNoFileIsOnALocalDisk) {
  test::ScratchDir dir;
  expectNameTakenOnlyWhereNoFileIs(dir.path(), false);
}

TEST(PartialFile, TakesItsNameOnlyWhereNoFileIsOnExfat) {
  test::CaseBlindFolder folder;
  if (folder.path().empty()) GTEST_SKIP() << "no exFAT folder: " << folder.skipReason();
  expectNameTakenOnlyWhereNoFileIs(folder.path(), true);
}

void fillNumbers(const fs::path& file, int rows) {
  test::createDatabaseWith(file, TableSpec{"T", {{"N", ColumnType::Long}, {"S", ColumnType::Memo}}, {}});
  Database db(file.string());
  db.begin();
  for (int i = 0; i < rows; ++i) db.insertRow(db.table("T"), RowValues{int64_t{i}, std::string(500 + i % 700, 'x')});
  db.commit();
}

// A child process that has made a partial file beside `target` and
// lives on until `release` is closed; then it ends as a kill would, its
// partial file left.
struct LiveRun {
  pid_t pid = -1;
  int release = -1;
  std::string partial;  // its name
};

LiveRun liveRun(const fs::path& target) {
  int ready[2], wait[2];
  LiveRun run;
  if (::pipe(ready) != 0 || ::pipe(wait) != 0) return run;
  run.pid = ::fork();
  if (run.pid == 0) {
    ::close(ready[0]);
    ::close(wait[1]);
    try {
      PartialFile partial(target.string(), PartialFile::Target::MustBeNew);
      const std::string name = fs::path(partial.path()).filename().string();
      if (::write(ready[1], name.data(), name.size()) != static_cast<ssize_t>(name.size())) _exit(1);
      ::close(ready[1]);
      char c;
      while (::read(wait[0], &c, 1) > 0) {
      }
      _exit(0);
    } catch (...) {
      _exit(1);
    }
  }
  ::close(ready[1]);
  ::close(wait[0]);
  char name[256];
  const ssize_t got = ::read(ready[0], name, sizeof name);
  ::close(ready[0]);
  run.release = wait[1];
  if (got > 0) run.partial.assign(name, static_cast<size_t>(got));
  return run;
}

TEST(PartialFile, TheNextRunRemovesWhatAKilledRunLeftAndNothingElse) {
  test::ScratchDir dir;
  const fs::path file = dir.path() / "src.mdb", out = dir.path() / "out.mdb";
  fillNumbers(file, 300);
  test::expectSound(file);
  const fs::path counted = dir.path() / "counted.mdb";
  PagerFault::arm(~uint64_t{0}, PagerFault::Action::Throw);
  compactToFile(file.string(), counted.string(), {});
  const uint64_t writes = PagerFault::writesCounted();
  PagerFault::disarm();
  test::expectSound(counted);
  fs::remove(counted);

  // A run killed in its last commit: its partial copy and journal stay.
  const pid_t pid = ::fork();
  if (pid == 0) {
    PagerFault::arm(writes - 1, PagerFault::Action::ExitProcess);
    try {
      compactToFile(file.string(), out.string(), {});
    } catch (...) {
    }
    _exit(1);
  }
  ASSERT_EQ(test::exitStatusOf(pid), 77) << "not ended at its page write";
  std::set<std::string> killed;
  for (const std::string& name : names(dir.path()))
    if (name.starts_with("out.mdb.partial-")) killed.insert(name);
  ASSERT_EQ(killed.size(), 2u) << "not a partial copy and its journal";

  const LiveRun live = liveRun(out);
  ASSERT_FALSE(live.partial.empty());
  // Dead ones planted with their journals, a journal without its file,
  // and names that are not a partial file of ours beside out.mdb.
  const std::set<std::string> gone = {"out.mdb.partial-Dead01", "out.mdb.partial-Dead01-journal",
                                      "out.mdb.partial-Dead01-journal.part", "out.mdb.partial-Gone01-journal"};
  std::set<std::string> kept = {"src.mdb", "out.mdb.partial-Dead0", "out.mdb.partial-Dead0-1", "out.mdb.partial-Dead012",
                                "other.mdb.partial-Dead01", "xout.mdb.partial-Dead01", "out.mdb.partial-Dead01-journal2",
                                "victim"};
  for (const std::string& name : gone) writeText(dir.path() / name, "x");
  for (const std::string& name : kept)
    if (name != "src.mdb") writeText(dir.path() / name, "x");
  fs::create_symlink("victim", dir.path() / "out.mdb.partial-Link01");
  fs::create_directory(dir.path() / "out.mdb.partial-Fold01");
  kept.insert({"out.mdb.partial-Link01", "out.mdb.partial-Fold01"});
  if (::geteuid() == 0) {  // another user's
    writeText(dir.path() / "out.mdb.partial-Other1", "x");
    ASSERT_EQ(::chown((dir.path() / "out.mdb.partial-Other1").c_str(), 65534, 65534), 0);
    kept.insert("out.mdb.partial-Other1");
  }

  compactToFile(file.string(), out.string(), {});
  std::set<std::string> expected = kept;
  expected.insert({"out.mdb", live.partial});
  EXPECT_EQ(names(dir.path()), expected);
  EXPECT_EQ(readText(dir.path() / "victim"), "x");
  test::expectSound(out);

  // That run ends as a kill would: its partial file goes with the next
  // one made beside out.mdb, which goes itself when dropped.
  ::close(live.release);
  ASSERT_EQ(test::exitStatusOf(live.pid), 0);
  { PartialFile next(out.string(), PartialFile::Target::MayExist); }
  expected.erase(live.partial);
  EXPECT_EQ(names(dir.path()), expected);
}

}  // namespace
}  // namespace jet
