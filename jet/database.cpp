#include "database.h"

#include "error.h"

namespace jet {

Database::Database(const std::string& path, Mode mode) : pager_(path, mode == Mode::ReadOnly) {
  {
    Pager::ReadScope scope(pager_);
    header_ = readHeader(pager_);
    catalog_ = readCatalog(pager_);
  }
  pager_.setFlushHook([this] { indexCache_.flush(pager_); });
  pager_.setChangeHook([this] { takeInOtherChanges(); });
}

// Another connection committed: its new tables and dropped ones show in
// the catalog; a table object whose definition page now names another
// table (or none) is let go of (whoever holds it keeps a valid object).
void Database::takeInOtherChanges() {
  insertHints_.clear();  // what another connection changed, they do not know
  header_ = readHeader(pager_);
  catalog_ = readCatalog(pager_);
  if (replacementsSeen_ != pager_.replacements()) {
    replacementsSeen_ = pager_.replacements();
    takeInReplacedFile();
    return;
  }
  std::vector<int32_t> gone;
  for (const auto& [id, table] : tables_) {
    const CatalogEntry* e = catalog_.find(table->name());
    if (!e || e->id != id || e->kind != CatalogEntry::Kind::Table) gone.push_back(id);
  }
  for (int32_t id : gone) forgetTable(id);
}

// Another file took this one's name (a compaction): each table object held
// takes its table's pages in the new file, so that whoever holds it (a SQL
// connection's tables) reads the new file; a table that is gone, or other
// there, is let go of.
void Database::takeInReplacedFile() {
  indexCache_.clear();
  insertHints_.clear();
  std::map<int32_t, std::unique_ptr<Table>> kept;
  for (auto& [id, table] : tables_) {
    const CatalogEntry* e = catalog_.find(table->name());
    if (e && e->kind == CatalogEntry::Kind::Table && e->id > 0 && pager_.contains(static_cast<uint32_t>(e->id)) &&
        !kept.count(e->id)) {
      try {
        if (table->relocate(readTableDef(pager_, static_cast<uint32_t>(e->id), e->name))) {
          kept.emplace(e->id, std::move(table));
          continue;
        }
      } catch (const Error&) {
        // an unreadable definition: the table is let go of, and reading it again says why
      }
    }
    dropped_.push_back(std::move(table));
  }
  tables_ = std::move(kept);
}

Database::Database(const std::string& path, Bootstrap) : pager_(path), header_(readHeader(pager_)) {
  pager_.setFlushHook([this] { indexCache_.flush(pager_); });
}

void Database::reloadCatalog() {
  insertHints_.clear();  // a dropped table's pages may serve another from now on
  catalog_ = readCatalog(pager_);
}

void Database::forgetTable(int32_t id) {
  auto it = tables_.find(id);
  if (it == tables_.end()) return;
  dropped_.push_back(std::move(it->second));
  tables_.erase(it);
}

const Table& Database::bootstrapTable(uint32_t tdefPage, const std::string& name) {
  auto it = tables_.find(static_cast<int32_t>(tdefPage));
  if (it != tables_.end()) return *it->second;
  auto t = std::make_unique<Table>(pager_, readTableDef(pager_, tdefPage, name));
  return *tables_.emplace(static_cast<int32_t>(tdefPage), std::move(t)).first->second;
}

std::vector<std::string> Database::userTableNames() const {
  std::vector<std::string> out;
  for (const CatalogEntry& e : catalog_.entries)
    if (!e.isSystem()) out.push_back(e.name);
  return out;
}

const Table& Database::table(const std::string& name) const {
  const CatalogEntry* e = catalog_.find(name);
  if (!e) failFile(path(), "table '" + name + "' does not exist");
  if (e->kind != CatalogEntry::Kind::Table)
    failFile(path(), "table '" + name + "' is a link to '" + e->linkTable + "' in " + e->linkDatabase +
                         ", not a local table");
  return table(*e);
}

const Table& Database::table(const CatalogEntry& e) const {
  auto it = tables_.find(e.id);
  if (it != tables_.end()) return *it->second;
  if (e.id <= 0 || !pager_.contains(static_cast<uint32_t>(e.id)))
    failFile(path(), "table '" + e.name + "' names definition page " + std::to_string(e.id) +
                         ", which is not in the file");
  auto t = std::make_unique<Table>(pager_, readTableDef(pager_, static_cast<uint32_t>(e.id), e.name));
  return *tables_.emplace(e.id, std::move(t)).first->second;
}

template <typename F>
auto Database::runChange(F&& change) {
  if (pager_.inTransaction()) return change();
  pager_.begin();
  try {
    auto result = change();
    pager_.commit();
    return result;
  } catch (...) {
    rollback();
    throw;
  }
}

void Database::savepointAt(size_t level) {
  if (!pager_.inTransaction()) return;
  while (pager_.savepointCount() <= level) pager_.savepoint();
}

RowPointer Database::insertRow(const Table& table, RowValues&& values) {
  return runChange([&] {
    indexCache_.trim(pager_);
    return TableWriter(pager_, table, header_.sortOrder, indexCache_, insertHints_, writerBuffers_).insert(values);
  });
}

void Database::deleteRow(const Table& table, RowPointer row) {
  runChange([&] {
    indexCache_.trim(pager_);
    TableWriter(pager_, table, header_.sortOrder, indexCache_, insertHints_, writerBuffers_).remove(row);
    return 0;
  });
}

}  // namespace jet
