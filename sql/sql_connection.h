// A SQLite connection over one Jet file: every user table of the file, every
// linked table stored in it and every link attached to it at run time (the
// process-wide LinkRegistry) is a virtual table of the module "jet" under
// its own name. LIKE and the JETTEXT collation follow Jet: letters compare
// without regard to case in every alphabet.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jet/database.h"
#include "result_rows.h"
#include "sql_value.h"

namespace sql {

// Raised for every failure; the message is SQLite's or the Jet engine's.
class SqlError : public std::runtime_error {
 public:
  explicit SqlError(const std::string& m) : std::runtime_error(m) {}
};

struct ResultSet {
  std::vector<std::string> columns;
  ResultRows rows;
  int64_t changes = 0;  // rows changed by a statement that returns none
  bool returnsRows = false;
};

// The text encoding of a connection's database: text is fetched in it, so
// SQLite converts nothing.
enum class TextEncoding { Utf8, Utf16le };

// Runs one statement on any SQLite connection and fetches all its rows.
ResultSet runStatement(sqlite3* db, const std::string& statement, TextEncoding encoding = TextEncoding::Utf8);

// What a script's statements hand out as they run (SqlConnection::run).
class StatementSink {
 public:
  virtual ~StatementSink() = default;
  // Before a statement that returns rows fetches its first.
  virtual void columns(const std::vector<std::string>& names) = 0;
  // One row, read straight from the statement (sqlite3_column_*).
  virtual void row(sqlite3_stmt* statement, int columnCount) = 0;
  // After each statement; `changes` only for one that changed rows.
  virtual void done(bool returnedRows, std::optional<int64_t> changes) = 0;
};

class SqlConnection {
 public:
  // Opens `path` (raising SqlError with the engine's message) and declares
  // its tables. A read-only connection refuses every change.
  explicit SqlConnection(const std::string& path, jet::Database::Mode mode = jet::Database::Mode::ReadWrite);
  ~SqlConnection();
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;

  // Runs one statement and fetches all its rows.
  ResultSet execute(const std::string& statement);

  // Runs the statements of `script` in order, each reading one committed
  // state, handing rows out as they are fetched. Stops at the first that
  // fails (raising SqlError); SQLite undoes what that statement did, and a
  // transaction begun in the script stays open for the caller to end.
  void run(const std::string& script, StatementSink& sink);
  // Whether every statement of `script` only reads (a statement that cannot
  // be prepared yet counts as one that writes).
  bool onlyReads(const std::string& script);

  // Attaches table `remoteTable` of `databaseFile` to this archive as
  // `name`: visible here at once and in every connection opened on the
  // archive afterwards; nothing is written to the file.
  void attachLink(const std::string& name, const std::string& databaseFile, const std::string& remoteTable);

  sqlite3* handle() const { return db_; }
  const jet::Database& database() const { return *database_; }
  jet::Database& database() { return *database_; }
  // The real path of the archive (links are keyed by it).
  const std::string& realPath() const { return realPath_; }

  // Rows the virtual tables have read (loaded from pages) so far.
  uint64_t rowsRead() const { return rowsRead_; }
  void countRowRead() { ++rowsRead_; }

  // Used by the module.
  void noteFailure(const std::string& why) { failure_ = why; }
  jet::Database& linkedDatabase(const std::string& file);
  void forgetLink(const std::string& name);
  // The same for the archive at `path`, with no connection open (one
  // whose link's file is gone could not open).
  static void forgetLinkOf(const std::string& path, const std::string& name);

 private:
  static int authorize(void* self, int action, const char* a, const char* b, const char*, const char*);
  std::string resolveLinkPath(const std::string& file) const;
  void declare(const std::string& ddl);

  std::unique_ptr<jet::Database> database_;
  std::string realPath_;
  std::map<std::string, std::unique_ptr<jet::Database>> linked_;
  sqlite3* db_ = nullptr;
  uint64_t rowsRead_ = 0;
  // Why the statement being run failed, where SQLite's message cannot say:
  // the authorizer refused it, or the engine failed in a callback whose
  // message SQLite drops (a savepoint's).
  std::string failure_;
};

}  // namespace sql
