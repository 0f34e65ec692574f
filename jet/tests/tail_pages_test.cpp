// New pages past a transaction's memory budget go into the file's own tail
// (see pager.h). These cases end such a change in every way a program can
// (savepoints undone and kept, failed commits, limits reached, the writer
// stopped or killed while others read, writers one after another in their
// own processes) and check that readers see only committed content and
// that the file ends holding exactly what was committed, with no journal
// left beside it and no pages past its end.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "jet/checker.h"
#include "jet/database.h"
#include "jet/dump.h"
#include "jet/error.h"
#include "jet/file_locks.h"
#include "test_support.h"

namespace jet {
namespace {

namespace fs = std::filesystem;


// Replies with long messages: each takes a long-value page of its own, so
// a few dozen pass a budget of 8 pages.
void insertReplies(Database& db, int firstId, int count) {
  const Table& t = db.table("FORUM_REPLY");
  const TableDef& def = t.def();
  for (int i = 0; i < count; ++i) {
    RowValues v(def.columns.size());
    v[static_cast<size_t>(def.columnByName("REPLY_ID") - def.columns.data())] = int64_t{firstId + i};
    v[static_cast<size_t>(def.columnByName("TOPIC_ID") - def.columns.data())] = int64_t{1001 + i % 40};
    v[static_cast<size_t>(def.columnByName("R_MESSAGE") - def.columns.data())] =
        std::string(3000, 'r') + std::to_string(firstId + i);
    db.insertRow(t, std::move(v));
  }
}

std::string dumpOf(const fs::path& file, Database::Mode mode = Database::Mode::ReadOnly) {
  Database db(file.string(), mode);
  CheckReport r = checkDatabase(db);
  EXPECT_TRUE(r.clean()) << (r.errors.empty() ? "" : r.errors.front());
  return dumpDatabase(db);
}

// Kills a child process left stopped when a check fails half-way.
struct ChildGuard {
  pid_t pid;
  ~ChildGuard() {
    if (::kill(pid, 0) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// What an open connection reads now (a read scope takes in other commits).
std::string dumpNow(const Database& db) {
  Pager::ReadScope scope(db.pager());
  return dumpDatabase(db);
}

// The content `change` leaves when it runs with every page in memory.
std::string contentAfter(const test::ScratchDir& dir, const std::function<void(Database&)>& change) {
  fs::path file = dir.copy(test::smallArchive(), "reference.mdb");
  {
    Database db(file.string());
    change(db);
  }
  return dumpOf(file);
}

// The small archive's content, and its content once 60 replies (7000 on)
// are inserted with every page in memory.
std::pair<std::string, std::string> beforeAndAfterSixtyReplies(const test::ScratchDir& dir) {
  return {dumpOf(dir.copy(test::smallArchive(), "before.mdb")), contentAfter(dir, [](Database& db) {
            db.begin();
            insertReplies(db, 7000, 60);
            db.commit();
          })};
}

// The file holds `content`, passes the checker, ends at a page boundary and
// has no journal beside it.
void expectSettled(const fs::path& file, const std::string& content) {
  EXPECT_FALSE(test::journalLeft(file));
  EXPECT_EQ(fs::file_size(file) % kPageSize, 0u);
  EXPECT_EQ(dumpOf(file), content);
  EXPECT_FALSE(test::journalLeft(file));
}

// Savepoints taken, undone and kept around pages in the tail leave what the
// same statements leave with every page in memory: pages undone are not
// committed, pages numbered again after an undo hold their new bytes.
TEST(TailPages, SavepointsAcrossTheTailLeaveWhatMemoryWould) {
  struct Case {
    const char* name;
    std::function<void(Database&)> change;
  };
  const std::vector<Case> cases = {
      {"undone, then more",
       [](Database& db) {
         db.savepointAt(0);
         insertReplies(db, 7000, 40);
         db.rollbackToSavepoint(0);
         insertReplies(db, 7100, 30);
       }},
      {"kept, then a later one undone",
       [](Database& db) {
         insertReplies(db, 7000, 20);
         db.savepointAt(0);
         insertReplies(db, 7100, 20);
         db.releaseSavepoint(0);
         db.savepointAt(0);
         insertReplies(db, 7200, 25);
         db.rollbackToSavepoint(0);
         insertReplies(db, 7300, 5);
       }},
      {"nested, inner undone, outer kept",
       [](Database& db) {
         db.savepointAt(0);
         insertReplies(db, 7000, 20);
         db.savepointAt(1);
         insertReplies(db, 7100, 20);
         db.rollbackToSavepoint(1);
         insertReplies(db, 7200, 10);
         db.releaseSavepoint(1);
         db.releaseSavepoint(0);
       }},
      {"all undone from the start, then a large change",
       [](Database& db) {
         insertReplies(db, 7000, 30);
         db.rollbackToSavepoint(-1);
         insertReplies(db, 7100, 40);
       }},
      {"all undone, nothing else",
       [](Database& db) {
         db.savepointAt(0);
         insertReplies(db, 7000, 30);
         db.rollbackToSavepoint(0);
       }},
  };
  test::ScratchDir dir;
  const std::vector<uint8_t> original = test::readFile(test::smallArchive());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto inTransaction = [&](Database& db) {
      db.begin();
      c.change(db);
      db.commit();
    };
    const std::string expected = contentAfter(dir, inTransaction);
    fs::path file = dir.copy(test::smallArchive(), "savepoints.mdb");
    {
      test::SmallPageMemory memory(8);
      Database db(file.string());
      inTransaction(db);
      EXPECT_EQ(fs::file_size(file), uint64_t{db.pager().pageCount()} * kPageSize);
    }
    expectSettled(file, expected);
    if (std::string(c.name) == "all undone, nothing else") {
      EXPECT_EQ(test::readFile(file), original);
    }
  }
}

// A commit that fails in each of its phases with pages in the tail: failed
// while writing the journal, it may be tried again; failed past it, the
// transaction only rolls back. Either way the same connection then makes
// and commits another large change.
TEST(TailPages, AFailedCommitLeavesTheConnectionUsable) {
  test::ScratchDir dir;
  test::SmallPageMemory memory(8);
  const std::string before = dumpOf(dir.copy(test::smallArchive(), "before.mdb"));
  const std::string once = contentAfter(dir, [](Database& db) {
    db.begin();
    insertReplies(db, 7000, 60);
    db.commit();
  });
  const std::string twice = contentAfter(dir, [](Database& db) {
    db.begin();
    insertReplies(db, 7000, 60);
    db.commit();
    db.begin();
    insertReplies(db, 8000, 60);
    db.commit();
  });
  const std::string second = contentAfter(dir, [](Database& db) {
    db.begin();
    insertReplies(db, 8000, 60);
    db.commit();
  });
  // The first page write past the journal's records.
  uint64_t fileWrite = 0;
  {
    fs::path file = dir.copy(test::smallArchive(), "count.mdb");
    Database db(file.string());
    db.begin();
    insertReplies(db, 7000, 60);
    db.commit();
    fileWrite = (db.pager().lastCommit().journalBytes - 32) / (4 + kPageSize) + 1;
  }
  for (const test::CommitFault& fault : test::commitFaults(fileWrite)) {
    SCOPED_TRACE(fault.phase);
    const bool journalPhase = std::string(fault.phase).starts_with("journal");
    fs::path file = dir.copy(test::smallArchive(), "failed.mdb");
    const uintmax_t length = fs::file_size(file);
    {
      Database db(file.string());
      db.begin();
      insertReplies(db, 7000, 60);
      ASSERT_GT(fs::file_size(file), length);
      fault.arm();
      try {
        db.commit();
        ADD_FAILURE() << "the commit succeeded";
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(fault.cause), std::string::npos) << e.what();
      }
      PagerFault::disarm();
      EXPECT_EQ(dumpOf(file), before);  // for another connection, nothing changed
      if (journalPhase) {
        db.commit();
        EXPECT_EQ(dumpOf(file), once);
      } else {
        EXPECT_THROW(db.commit(), Error);
        db.rollback();
        EXPECT_EQ(fs::file_size(file), length);
        EXPECT_FALSE(test::journalLeft(file));
      }
      db.begin();
      insertReplies(db, 8000, 60);
      db.commit();
    }
    expectSettled(file, journalPhase ? twice : second);
  }
}

// The journal that guards the tail cannot be made (its sync fails): the
// change that needed a new page fails, and the transaction can still be
// rolled back or, the failed change undone, committed.
TEST(TailPages, ATailThatCannotStartFailsOnlyTheChangeThatNeededIt) {
  test::ScratchDir dir;
  test::SmallPageMemory memory(8);
  const auto [before, after] = beforeAndAfterSixtyReplies(dir);
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    fs::path file = dir.copy(test::smallArchive(), "nostart.mdb");
    {
      Database db(file.string());
      db.begin();
      db.savepointAt(0);
      PagerFault::armSync(PagerFault::Sync::Journal);
      EXPECT_THROW(insertReplies(db, 7000, 60), Error);
      PagerFault::disarm();
      EXPECT_FALSE(test::journalLeft(file));
      db.rollbackToSavepoint(0);
      if (commit) {
        insertReplies(db, 7000, 60);
        db.commit();
      } else {
        db.rollback();
      }
    }
    expectSettled(file, commit ? after : before);
  }
}

// The largest file a change may make is reached while pages go to the tail
// (at a page boundary or inside a page): the change fails before anything
// is written and the file is cut back; the same connection, the limit
// raised, then commits the change.
TEST(TailPages, TheLargestFileReachedInTheTail) {
  test::ScratchDir dir;
  test::SmallPageMemory memory(8);
  const auto [before, after] = beforeAndAfterSixtyReplies(dir);
  for (uint64_t past : {uint64_t{0}, uint64_t{1000}}) {
    SCOPED_TRACE("limit " + std::to_string(past) + " bytes into a page");
    fs::path file = dir.copy(test::smallArchive(), "largest.mdb");
    const uintmax_t length = fs::file_size(file);
    {
      Database db(file.string());
      PagerLimits::setLargestFile(length + 30 * kPageSize + past);
      db.begin();
      try {
        insertReplies(db, 7000, 60);
        ADD_FAILURE() << "the change passed the largest file";
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("larger than"), std::string::npos) << e.what();
      }
      EXPECT_LE(fs::file_size(file), length + 30 * kPageSize + past);
      EXPECT_EQ(dumpOf(file), before);
      db.rollback();
      EXPECT_EQ(fs::file_size(file), length);
      EXPECT_FALSE(test::journalLeft(file));
      PagerLimits::setLargestFile(PagerLimits::kLargestJetFile);
      db.begin();
      insertReplies(db, 7000, 60);
      db.commit();
    }
    PagerLimits::setLargestFile(PagerLimits::kLargestJetFile);
    expectSettled(file, after);
  }
}

// The file may not grow (a file size limit stands in for a full disk) just
// past its length: the tail cannot grow, the change fails with a clear
// error, and the file keeps its length with no journal beside it.
TEST(TailPages, ATailThatCannotGrowFailsTheChange) {
  test::ScratchDir dir;
  fs::path file = dir.copy(test::smallArchive(), "full.mdb");
  const std::string before = dumpOf(file);
  const uintmax_t length = fs::file_size(file);
  pid_t pid = fork();
  if (pid == 0) {
    test::SmallPageMemory memory(8);
    signal(SIGXFSZ, SIG_IGN);
    rlimit r{length + 12 * kPageSize, length + 12 * kPageSize};
    setrlimit(RLIMIT_FSIZE, &r);
    try {
      Database db(file.string());
      db.begin();
      insertReplies(db, 7000, 60);
      db.commit();
    } catch (const Error& e) {
      _exit(std::string(e.what()).find("no room for the change") != std::string::npos ? 3 : 2);
    }
    _exit(0);
  }
  EXPECT_EQ(test::exitStatusOf(pid), 3);
  EXPECT_EQ(fs::file_size(file), length);
  expectSettled(file, before);
}

// A writer in another process stops with pages in the tail, or with the
// full journal half written at commit. Connections opened meanwhile (read
// only, or able to write but finding the writer alive) read the committed
// file; one kept open sees the commit once the writer goes on; a writer
// killed there leaves the file as it was to the next opener.
TEST(TailPages, ReadersOfAStoppedOrKilledWriter) {
  enum class Stop { InTail, WritingJournal };
  test::ScratchDir dir;
  test::SmallPageMemory memory(8);
  const auto [before, after] = beforeAndAfterSixtyReplies(dir);
  for (Stop stop : {Stop::InTail, Stop::WritingJournal}) {
    for (bool kill : {false, true}) {
      SCOPED_TRACE(std::string(stop == Stop::InTail ? "in the tail" : "writing the journal") +
                   (kill ? ", killed" : ", goes on"));
      fs::path file = dir.copy(test::smallArchive(), "stopped.mdb");
      const uintmax_t length = fs::file_size(file);
      pid_t pid = fork();
      if (pid == 0) {
        try {
          Database db(file.string());
          db.begin();
          insertReplies(db, 7000, 60);
          if (stop == Stop::InTail) {
            ::raise(SIGSTOP);
          } else {
            PagerFault::arm(2, PagerFault::Action::Stop);
          }
          db.commit();
        } catch (...) {
          _exit(1);
        }
        _exit(0);
      }
      ChildGuard guard{pid};
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
      ASSERT_TRUE(WIFSTOPPED(status));
      EXPECT_GT(fs::file_size(file), length);
      Database kept(file.string(), Database::Mode::ReadOnly);
      EXPECT_EQ(dumpNow(kept), before);
      EXPECT_EQ(dumpOf(file), before);
      EXPECT_EQ(dumpOf(file, Database::Mode::ReadWrite), before);
      // The check tells a change under way from an interrupted one.
      const auto firstNote = [&] {
        const CheckReport r = checkDatabase(Database(file.string(), Database::Mode::ReadOnly));
        return r.notes.empty() ? std::string() : r.notes.front();
      };
      EXPECT_NE(firstNote().find("another program is changing the file"), std::string::npos);
      if (kill) {
        ::kill(pid, SIGKILL);
        EXPECT_EQ(test::exitStatusOf(pid), 128 + SIGKILL);
        EXPECT_NE(firstNote().find("a commit was interrupted"), std::string::npos);
        EXPECT_EQ(dumpNow(kept), before);
        EXPECT_EQ(dumpOf(file, Database::Mode::ReadWrite), before);  // puts the journal back
        EXPECT_EQ(fs::file_size(file), length);
      } else {
        ::kill(pid, SIGCONT);
        EXPECT_EQ(test::exitStatusOf(pid), 0);
        EXPECT_EQ(dumpNow(kept), after);
      }
      expectSettled(file, kill ? before : after);
    }
  }
}

// Writers in two processes one after the other, each with pages in the
// tail; a third connection, open throughout, reads each commit.
TEST(TailPages, WritersInTurnInTheirOwnProcesses) {
  test::ScratchDir dir;
  test::SmallPageMemory memory(8);
  const auto both = [](Database& db) {
    for (int first : {7000, 8000}) {
      db.begin();
      insertReplies(db, first, 60);
      db.commit();
    }
  };
  const std::string expected = contentAfter(dir, both);
  fs::path file = dir.copy(test::smallArchive(), "turns.mdb");
  Database reader(file.string(), Database::Mode::ReadOnly);
  const std::string before = dumpNow(reader);
  for (int first : {7000, 8000}) {
    pid_t pid = fork();
    if (pid == 0) {
      try {
        Database db(file.string());
        db.begin();
        insertReplies(db, first, 60);
        db.commit();
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    ASSERT_EQ(test::exitStatusOf(pid), 0);
    EXPECT_FALSE(test::journalLeft(file));
    EXPECT_NE(dumpNow(reader), before);
  }
  EXPECT_EQ(dumpNow(reader), expected);
  expectSettled(file, expected);
  test::expectSound(file);
}

// A reader keeps the commit from its lock past the wait: the full journal
// already replaced the one that guards the tail, and stays the guard. The
// reader (able to write, so it would roll a crash's journal back) reads
// the committed file meanwhile; the writer then commits, or rolls back.
TEST(TailPages, ACommitThatWaitedTooLongForAReader) {
  test::ScratchDir dir;
  test::SmallPageMemory memory(8);
  const std::string before = dumpOf(dir.copy(test::smallArchive(), "before.mdb"));
  const std::string after = contentAfter(dir, [](Database& db) {
    db.begin();
    insertReplies(db, 7000, 60);
    insertReplies(db, 8000, 5);
    db.commit();
  });
  LockWait::setMilliseconds(50);
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    fs::path file = dir.copy(test::smallArchive(), "waited.mdb");
    const uintmax_t length = fs::file_size(file);
    {
      Database writer(file.string());
      Database reader(file.string());
      writer.begin();
      insertReplies(writer, 7000, 60);
      {
        Pager::ReadScope scope(reader.pager());
        try {
          writer.commit();
          ADD_FAILURE() << "committed past a reader";
        } catch (const Error& e) {
          EXPECT_NE(std::string(e.what()).find("is being read by another program"), std::string::npos) << e.what();
        }
        EXPECT_EQ(dumpDatabase(reader), before);
      }
      EXPECT_EQ(dumpNow(reader), before);
      insertReplies(writer, 8000, 5);
      EXPECT_EQ(dumpNow(reader), before);
      if (commit) {
        writer.commit();
      } else {
        writer.rollback();
        EXPECT_EQ(fs::file_size(file), length);
      }
      EXPECT_EQ(dumpNow(reader), commit ? after : before);
    }
    expectSettled(file, commit ? after : before);
  }
  LockWait::setMilliseconds(LockWait::kDefaultMilliseconds);
}

// The disk fills up while the tail grows: the file system may grow the
// file part of the way before it reports no room, so the file is then
// longer than the room the transaction counted on. Its own later reads
// must not take that for another program's change, and a rollback cuts it
// back. Needs a small file system to fill: JET_SMALL_DISK names a folder
// on one (ext4 allocates part of a request that does not fit).
TEST(TailPages, ADiskFillingUpWhileTheTailGrows) {
  const char* folder = std::getenv("JET_SMALL_DISK");
  if (!folder) GTEST_SKIP() << "JET_SMALL_DISK names no folder on a small file system";
  test::SmallPageMemory memory(8);
  const fs::path file = fs::path(folder) / "full-disk.mdb";
  const fs::path filler = fs::path(folder) / "full-disk.filler";
  fs::copy_file(test::smallArchive(), file, fs::copy_options::overwrite_existing);
  const uintmax_t length = fs::file_size(file);
  const std::string before = dumpOf(file);
  {
    // A few MB left: less than the tail asks for at a time (16 MB).
    const uintmax_t leave = uintmax_t{3} << 20;
    const uintmax_t available = fs::space(folder).available;
    ASSERT_GT(available, leave);
    std::FILE* f = std::fopen(filler.c_str(), "w");
    ASSERT_NE(f, nullptr);
    const std::string block(1 << 16, 'x');
    for (uintmax_t left = available - leave; left >= block.size(); left -= block.size())
      std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  {
    Database db(file.string());
    db.begin();
    insertReplies(db, 7000, 20);
    EXPECT_NO_THROW(Pager::ReadScope{db.pager()});
    db.rollback();
  }
  fs::remove(filler);
  EXPECT_EQ(fs::file_size(file), length);
  expectSettled(file, before);
  fs::remove(file);
}

}  // namespace
}  // namespace jet
