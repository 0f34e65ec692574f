// Several connections on one file, in other processes: writers take turns,
// readers see only committed states, a long-lived connection takes in what
// others committed, lock waits end with a message, and a commit that
// cannot be written fails its statement and leaves the file as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "jet/checker.h"
#include "jet/compact.h"
#include "jet/database.h"
#include "jet/dump.h"
#include "jet/pager.h"
#include "jet/tests/test_support.h"
#include "sql/sql_connection.h"

namespace sql {
namespace {

namespace fs = std::filesystem;
using jet::test::ScratchDir;
using jet::test::smallArchive;

std::string dumpOf(const fs::path& file) {
  jet::Database db(file.string(), jet::Database::Mode::ReadOnly);
  return jet::dumpDatabase(db);
}

std::string errorOf(SqlConnection& c, const std::string& statement) {
  try {
    c.execute(statement);
  } catch (const SqlError& e) {
    return e.what();
  }
  return "";
}

// A reply with a message long enough to need pages of its own.
std::string insertReply(int id, int topic) {
  return "insert into FORUM_REPLY (REPLY_ID, TOPIC_ID, R_AUTHOR, R_DATE, R_MESSAGE) values (" + std::to_string(id) +
         ", " + std::to_string(topic) + ", 1, '20061224103000', '" + std::string(2500 + id % 700, 'x') + "')";
}

// Runs `body` in a child process; its exit status is 0 when it returned.
pid_t inChild(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    try {
      body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
      ::_exit(1);
    }
    ::_exit(0);
  }
  return pid;
}

// Each writer commits batches of four replies in its own range of keys.
void writeBatches(const fs::path& file, int first, int batches) {
  SqlConnection c(file.string());
  for (int b = 0; b < batches; ++b) {
    c.execute("BEGIN");
    for (int i = 0; i < 4; ++i) c.execute(insertReply(first + 4 * b + i, first + b));
    c.execute("COMMIT");
  }
}

TEST(Concurrency, TwoWriterProcessesTakeTurnsAndTheFileStaysSound) {
  for (int offsetMs : {0, 3, 40}) {
    SCOPED_TRACE("second writer starts after " + std::to_string(offsetMs) + " ms");
    ScratchDir dir;
    fs::path file = dir.copy(smallArchive(), "ostrel.mdb");
    pid_t a = inChild([&] { writeBatches(file, 100000, 15); });
    std::this_thread::sleep_for(std::chrono::milliseconds(offsetMs));
    pid_t b = inChild([&] { writeBatches(file, 200000, 15); });
    EXPECT_EQ(jet::test::exitStatusOf(a), 0);
    EXPECT_EQ(jet::test::exitStatusOf(b), 0);
    SqlConnection c(file.string());
    ResultSet r = c.execute("select count(*), count(distinct TOPIC_ID) from FORUM_REPLY where REPLY_ID >= 100000");
    EXPECT_EQ(r.rows[0][0].integer(), 120);
    EXPECT_EQ(r.rows[0][1].integer(), 30);
    jet::test::expectSound(file);
  }
}

TEST(Concurrency, AReaderSeesOnlyWholeCommitsAndALongLivedConnectionSeesTheLast) {
  ScratchDir dir;
  fs::path file = dir.copy(smallArchive(), "ostrel.mdb");
  SqlConnection reader(file.string());  // opened before any of the writer's commits
  const uint32_t pagesBefore = reader.database().pager().pageCount();
  EXPECT_EQ(reader.execute("select count(*) from FORUM_REPLY where REPLY_ID >= 100000").rows[0][0].integer(), 0);

  pid_t writer = inChild([&] { writeBatches(file, 100000, 40); });
  int looks = 0, torn = 0;
  int64_t lastBatches = 0;
  for (;;) {
    bool done = waitpid(writer, nullptr, WNOHANG) != 0;
    ResultSet r = reader.execute(
        "select TOPIC_ID, count(*), sum(length(R_MESSAGE)) from FORUM_REPLY where REPLY_ID >= 100000 group by TOPIC_ID");
    for (const auto& row : r.rows) torn += row[1].integer() != 4;
    EXPECT_GE(static_cast<int64_t>(r.rows.size()), lastBatches) << "a later statement saw fewer commits";
    lastBatches = static_cast<int64_t>(r.rows.size());
    ++looks;
    if (done) break;
  }
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(lastBatches, 40);
  EXPECT_GT(looks, 1);
  EXPECT_GT(reader.database().pager().pageCount(), pagesBefore);  // the grown file is read whole
  jet::test::expectSound(file);
}

// The number of journal records a commit of `statement` writes, from a run
// on a scratch copy: page write k+1 is then the first write to the file.
uint64_t journalRecordsOf(const std::string& statement) {
  ScratchDir dir;
  fs::path file = dir.copy(smallArchive(), "dry.mdb");
  SqlConnection c(file.string());
  c.execute(statement);
  return (c.database().pager().lastCommit().journalBytes - 32) / (4 + jet::kPageSize);
}

TEST(Concurrency, LockWaitsEndWithAMessageAndAStoppedWritersJournalIsReadAround) {
  const std::string change = insertReply(300000, 1);
  const uint64_t records = journalRecordsOf(change);
  ASSERT_GT(records, 0u);
  jet::LockWait::setMilliseconds(300);
  struct Case {
    uint64_t stopAt;      // page write at which the writer stops
    bool readersBlocked;  // it then holds EXCLUSIVE
  } cases[] = {{1, false}, {records + 1, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE("writer stopped at page write " + std::to_string(k.stopAt));
    ScratchDir dir;
    fs::path file = dir.copy(smallArchive(), "ostrel.mdb");
    const std::string before = dumpOf(file);
    pid_t writer = inChild([&] {
      SqlConnection c(file.string());
      jet::PagerFault::arm(k.stopAt, jet::PagerFault::Action::Stop);
      c.execute(change);
    });
    int status = 0;
    waitpid(writer, &status, WUNTRACED);
    ASSERT_TRUE(WIFSTOPPED(status));

    std::unique_ptr<SqlConnection> other;
    std::string openError;
    try {
      other = std::make_unique<SqlConnection>(file.string());
    } catch (const SqlError& e) {
      openError = e.what();
    }
    if (k.readersBlocked) {
      EXPECT_NE(openError.find("the archive is being changed by another program"), std::string::npos) << openError;
    } else {
      ASSERT_TRUE(other) << openError;
      EXPECT_EQ(other->execute("select count(*) from FORUM_REPLY").rows[0][0].integer(), 150);
      EXPECT_NE(errorOf(*other, insertReply(300001, 1)).find("the archive is being changed by another program"),
                std::string::npos);
    }

    // Killed with its journal beside the file: a read-only reader sees the
    // file as it was; the next writer rolls it back for good.
    kill(writer, SIGKILL);
    jet::test::exitStatusOf(writer);
    ASSERT_TRUE(jet::test::journalLeft(file));
    EXPECT_EQ(dumpOf(file), before);
    {
      jet::Database readOnly(file.string(), jet::Database::Mode::ReadOnly);
      const jet::CheckReport report = jet::checkDatabase(readOnly);
      EXPECT_TRUE(report.errors.empty());
      // Only a complete journal is read around, and the check says so.
      EXPECT_EQ(!report.notes.empty() && report.notes[0].find("a commit was interrupted") != std::string::npos,
                k.readersBlocked);
    }
    SqlConnection writerAgain(file.string());
    EXPECT_EQ(errorOf(writerAgain, insertReply(300002, 1)), "");
    EXPECT_FALSE(jet::test::journalLeft(file));
    jet::test::expectSound(file);
  }
  jet::LockWait::setMilliseconds(jet::LockWait::kDefaultMilliseconds);
}

// A writer killed mid-commit that had the file open through a link: its
// journal lies beside the real file, where the file's other names find it.
TEST(Concurrency, AJournalIsFoundWhicheverNameTheFileIsOpenedBy) {
  const std::string change = insertReply(300000, 1);
  const uint64_t records = journalRecordsOf(change);
  ScratchDir dir;
  fs::create_directory(dir.path() / "real");
  fs::create_directory(dir.path() / "view");
  fs::path real = dir.copy(smallArchive(), "real/ostrel.mdb");
  fs::path view = dir.path() / "view/ostrel.mdb";
  fs::create_symlink("../real/ostrel.mdb", view);
  const std::string before = dumpOf(real);
  pid_t writer = inChild([&] {
    SqlConnection c(view.string());
    jet::PagerFault::arm(records + 2, jet::PagerFault::Action::ExitProcess);  // a page of the file written
    c.execute(change);
  });
  ASSERT_EQ(jet::test::exitStatusOf(writer), 77);
  EXPECT_TRUE(fs::exists(real.string() + "-journal"));
  EXPECT_FALSE(fs::exists(view.string() + "-journal"));
  EXPECT_EQ(dumpOf(real), before);  // read around the journal
  SqlConnection c(real.string());   // rolls it back
  EXPECT_FALSE(fs::exists(real.string() + "-journal"));
  EXPECT_EQ(dumpOf(view), before);
  jet::test::expectSound(real);
}

// Every phase of a commit failing: the statement fails with the cause, the
// file is as before, and the connection goes on working.
TEST(Concurrency, AFailedCommitFailsItsStatementAndLeavesTheFileAsItWas) {
  const std::string change = insertReply(300000, 1);
  const uint64_t records = journalRecordsOf(change);
  for (const jet::test::CommitFault& k : jet::test::commitFaults(records + 1)) {
    for (bool explicitTransaction : {false, true}) {
      SCOPED_TRACE(std::string(k.phase) + (explicitTransaction ? " in BEGIN … COMMIT" : ""));
      ScratchDir dir;
      fs::path file = dir.copy(smallArchive(), "ostrel.mdb");
      const std::string before = dumpOf(file);
      SqlConnection c(file.string());
      k.arm();
      std::string error;
      if (explicitTransaction) {
        c.execute("BEGIN");
        c.execute(change);
        error = errorOf(c, "COMMIT");
        if (!error.empty()) errorOf(c, "ROLLBACK");
      } else {
        error = errorOf(c, change);
      }
      jet::PagerFault::disarm();
      EXPECT_NE(error.find(k.cause), std::string::npos) << error;
      EXPECT_FALSE(fs::exists(file.string() + "-journal"));
      EXPECT_EQ(dumpOf(file), before);
      EXPECT_EQ(c.execute("select count(*) from FORUM_REPLY where REPLY_ID = 300000").rows[0][0].integer(), 0);
      EXPECT_EQ(errorOf(c, change), "");  // the connection still writes
      jet::test::expectSound(file);
    }
  }
}

// A compaction in another process puts a new file in place under a
// connection kept open, as the reader's window keeps its own: each of its
// statements reads the old file or the new one whole, those after the
// rename read the new one, and its writes land there.
TEST(Concurrency, AConnectionKeptOpenReadsAndWritesTheFileACompactionPutInPlace) {
  ScratchDir dir;
  fs::path file = dir.copy(smallArchive(), "ostrel.mdb");
  SqlConnection reader(file.string());
  reader.execute("delete from FORUM_REPLY where REPLY_ID % 2 = 0");
  const std::string count = "select count(*), sum(length(R_MESSAGE)) from FORUM_REPLY";
  const ResultSet before = reader.execute(count);
  const int64_t replies = before.rows[0][0].integer(), characters = before.rows[0][1].integer();

  pid_t compactor = inChild([&] { jet::compactInPlace(file.string(), jet::CompactOptions{false, true}); });
  int status = 0, looks = 0;
  for (bool done = false; !done;) {
    done = waitpid(compactor, &status, WNOHANG) != 0;
    const ResultSet r = reader.execute(count);
    EXPECT_EQ(r.rows[0][0].integer(), replies);
    EXPECT_EQ(r.rows[0][1].integer(), characters);
    ++looks;
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(reader.database().pager().replacements(), 1u) << "after " << looks << " statements";

  reader.execute(insertReply(300000, 1));
  EXPECT_EQ(SqlConnection(file.string()).execute(count).rows[0][0].integer(), replies + 1);
  EXPECT_EQ(SqlConnection(file.string() + ".bak").execute(count).rows[0][0].integer(), replies);
  jet::test::expectSound(file);
}

}  // namespace
}  // namespace sql
