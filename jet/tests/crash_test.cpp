// Crash safety: a transaction of a few hundred pages fails at its k-th page
// write (an error, or the process ending on the spot), for every k. The
// file then opens, passes the checker and holds exactly the content before
// or exactly the content after the transaction. Each runs twice: with the
// changed pages in memory, and with all but a few in the scratch file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include "jet/checker.h"
#include "jet/compact.h"
#include "jet/database.h"
#include "jet/dump.h"
#include "jet/error.h"
#include "jet/schema.h"
#include "test_support.h"

namespace jet {
namespace {

namespace fs = std::filesystem;

// Inserts replies with long messages (one LVAL page each), deletes some
// (the file's rows among them), then inserts more into the space the
// deletes gave back, in the open transaction; `halfWay` runs after half
// the first inserts.
void changeRows(Database& db, const std::function<void()>& halfWay = {}) {
  const Table& t = db.table("FORUM_REPLY");
  const TableDef& def = t.def();
  auto insert = [&](int i) {
    RowValues v(def.columns.size());
    v[static_cast<size_t>(def.columnByName("REPLY_ID") - def.columns.data())] = int64_t{7000 + i};
    v[static_cast<size_t>(def.columnByName("TOPIC_ID") - def.columns.data())] = int64_t{1001 + i % 40};
    v[static_cast<size_t>(def.columnByName("R_MESSAGE") - def.columns.data())] = std::string(3000, 'r') + std::to_string(i);
    db.insertRow(t, std::move(v));
  };
  for (int i = 0; i < 110; ++i) {
    if (i == 55 && halfWay) halfWay();
    insert(i);
  }
  std::vector<RowPointer> doomed;
  RowCursor c = t.scan();
  for (int k = 0; c.next(); ++k)
    if (k % 5 == 0) doomed.push_back(c.position());
  for (RowPointer r : doomed) db.deleteRow(t, r);
  for (int i = 110; i < 140; ++i) insert(i);
}

void bigChange(Database& db) {
  db.begin();
  changeRows(db);
  db.commit();
}


std::string dumpOf(const fs::path& file) {
  Database db(file.string());
  CheckReport r = checkDatabase(db);
  EXPECT_TRUE(r.clean()) << (r.errors.empty() ? "" : r.errors.front());
  return dumpDatabase(db);
}

struct Baseline {
  std::string before, after;
  uint64_t writes = 0;
};

Baseline baseline(const test::ScratchDir& dir) {
  Baseline b;
  fs::path copy = dir.copy(test::smallArchive(), "baseline.mdb");
  b.before = dumpOf(copy);
  Database db(copy.string());
  bigChange(db);
  const CommitStats& s = db.pager().lastCommit();
  b.writes = s.pagesChanged + (s.journalBytes - 32) / (4 + kPageSize);
  b.after = dumpOf(copy);
  test::expectSound(copy);  // every crashed copy equals this one or the fixture
  return b;
}

// A process running bigChange on `file`, ended at write `k` (journal
// records first, then the file's pages), its umask `mask` while it runs:
// its exit status, 77 when it ended there.
int runEndingAt(const fs::path& file, uint64_t k, mode_t mask = 022) {
  pid_t pid = fork();
  if (pid == 0) {
    ::umask(mask);
    try {
      Database db(file.string());
      PagerFault::arm(k, PagerFault::Action::ExitProcess);
      bigChange(db);
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  return test::exitStatusOf(pid);
}

// The same, ended mid-commit with its journal left beside the file.
void endMidCommit(const fs::path& file, uint64_t k, mode_t mask = 022) {
  ASSERT_EQ(runEndingAt(file, k, mask), 77);
  ASSERT_TRUE(fs::exists(file.string() + "-journal"));
}

class CrashSafety : public testing::TestWithParam<size_t> {
  test::SmallPageMemory memory_{GetParam()};
};

TEST_P(CrashSafety, AFailedWriteRollsBackAtOnce) {
  test::ScratchDir dir;
  Baseline b = baseline(dir);
  ASSERT_GT(b.writes, 40u);
  for (uint64_t k = 1; k <= b.writes; ++k) {
    SCOPED_TRACE("page write " + std::to_string(k));
    fs::path file = dir.copy(test::smallArchive(), "k.mdb");
    {
      Database db(file.string());
      PagerFault::arm(k, PagerFault::Action::Throw);
      EXPECT_THROW(bigChange(db), Error);
      PagerFault::disarm();
    }
    EXPECT_FALSE(test::journalLeft(file));
    ASSERT_EQ(dumpOf(file), b.before);
  }
}

TEST_P(CrashSafety, AProcessEndedMidCommitLeavesBeforeOrAfter) {
  test::ScratchDir dir;
  Baseline b = baseline(dir);
  size_t before = 0, after = 0;
  for (uint64_t k = 1; k <= b.writes + 1; ++k) {
    SCOPED_TRACE("page write " + std::to_string(k));
    fs::path file = dir.copy(test::smallArchive(), "k.mdb");
    ASSERT_EQ(runEndingAt(file, k), k <= b.writes ? 77 : 0);
    std::string now = dumpOf(file);  // opening rolls a leftover journal back
    EXPECT_FALSE(test::journalLeft(file));
    if (now == b.before) ++before;
    else if (now == b.after) ++after;
    else ADD_FAILURE() << "content is neither before nor after";
  }
  EXPECT_EQ(before, b.writes);
  EXPECT_EQ(after, 1u);
}

INSTANTIATE_TEST_SUITE_P(HeapPages, CrashSafety, testing::Values(PagerMemory::kDefaultHeapPages, size_t{8}));

// The records of bigChange's journal.
uint64_t journalRecords(const test::ScratchDir& dir) {
  Database db(dir.copy(test::smallArchive(), "records.mdb").string());
  bigChange(db);
  return (db.pager().lastCommit().journalBytes - 32) / (4 + kPageSize);
}

// A journal takes its name only once whole: one under the name that fails
// its check was damaged after the crash, and the file may be torn. It is
// kept, the file is read as it is and never changed. Journals of the
// first format, written in place, were unfinished when cut short (the
// file untouched), and an empty one is a commit that could not delete it.
TEST(DamagedJournal, IsKeptAndTheFileIsNotChanged) {
  test::ScratchDir dir;
  const Baseline b = baseline(dir);
  const uint64_t records = journalRecords(dir);
  using Bytes = std::vector<uint8_t>;
  struct Case {
    const char* what;
    uint64_t endAt;  // the write the process ends at: past the records, pages of the file were written
    std::function<void(Bytes&)> damage;
    bool refused;
  } cases[] = {
      {"cut by one byte", records + 4, [](Bytes& j) { j.pop_back(); }, true},
      {"a byte of a page changed", records + 4, [](Bytes& j) { j[20 + 4 + 100] ^= 0x55; }, true},
      {"its first bytes gone", records + 4, [](Bytes& j) { std::fill(j.begin(), j.begin() + 8, 0); }, true},
      {"emptied", records + 1, [](Bytes& j) { j.clear(); }, false},
      {"of the first format, cut short", records + 1,
       [](Bytes& j) {
         j[7] = '1';
         j.resize(j.size() / 2);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir.copy(test::smallArchive(), std::string(c.what) + ".mdb"),
                   journal = file.string() + "-journal";
    endMidCommit(file, c.endAt);
    Bytes j = test::readFile(journal);
    c.damage(j);
    test::writeFile(journal, j);
    const Bytes torn = test::readFile(file);
    {
      Database db(file.string());
      EXPECT_EQ(db.table("FORUM_REPLY").def().name, "FORUM_REPLY");  // reads go on
      if (c.refused) {
        try {
          db.begin();
          ADD_FAILURE() << "a change began";
        } catch (const Error& e) {
          EXPECT_NE(std::string(e.what()).find("is damaged"), std::string::npos) << e.what();
          EXPECT_NE(std::string(e.what()).find("run jet recover"), std::string::npos) << e.what();
        }
        const CheckReport report = checkDatabase(db);
        ASSERT_FALSE(report.errors.empty());
        EXPECT_NE(report.errors.front().find("is damaged"), std::string::npos) << report.errors.front();
      }
    }
    if (c.refused) {
      const fs::path copy = dir.path() / (std::string(c.what) + " recovered.mdb");
      EXPECT_NE(recoverToFile(file.string(), copy.string()).damagedJournal.find("is damaged"), std::string::npos);
      test::expectSound(copy);
      EXPECT_EQ(test::readFile(journal), j);
      EXPECT_EQ(test::readFile(file), torn);
    } else {
      EXPECT_EQ(dumpOf(file), b.before);
      EXPECT_FALSE(test::journalLeft(file));
    }
  }
}

// The journal holds the file's pages: it is as private as the file, and
// as open to the accounts that share it, whatever the writer's umask.
TEST(JournalPermissions, AreTheFilesOwn) {
  test::ScratchDir dir;
  const Baseline b = baseline(dir);
  const uint64_t records = journalRecords(dir);
  for (const mode_t mode : {0600, 0640, 0660, 0644}) {
    SCOPED_TRACE(mode);
    const fs::path file = dir.copy(test::smallArchive(), "p.mdb");
    fs::permissions(file, static_cast<fs::perms>(mode));
    endMidCommit(file, records + 1, 077);
    struct stat st {};
    ASSERT_EQ(::stat((file.string() + "-journal").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(dumpOf(file), b.before);
  }
}

// Through a second name (a hard link) a crash's journal beside the first
// is not found: a change there would build on a torn file, and the next
// writer through the first name would put the old pages back over it.
TEST(SecondNames, AFileWithTwoNamesIsNotChanged) {
  test::ScratchDir dir;
  const Baseline b = baseline(dir);
  const uint64_t records = journalRecords(dir);
  fs::create_directories(dir.path() / "d1");
  fs::create_directories(dir.path() / "d2");
  const fs::path first = dir.copy(test::smallArchive(), "d1/ostrel.mdb"), second = dir.path() / "d2/ostrel.mdb";
  endMidCommit(first, records + 4);
  fs::create_hard_link(first, second);
  {
    Database db(second.string());
    try {
      db.begin();
      ADD_FAILURE() << "a change began";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("2 names (hard links)"), std::string::npos) << e.what();
    }
  }
  fs::remove(second);
  EXPECT_EQ(dumpOf(first), b.before);  // the first name's journal put back
  EXPECT_FALSE(test::journalLeft(first));
}

// A file reached through a handle (/proc/self/fd/N) has no name of its own
// to find a journal by: the one beside the name the handle resolves to may
// be another file's by now. It is read as it stands and never changed.
TEST(HeldFiles, AreReadAsTheyStandWhateverJournalLiesBesideTheirName) {
  test::ScratchDir dir;
  const Baseline b = baseline(dir);
  const fs::path file = dir.copy(test::smallArchive(), "held.mdb");
  endMidCommit(file, journalRecords(dir) + 4);
  const std::vector<uint8_t> journal = test::readFile(file.string() + "-journal"), torn = test::readFile(file);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    Database db("/proc/self/fd/" + std::to_string(fd));
    EXPECT_FALSE(db.pager().readsAroundJournal());  // the torn file, not the journal's pages
    EXPECT_THROW(db.begin(), Error);
  }
  ::close(fd);
  EXPECT_EQ(test::readFile(file.string() + "-journal"), journal);
  EXPECT_EQ(test::readFile(file), torn);
  EXPECT_EQ(dumpOf(file), b.before);  // through its name, the journal is put back
}

// A journal of thousands of pages is summed a stretch at a time beside its
// writing: a process ended after it, part way through the file's pages,
// must leave a journal that opening accepts and puts back.
TEST(LongJournal, AChangeOfThousandsOfPagesEndedMidCommitIsPutBack) {
  test::ScratchDir dir;
  const fs::path file = dir.path() / "wide.mdb";
  test::createDatabaseWith(file, TableSpec{"T", {{"ID", ColumnType::Long}, {"BODY", ColumnType::Text, 255}}, {}});
  {
    Database db(file.string());
    db.begin();
    for (int64_t i = 0; i < 50000; ++i)
      db.insertRow(db.table("T"), {Value{i}, Value{std::string(200, static_cast<char>('a' + i % 26))}});
    db.commit();
  }
  const auto deleteEveryThirdRow = [](Database& db) {
    const Table& t = db.table("T");
    std::vector<RowPointer> doomed;
    RowCursor c = t.scan();
    for (int k = 0; c.next(); ++k)
      if (k % 3 == 0) doomed.push_back(c.position());
    db.begin();
    for (RowPointer r : doomed) db.deleteRow(t, r);
    db.commit();
  };
  const std::string before = dumpOf(file);
  uint64_t records = 0;
  {
    const fs::path trial = dir.copy(file, "trial.mdb");
    Database db(trial.string());
    deleteEveryThirdRow(db);
    records = (db.pager().lastCommit().journalBytes - 32) / (4 + kPageSize);
  }
  test::expectSound(dir.path() / "trial.mdb");
  ASSERT_GT(records, 2048u);  // two whole stretches and part of one
  pid_t pid = fork();
  if (pid == 0) {
    try {
      Database db(file.string());
      PagerFault::arm(records + 5, PagerFault::Action::ExitProcess);
      deleteEveryThirdRow(db);
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  ASSERT_EQ(test::exitStatusOf(pid), 77);
  EXPECT_TRUE(test::journalLeft(file));
  EXPECT_EQ(dumpOf(file), before);  // opening put the journal back
  EXPECT_FALSE(test::journalLeft(file));
  test::expectSound(file);
}

// Past the memory budget, new pages go into the file's own tail during the
// change. A reader meanwhile sees the committed file, and however the
// transaction ends the file holds what was committed and no more: a
// rollback, a connection dropped mid-change or a process ending there cut
// it back to its length. A commit that fails writing the file's pages
// gives the new pages up: the transaction can then only be rolled back.
TEST(TailPages, AChangeEndingAnyWayLeavesOnlyWhatItCommitted) {
  enum class End { Commit, Rollback, ConnectionDropped, ProcessEnds, CommitFails, UndoneThenCommitted };
  test::ScratchDir dir;
  test::SmallPageMemory memory(8);
  Baseline b = baseline(dir);
  for (End end :
       {End::Commit, End::Rollback, End::ConnectionDropped, End::ProcessEnds, End::CommitFails, End::UndoneThenCommitted}) {
    SCOPED_TRACE("end " + std::to_string(static_cast<int>(end)));
    fs::path file = dir.copy(test::smallArchive(), "tail.mdb");
    const uintmax_t length = fs::file_size(file);
    const auto changeAndEnd = [&] {
      Database db(file.string());
      db.begin();
      const size_t start = db.pager().savepoint();
      // Writing the new pages moves the file's times; the change's own
      // statements must not take that for another program's change.
      changeRows(db, [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
      EXPECT_NO_THROW(Pager::ReadScope{db.pager()});
      EXPECT_GT(fs::file_size(file), length);  // the new pages are in the file
      EXPECT_EQ(dumpOf(file), b.before);       // not for another connection
      if (end == End::Commit) db.commit();
      if (end == End::Rollback) db.rollback();
      if (end == End::UndoneThenCommitted) {
        db.pager().rollbackTo(start);
        db.commit();
      }
      if (end == End::CommitFails) {
        PagerFault::arm(b.writes, PagerFault::Action::Throw);  // the commit's last page write
        EXPECT_THROW(db.commit(), Error);
        PagerFault::disarm();
        EXPECT_THROW(db.commit(), Error);
        db.rollback();
      }
    };
    if (end == End::ProcessEnds) {
      pid_t pid = fork();
      if (pid == 0) {
        changeAndEnd();
        _exit(testing::Test::HasFailure() ? 1 : 0);
      }
      ASSERT_EQ(test::exitStatusOf(pid), 0);
    } else {
      changeAndEnd();
    }
    if (end != End::ProcessEnds) {
      EXPECT_FALSE(test::journalLeft(file));
    }
    EXPECT_EQ(dumpOf(file), end == End::Commit ? b.after : b.before);  // opening puts a crash's journal back
    EXPECT_FALSE(test::journalLeft(file));
    if (end == End::Commit) {
      test::expectSound(file);
    } else {
      EXPECT_EQ(fs::file_size(file), length);
    }
  }
}

// New pages alone, all undone: the commit has nothing to write and cuts
// the file back.
TEST(TailPages, NewPagesAllUndoneLeaveTheFileAsItWas) {
  test::ScratchDir dir;
  test::SmallPageMemory memory(8);
  fs::path file = dir.copy(test::smallArchive(), "undone.mdb");
  const std::vector<uint8_t> bytes = test::readFile(file);
  {
    Database db(file.string());
    db.begin();
    const size_t start = db.pager().savepoint();
    for (int i = 0; i < 20; ++i) db.pager().append();
    EXPECT_GT(fs::file_size(file), bytes.size());
    db.pager().rollbackTo(start);
    db.commit();
    EXPECT_FALSE(test::journalLeft(file));
  }
  EXPECT_EQ(test::readFile(file), bytes);
}

// Runs bigChange on a copy of the small archive in a child process whose
// files may not grow past `limit` bytes (a file size limit stands in for a
// full disk). The change must fail with an error containing `message`, and
// the file must read as before with no journal left.
void expectChangeFailsUnderSizeLimit(const fs::path& file, rlim_t limit, size_t heapPages, const std::string& message) {
  const std::string before = dumpOf(file);
  pid_t pid = fork();
  if (pid == 0) {
    test::SmallPageMemory memory(heapPages);
    signal(SIGXFSZ, SIG_IGN);
    rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    try {
      Database db(file.string());
      bigChange(db);
    } catch (const Error& e) {
      _exit(std::string(e.what()).find(message) != std::string::npos ? 3 : 2);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_FALSE(fs::exists(file.string() + "-journal"));
  EXPECT_EQ(dumpOf(file), before);
}

// Room for the scratch file runs out: the change fails with a clear error.
TEST(ScratchSpace, AFullDiskFailsTheChangeAndKeepsTheFile) {
  test::ScratchDir dir;
  fs::path file = dir.copy(test::smallArchive(), "full.mdb");
  expectChangeFailsUnderSizeLimit(file, 8 << 20, 8, "no room for the change");  // under the scratch file's first 16 MB
}

// The file itself cannot grow (a limit just above its length): the commit's
// write fails with an error naming the file, and the journal puts back what
// was written.
TEST(ScratchSpace, AFileThatCannotGrowFailsTheCommitAndKeepsTheFile) {
  test::ScratchDir dir;
  fs::path file = dir.copy(test::smallArchive(), "nogrow.mdb");
  expectChangeFailsUnderSizeLimit(file, static_cast<rlim_t>(fs::file_size(file) + 8 * kPageSize),
                                  PagerMemory::kDefaultHeapPages, file.filename().string());
}

}  // namespace
}  // namespace jet
