/*
 * Holds one SQL engine handle while open and turns engine failures into EngineError. Open takes
 * the Data Source from the parsed connection text; transactions and link attachment run on that
 * handle. Queries registered through attach are told when the connection is destroyed.
 */
#include "connection.h"

#include "connection_string.h"
#include "engine_error.h"
#include "query.h"

namespace archive {

Connection::~Connection() {
  // Queries only drop their pointer; the rows they fetched stay with them.
  for (Query* q : queries_) q->connectionGone();
}

void Connection::SetConnectionString(const std::string& text) {
  // A new text applies only on the next Open, so an open handle is dropped first.
  if (Connected()) Close();
  connectionString_ = text;
}

void Connection::Open() {
  if (Connected()) return;
  ConnectionSettings settings = parseConnectionString(connectionString_);
  if (settings.dataSource.empty()) throw EngineError("the connection text names no Data Source");
  try {
    engine_ = std::make_unique<sql::SqlConnection>(settings.dataSource);
  } catch (const std::exception& e) {
    throw EngineError(e.what());
  }
}

void Connection::Close() { engine_.reset(); }

sql::SqlConnection& Connection::engine() {
  if (!engine_) throw EngineError("the connection to the archive is closed");
  return *engine_;
}

void Connection::run(const char* statement) {
  try {
    engine().execute(statement);
  } catch (const EngineError&) {
    throw;
  } catch (const std::exception& e) {
    throw EngineError(e.what());
  }
}

void Connection::BeginTrans() { run("BEGIN"); }
void Connection::CommitTrans() { run("COMMIT"); }
void Connection::RollbackTrans() { run("ROLLBACK"); }

void CreateLink(const std::string& connectionText, const std::string& linkName, const std::string& sourceFile,
                const std::string& remoteTable) {
  // A separate handle, closed when second leaves scope; Open's errors propagate to the caller.
  Connection second;
  second.SetConnectionString(connectionText);
  second.Open();
  try {
    second.engine().attachLink(linkName, sourceFile, remoteTable);
  } catch (const EngineError&) {
    throw;
  } catch (const std::exception& e) {
    throw EngineError(e.what());
  }
}

void ForgetLink(const std::string& connectionText, const std::string& linkName) {
  // Needs only the Data Source from the text, so no connection has to be open.
  sql::SqlConnection::forgetLinkOf(parseConnectionString(connectionText).dataSource, linkName);
}

}  // namespace archive
