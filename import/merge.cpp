#include "merge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "archive/engine_error.h"
#include "archive/query.h"
#include "jet/checker.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/text_codec.h"
#include "sql/jet_module.h"

namespace import {

namespace {

void dropLink(archive::Connection& archive) {
  try {
    archive::Query q(&archive);
    q.SQL().SetText("drop table link");
    q.ExecSQL();
  } catch (...) {
    // No link to drop, or any other failure: the merge goes on.
  }
}

std::vector<std::string> columnsOf(archive::Connection& archive, const std::string& table) {
  archive::Query q(&archive);
  q.SQL().SetText("select * from " + sql::quoteIdentifier(table) + " where 1=0");
  q.Open();
  return q.columns();
}

// The table merged from the link: the archive connection opened again so
// that it sees the link, the columns paired, one transaction.
void mergeLinked(archive::Connection& archive, const std::string& table, const std::string& key) {
  archive.Close();
  archive.Open();

  // Pair the package's columns with the archive's by name.
  std::vector<std::string> ours = columnsOf(archive, table), theirs = columnsOf(archive, "link");
  auto find = [](const std::vector<std::string>& in, const std::string& name) {
    return std::find_if(in.begin(), in.end(), [&](const std::string& c) { return jet::equalsIgnoreCase(c, name); });
  };
  // Without its key the delete could match nothing of the package's, or
  // (the name binding to the archive's own column) every archive row.
  if (find(theirs, key) == theirs.end())
    throw archive::EngineError("the package's table " + table + " has no key column " + key +
                               ": the archive's table is left as it was");
  std::string target, source;
  for (const std::string& column : theirs) {
    auto match = find(ours, column);
    if (match == ours.end())
      throw archive::EngineError("the package's table " + table + " has a column " + column + " that the archive's lacks");
    target += (target.empty() ? "" : ",") + sql::quoteIdentifier(*match);
    source += (source.empty() ? "" : ",") + sql::quoteIdentifier(column);
  }
  const std::string quotedTable = sql::quoteIdentifier(table), quotedKey = sql::quoteIdentifier(key);

  archive::Query q(&archive);
  archive.BeginTrans();
  try {
    q.SQL().Clear();
    // The key named through the link: it can only be the package's.
    q.SQL().Add("delete from " + quotedTable + " where " + quotedKey);
    q.SQL().Add("in (select link." + quotedKey + " from link)");
    q.ExecSQL();
    q.SQL().Clear();
    q.SQL().Add("insert into " + quotedTable + " (" + target + ")");
    q.SQL().Add(" select " + source + " from link");
    q.ExecSQL();
    archive.CommitTrans();
  } catch (...) {
    try {
      archive.RollbackTrans();
    } catch (...) {
      // The first failure is the one to report; a rollback that cannot run
      // leaves the journal for the next open.
    }
    throw;
  }
  dropLink(archive);
}

}  // namespace

void mergeTable(archive::Connection& archive, const std::string& archiveConnectionText, const std::string& table,
                const std::string& key, const std::string& databasePath) {
  dropLink(archive);
  archive::CreateLink(archiveConnectionText, "link", databasePath, table);
  try {
    mergeLinked(archive, table, key);
  } catch (...) {
    // The link names a file that goes with this merge: left behind, every
    // connection opened on the archive afterwards would fail on it.
    archive::ForgetLink(archiveConnectionText, "link");
    throw;
  }
}

void checkPackageDatabase(const std::string& databasePath) {
  std::string fault;
  try {
    jet::Database db(databasePath, jet::Database::Mode::ReadOnly);
    jet::CheckReport report = jet::checkDatabase(db);
    if (!report.clean()) fault = report.errors.front();
  } catch (const jet::Error& e) {
    fault = e.what();
  }
  if (!fault.empty()) throw archive::EngineError("the package's database is damaged: " + fault);
}

namespace {

// The package's database, held open from its check to its last table, so
// that the tables merged are the ones checked even when another import
// unpacks a new file under the same name meanwhile. Reading goes through
// /proc/self/fd, which names this open file whatever its path names now.
class HeldDatabase {
 public:
  explicit HeldDatabase(const HeldFile& file) : path_(file.path()), readPath_(file.path()) {
    const std::string viaFd = "/proc/self/fd/" + std::to_string(file.fd());
    struct stat held {}, seen {};
    if (::fstat(file.fd(), &held) == 0 && ::stat(viaFd.c_str(), &seen) == 0 && held.st_dev == seen.st_dev &&
        held.st_ino == seen.st_ino)
      readPath_ = viaFd;
    else
      throw archive::EngineError(path_ + ": cannot be read through the handle that holds it (is /proc mounted?)");
  }
  HeldDatabase(const HeldDatabase&) = delete;
  HeldDatabase& operator=(const HeldDatabase&) = delete;

  const std::string& readPath() const { return readPath_; }

  // Runs `step`; a failure's message names the file by its path.
  template <typename F>
  void run(F&& step) const {
    try {
      step();
    } catch (const std::exception& e) {
      std::string message = e.what();
      if (readPath_ != path_)
        for (size_t at = message.find(readPath_); at != std::string::npos; at = message.find(readPath_, at + path_.size()))
          message.replace(at, readPath_.size(), path_);
      throw archive::EngineError(message);
    }
  }

 private:
  std::string path_, readPath_;
};

}  // namespace

void mergePackage(archive::Connection& archive, const std::string& archiveConnectionText,
                  const std::string& databasePath, const std::function<void(int)>& progress) {
  const int fd = ::open(databasePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw archive::EngineError(databasePath + ": cannot open: " + std::strerror(errno));
  mergePackage(archive, archiveConnectionText, HeldFile(fd, databasePath), progress);
}

void mergePackage(archive::Connection& archive, const std::string& archiveConnectionText, const HeldFile& database,
                  const std::function<void(int)>& progress) {
  HeldDatabase held(database);
  held.run([&] { checkPackageDatabase(held.readPath()); });
  progress(20);
  for (const MergeStep& step : kMergePlan) {
    held.run([&] { mergeTable(archive, archiveConnectionText, step.table, step.key, held.readPath()); });
    progress(step.progressAfter);
  }
}

}  // namespace import
