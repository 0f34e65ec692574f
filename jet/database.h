// A Jet 4 database opened for reading: header, catalog, and tables whose
// definitions are read on first use (opening never reads table rows).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalog.h"
#include "header.h"
#include "pager.h"
#include "table.h"
#include "table_writer.h"

namespace jet {

class Database {
 public:
  enum class Mode { ReadWrite, ReadOnly };
  // Opens `path`; raises jet::Error naming the file and the fault.
  explicit Database(const std::string& path, Mode mode = Mode::ReadWrite);
  // Opens a file that has no catalog yet (only while creating one).
  struct Bootstrap {};
  Database(const std::string& path, Bootstrap);

  const std::string& path() const { return pager_.path(); }
  const Pager& pager() const { return pager_; }
  Pager& pager() { return pager_; }
  const Header& header() const { return header_; }
  const Catalog& catalog() const { return catalog_; }

  // Names of the user tables (local and linked, no system tables), in
  // catalog order.
  std::vector<std::string> userTableNames() const;

  // The local table named `name` (case-insensitive). Raises when it does
  // not exist or is a link. The Table lives as long as the Database.
  const Table& table(const std::string& name) const;
  // A local table by catalog entry (system tables included).
  const Table& table(const CatalogEntry& entry) const;

  // Writing. Every change runs in a transaction: the one begin() opened,
  // or one of its own that commits at once.
  void begin() { pager_.begin(); }
  void commit() { pager_.commit(); }
  void rollback() {
    insertHints_.clear();
    pager_.rollback();
  }
  bool inTransaction() const { return pager_.inTransaction(); }
  // Schema changes (schema.h) read the catalog again and forget dropped
  // tables (their Table objects stay alive for whoever still holds them).
  void reloadCatalog();
  void forgetTable(int32_t id);
  IndexNodeCache& indexCache() { return indexCache_; }
  const Table& bootstrapTable(uint32_t tdefPage, const std::string& name);

  // SQL savepoints: level n of the open transaction; level -1 is its start
  // (a SAVEPOINT that began the transaction).
  void savepointAt(size_t level);
  void rollbackToSavepoint(int level) {
    insertHints_.clear();  // a page they passed over may have room again
    if (level < 0) pager_.rollbackToStart();
    else pager_.rollbackTo(static_cast<size_t>(level));
  }
  void releaseSavepoint(int level) {
    if (level >= 0) pager_.release(static_cast<size_t>(level));
  }
  // `values` may change (an autonumber filled in); its memory is left to
  // the caller to use again for the next row.
  RowPointer insertRow(const Table& table, RowValues&& values);
  void deleteRow(const Table& table, RowPointer row);

 private:
  template <typename F>
  auto runChange(F&& change);
  void takeInOtherChanges();
  void takeInReplacedFile();

  Pager pager_;
  Header header_;
  Catalog catalog_;
  mutable std::map<int32_t, std::unique_ptr<Table>> tables_;
  std::vector<std::unique_ptr<Table>> dropped_;
  IndexNodeCache indexCache_;
  TableWriter::InsertHints insertHints_;
  TableWriter::Buffers writerBuffers_;
  uint64_t replacementsSeen_ = 0;
};

}  // namespace jet
