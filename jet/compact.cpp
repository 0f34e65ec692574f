#include "compact.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "catalog.h"
#include "checker.h"
#include "data_page.h"
#include "error.h"
#include "header.h"
#include "index_key.h"
#include "index_writer.h"
#include "page_alloc.h"
#include "partial_file.h"
#include "schema.h"
#include "text_codec.h"
#include "usage_map.h"

namespace jet {

namespace {

constexpr int64_t kLocalTable = 1;  // MSysObjects.Type of a table with pages
constexpr size_t kCountsStart = 63;  // per real index: u32, distinct keys, u32
constexpr size_t kCountsEntry = 12;
constexpr size_t kColumnBlock = 25;
constexpr size_t kRealIndexBlock = 52;
constexpr size_t kLogicalIndexBlock = 28;
constexpr size_t kLongValueMapEntry = 10;
constexpr SortOrder kGeneral{1033, 0};

// Columns that name objects by their MSysObjects Id.
struct IdColumn {
  const char* table;
  const char* column;
};
constexpr IdColumn kObjectIdColumns[] = {
    {"MSysObjects", "Id"},
    {"MSysObjects", "ParentId"},
    {"MSysACEs", "ObjectId"},
    {"MSysQueries", "ObjectId"},
    {"MSysNavPaneGroupToObjects", "ObjectID"},
    {"MSysNavPaneGroups", "ObjectID"},
    {"MSysNavPaneObjectIDs", "Id"},
};

struct TableToCopy {
  std::string name;
  uint32_t oldPage = 0, newPage = 0;
};

// Writes into a definition's logical bytes, refusing offsets past them (a
// definition whose blocks lie beyond the length it records is damaged).
class DefinitionBytes {
 public:
  DefinitionBytes(std::vector<uint8_t>& bytes, const std::string& file, uint32_t page, const std::string& table)
      : b_(bytes), file_(file), page_(page), table_(table) {}
  uint8_t* at(size_t offset, size_t length) {
    if (offset > b_.size() || length > b_.size() - offset)
      failPage(file_, page_, "table definition of '" + table_ + "' ends before byte " + std::to_string(offset + length) +
                                 " of its blocks; the file is damaged and cannot be compacted");
    return b_.data() + offset;
  }
  uint32_t u32(size_t offset) { return le32(at(offset, 4)); }
  void put(size_t offset, uint32_t v) { put32(at(offset, 4), v); }
  void put(size_t offset, RowPointer p) { p.toLe(at(offset, 4)); }

 private:
  std::vector<uint8_t>& b_;
  const std::string& file_;
  uint32_t page_;
  const std::string& table_;
};

// What a recovery keeps of what it lost, table by table.
class Losses {
 public:
  explicit Losses(RecoverReport& report) : report_(report) {}
  RecoverReport::TableReport& of(const std::string& table) {
    for (RecoverReport::TableReport& t : report_.tables)
      if (t.name == table) return t;
    RecoverReport::TableReport t;
    t.name = table;
    report_.tables.push_back(std::move(t));
    return report_.tables.back();
  }
  void reason(const std::string& table, const std::string& why) {
    std::vector<std::string>& reasons = of(table).reasons;
    if (reasons.size() < kReasons && std::find(reasons.begin(), reasons.end(), why) == reasons.end()) reasons.push_back(why);
  }

 private:
  static constexpr size_t kReasons = 5;
  RecoverReport& report_;
};

class Compaction {
 public:
  // With `losses`, a recovery: what cannot be read is left out and told
  // (see compact.h), where a compaction refuses.
  Compaction(const Pager& source, Database& target, const CompactOptions& options, Losses* losses = nullptr)
      : source_(source), target_(target), options_(options), file_(source.path()), losses_(losses) {}

  void run() {
    listTables();
    if (losses_) dropUnreadableTables();
    target_.begin();
    for (TableToCopy& t : tables_) {
      t.newPage = allocatePage(target_.pager());
      newIds_.emplace(t.oldPage, t.newPage);
    }
    if (tables_.front().newPage != kMSysObjectsPage)
      failFile(target_.path(), "the catalog did not land on page 2");
    refuseIdCollisions();
    for (const TableToCopy& t : tables_) writeDefinition(t);
    target_.commit();
    // A table at a time: what a table's indexes hold back is merged at its commit.
    for (const TableToCopy& t : tables_) {
      target_.begin();
      copyRows(t);
      target_.commit();
    }
  }

 private:
  [[noreturn]] static void refuse(const std::string& why) { throw Error(why); }

  // Each row of `table`. A recovery reads what it can: the pages of the
  // table's map and the table's data pages that the map leaves out,
  // skipping a page that is not the table's and a row that cannot be read,
  // each told.
  template <typename F>
  void forEachRow(const Table& table, F&& each) {
    if (!losses_) {
      RowCursor c = table.scan();
      while (c.next()) each(c);
      return;
    }
    const Pager& pager = source_;
    const std::string& name = table.name();
    const uint32_t owner = table.def().tdefPage;
    std::vector<uint32_t> pages;
    try {
      pages = table.dataPages();
    } catch (const Error& e) {
      losses_->reason(name, "its page map cannot be read (" + messageWithoutFile(e, file_) + "): its pages were looked for");
    }
    // And the table's data pages in use that its map leaves out: their rows
    // are the table's too (the checker calls them unlisted).
    std::sort(pages.begin(), pages.end());
    const size_t listed = pages.size();
    for (uint32_t n : dataPagesOf(owner))
      if (!std::binary_search(pages.begin(), pages.begin() + static_cast<long>(listed), n)) pages.push_back(n);
    RecoverReport::TableReport& report = losses_->of(name);
    for (uint32_t n : pages) {
      const uint8_t* p = pager.contains(n) ? pager.page(n) : nullptr;
      if (!p || p[0] != kPageData || DataPageView{p, n}.owner() != owner || 14 + 2 * size_t{DataPageView{p, n}.rowCount()} > kPageSize) {
        report.pagesSkipped.push_back(n);
        losses_->reason(name, "a page its map lists is not one of its data pages");
        continue;
      }
      const DataPageView view{p, n};
      for (unsigned i = 0; i < view.rowCount(); ++i) {
        try {
          if (view.slot(i, file_).deleted()) continue;
          RowCursor c(table);
          if (!c.moveTo(RowPointer{n, static_cast<uint8_t>(i)})) continue;
          each(c);
        } catch (const Error& e) {
          ++report.rowsLost;
          losses_->reason(name, "a row cannot be read: " + messageWithoutFile(e, file_));
        }
      }
    }
  }

  // The source's data pages in use (the global map, when it can be read,
  // tells which are free) whose owner is `owner`: found in one pass over
  // the file for every table.
  const std::vector<uint32_t>& dataPagesOf(uint32_t owner) {
    if (!dataPagesByOwner_) {
      dataPagesByOwner_.emplace();
      std::unordered_set<uint32_t> free;
      try {
        for (uint32_t p : readGlobalMap(source_).pages) free.insert(p);
      } catch (const Error&) {
      }
      for (uint32_t n = 3; n < source_.pageCount(); ++n) {
        const uint8_t* p = source_.page(n);
        if (p[0] == kPageData && !free.count(n)) (*dataPagesByOwner_)[DataPageView{p, n}.owner()].push_back(n);
      }
    }
    static const std::vector<uint32_t> none;
    auto it = dataPagesByOwner_->find(owner);
    return it == dataPagesByOwner_->end() ? none : it->second;
  }

  // A recovery leaves out the tables whose definitions cannot be read, and
  // the catalog's and permissions' rows that name them.
  void dropUnreadableTables() {
    std::vector<TableToCopy> readable;
    for (const TableToCopy& t : tables_) {
      try {
        readTableDefBytes(source_, t.oldPage, t.name);
        readTableDef(source_, t.oldPage, t.name);
        readable.push_back(t);
      } catch (const Error& e) {
        losses_->of(t.name).definitionLost = true;
        losses_->reason(t.name, "its definition cannot be read: " + messageWithoutFile(e, file_));
        lostIds_.insert(t.oldPage);
      }
    }
    tables_ = std::move(readable);
  }

  // Every table the catalog lists (its Type 1 rows, under whatever
  // parent), MSysObjects first, then by their old pages; other objects'
  // Ids for refuseIdCollisions.
  void listTables() {
    const Pager& pager = source_;
    Table objects(pager, readTableDef(pager, kMSysObjectsPage, "MSysObjects"));
    const TableDef& def = objects.def();
    const Column* id = def.columnByName("Id");
    const Column* type = def.columnByName("Type");
    const Column* name = def.columnByName("Name");
    if (!id || !type || !name) refuse("MSysObjects lacks its Id, Type or Name column");
    std::unordered_set<uint32_t> pages;
    forEachRow(objects, [&](const RowCursor& c) {
      try {
        listObject(c, *id, *type, *name, pages);
      } catch (const Error& e) {
        if (!losses_) throw;
        ++losses_->of("MSysObjects").rowsLost;
        losses_->reason("MSysObjects", messageWithoutFile(e, file_));
      }
    });
    std::sort(tables_.begin(), tables_.end(), [](const TableToCopy& a, const TableToCopy& b) {
      const bool aCatalog = a.oldPage == kMSysObjectsPage, bCatalog = b.oldPage == kMSysObjectsPage;
      return aCatalog != bCatalog ? aCatalog : a.oldPage < b.oldPage;
    });
    if (tables_.empty() || tables_.front().oldPage != kMSysObjectsPage)
      refuse("the catalog does not list MSysObjects on page 2");
    if (losses_)
      for (const TableToCopy& t : tables_) losses_->of(t.name);  // every table has its line, in this order
  }

  void listObject(const RowCursor& c, const Column& id, const Column& type, const Column& name,
                  std::unordered_set<uint32_t>& pages) {
    const Pager& pager = source_;
    {
      const Value idValue = c.value(id), typeValue = c.value(type);
      const int64_t* n = std::get_if<int64_t>(&idValue);
      std::string objectName;
      c.appendText(name, objectName);
      if (!n) refuse("the catalog lists '" + objectName + "' without an Id");
      const int64_t* kind = std::get_if<int64_t>(&typeValue);
      if (!kind || *kind != kLocalTable) {
        otherIds_.emplace_back(*n, objectName);
        return;
      }
      if (*n <= 0 || !pager.contains(static_cast<uint32_t>(*n)))
        refuse("table '" + objectName + "' names definition page " + std::to_string(*n) + ", which is not in the file");
      if (!pages.insert(static_cast<uint32_t>(*n)).second)
        refuse("two tables of the catalog name definition page " + std::to_string(*n));
      if (objectName.empty()) refuse("the catalog lists a table without a name");
      tables_.push_back(TableToCopy{objectName, static_cast<uint32_t>(*n), 0});
    }
  }

  // Objects without pages keep their Ids: none may be a table's new one.
  void refuseIdCollisions() const {
    std::unordered_set<int64_t> newPages;
    for (const TableToCopy& t : tables_) newPages.insert(t.newPage);
    for (const auto& [id, name] : otherIds_)
      if (newPages.count(id))
        refuse("object '" + name + "' has Id " + std::to_string(id) +
               ", which a table's definition page would take in the compacted file");
  }

  uint32_t newPageOf(uint32_t oldPage, const std::string& table) const {
    auto it = newIds_.find(oldPage);
    if (it == newIds_.end() && losses_) {
      losses_->reason(table, "a foreign key names a table that was lost: it names none now");
      return 0;
    }
    if (it == newIds_.end())
      refuse("a foreign key of table '" + table + "' names definition page " + std::to_string(oldPage) +
             ", which no table of the catalog has");
    return static_cast<uint32_t>(it->second);
  }

  // The old definition's bytes with new pages in them (see compact.h).
  void writeDefinition(const TableToCopy& t) {
    const Pager& pager = source_;
    std::vector<uint8_t> bytes = readTableDefBytes(pager, t.oldPage, t.name);
    const TableDef def = readTableDef(pager, t.oldPage, t.name);
    const DefinitionPages pages =
        allocateDefinitionPages(target_.pager(), t.newPage, def.realIndexes.size(), def.longValueMapCount);
    DefinitionBytes b(bytes, file_, t.oldPage, t.name);
    b.put(16, 0u);  // rows: counted by the inserts
    b.put(55, pages.ownedMap);
    b.put(59, pages.freeMap);
    for (size_t i = 0; i < def.realIndexes.size(); ++i) {
      b.put(kCountsStart + kCountsEntry * i + 4, 0u);  // distinct keys: likewise
      const size_t block = def.realIndexOffset + kRealIndexBlock * i;
      b.put(block + 34, pages.indexMaps[i]);
      b.put(block + 38, pages.roots[i]);
    }
    for (size_t i = 0; i < def.logicalIndexes.size(); ++i) {
      const size_t other = def.logicalIndexOffset + kLogicalIndexBlock * i + 17;  // a foreign key's other table
      if (const uint32_t page = b.u32(other); page != 0) b.put(other, newPageOf(page, t.name));
    }
    for (size_t i = 0; i < def.longValueMapCount; ++i) {
      const size_t entry = def.longValueMapsOffset + kLongValueMapEntry * i;
      b.put(entry + 2, pages.longValueMaps[i].first);
      b.put(entry + 6, pages.longValueMaps[i].second);
    }
    if (options_.generalSortOrder) {
      const size_t columns = kCountsStart + kCountsEntry * def.realIndexes.size();
      for (size_t i = 0; i < def.columns.size(); ++i) {
        const Column& c = def.columns[i];
        if (c.type != ColumnType::Text && c.type != ColumnType::Memo) continue;
        if (c.sortOrder.lcid == 0) continue;  // the database's order, which the header gives
        uint8_t* order = b.at(columns + kColumnBlock * i + 11, 4);
        put16(order, kGeneral.lcid);
        order[2] = 0;
        order[3] = kGeneral.version;
      }
    }
    writeDefinitionChain(target_.pager(), t.newPage, bytes);
  }

  // A recovery's copy of a table's rows, in the order they are found: a
  // value that cannot be read is null, a row that names a lost table (in
  // the catalog or the permissions) or that the new indexes refuse is
  // left out, each told.
  template <typename Insert>
  void recoverRows(const Table& source, const std::vector<size_t>& idColumns, RowValues& values, Insert&& insert) {
    const TableDef& def = source.def();
    const std::string& name = def.name;
    RecoverReport::TableReport& report = losses_->of(name);
    std::optional<size_t> catalogType, catalogId;
    if (def.tdefPage == kMSysObjectsPage) {
      const Column* type = def.columnByName("Type");
      const Column* id = def.columnByName("Id");
      if (type && id) {
        catalogType = static_cast<size_t>(type - def.columns.data());
        catalogId = static_cast<size_t>(id - def.columns.data());
      }
    }
    forEachRow(source, [&](const RowCursor& c) {
      for (size_t i = 0; i < def.columns.size(); ++i) {
        try {
          c.storedValue(def.columns[i], values[i]);
        } catch (const Error& e) {
          values[i] = Value{};
          ++report.valuesLost;
          losses_->reason(name, "a value of column '" + def.columns[i].name + "' cannot be read (" + messageWithoutFile(e, file_) +
                                    "): the row keeps its other columns");
        }
      }
      if (catalogType && catalogId) {
        // A table the catalog names but the recovery does not have (its
        // row refused when the tables were listed): its row goes, and with
        // it the permission rows that name it.
        const int64_t* type = std::get_if<int64_t>(&values[*catalogType]);
        const int64_t* id = std::get_if<int64_t>(&values[*catalogId]);
        if (type && *type == kLocalTable && id && !newIds_.count(*id)) {
          lostIds_.insert(*id);
          return;
        }
      }
      for (size_t i : idColumns) {
        const int64_t* id = std::get_if<int64_t>(&values[i]);
        if (id && lostIds_.count(*id)) return;  // a lost table's catalog or permission row
      }
      try {
        insert(c);
      } catch (const Error& e) {
        ++report.rowsLost;
        losses_->reason(name, "a row was refused: " + messageWithoutFile(e, target_.path()));
      }
    });
  }

  // Which of the table's columns (by tdef position) name objects by Id.
  std::vector<size_t> objectIdColumns(const TableDef& def) const {
    std::vector<size_t> out;
    for (const IdColumn& ic : kObjectIdColumns) {
      if (!equalsIgnoreCase(def.name, ic.table)) continue;
      if (const Column* c = def.columnByName(ic.column)) out.push_back(static_cast<size_t>(c - def.columns.data()));
    }
    return out;
  }

  void remapId(Value& v) const {
    if (int64_t* n = std::get_if<int64_t>(&v))
      if (auto it = newIds_.find(*n); it != newIds_.end()) *n = it->second;
  }

  void copyRows(const TableToCopy& t) {
    const Pager& pager = source_;
    const Table source(pager, readTableDef(pager, t.oldPage, t.name));
    const Table& target = target_.bootstrapTable(t.newPage, t.name);
    if (const std::string& why = target.changeRefusal(target_.header().sortOrder); !why.empty())
      refuse(why + "; compacted in the General sort order, its indexes are keyed anew");
    const TableDef& def = source.def();
    const std::vector<size_t> idColumns = objectIdColumns(def);
    RowValues values(def.columns.size());  // its memory serves every row
    size_t copied = 0;
    const auto insert = [&](const RowCursor&) {
      for (size_t i : idColumns) remapId(values[i]);
      target_.insertRow(target, std::move(values));
      ++copied;
    };
    const auto copy = [&](const RowCursor& c) {
      for (size_t i = 0; i < def.columns.size(); ++i) c.storedValue(def.columns[i], values[i]);
      insert(c);
    };

    if (losses_) {
      recoverRows(source, idColumns, values, insert);
      losses_->of(t.name).rowsCopied = copied;
      return;
    }
    RowCursor c = source.scan();
    if (const LogicalIndex* pk = def.primaryKey()) {
      // By key in the new file (its Ids are new), then by place.
      const TableDef& keyDef = target.def();
      const RealIndex& ix = keyDef.realIndexes[pk->realIndex];
      std::vector<size_t> keyColumns;
      for (const IndexColumn& ic : ix.columns)
        keyColumns.push_back(static_cast<size_t>(def.columnByNumber(ic.columnNumber) - def.columns.data()));
      std::vector<std::pair<std::string, RowPointer>> order;
      // The count is a hint (Access leaves some off), bounded by what the pages can hold.
      order.reserve(std::min<size_t>(def.rowCount, source.dataPages().size() * kMaxRowsPerPage));
      std::vector<Value> key(keyColumns.size());
      while (c.next()) {
        for (size_t k = 0; k < keyColumns.size(); ++k) {
          c.storedValue(def.columns[keyColumns[k]], key[k]);
          if (std::find(idColumns.begin(), idColumns.end(), keyColumns[k]) != idColumns.end()) remapId(key[k]);
        }
        order.emplace_back(encodeKey(keyDef, ix, key), c.position());
      }
      std::sort(order.begin(), order.end());
      for (const auto& [ignored, row] : order) {
        if (!c.moveTo(row)) failPage(file_, row.page, "row " + std::to_string(row.row) + " of '" + t.name + "' went away");
        copy(c);
      }
    } else {
      while (c.next()) copy(c);
    }
    if (target.def().rowCount != copied)
      failFile(target_.path(), "table '" + t.name + "' holds " + std::to_string(target.def().rowCount) + " rows after " +
                                   std::to_string(copied) + " were copied");
  }

  const Pager& source_;
  Database& target_;
  const CompactOptions& options_;
  const std::string& file_;
  std::vector<TableToCopy> tables_;
  std::vector<std::pair<int64_t, std::string>> otherIds_;
  std::unordered_map<int64_t, int64_t> newIds_;  // a table's old definition page (its Id) -> its new one
  Losses* losses_ = nullptr;
  std::unordered_set<int64_t> lostIds_;  // tables a recovery lost
  std::optional<std::unordered_map<uint32_t, std::vector<uint32_t>>> dataPagesByOwner_;
};

// Page 0 naming General (legacy) as the database's sort order.
void setGeneralSortOrder(std::vector<uint8_t>& header) {
  const uint8_t* mask = headerMask();  // the field lies in the masked bytes 0x18..0x97
  const uint8_t order[4] = {static_cast<uint8_t>(kGeneral.lcid), static_cast<uint8_t>(kGeneral.lcid >> 8), 0,
                            kGeneral.version};
  for (size_t i = 0; i < 4; ++i) header[0x6E + i] = order[i] ^ mask[0x6E + i - 0x18];
}

// The compacted copy must pass the checker before anything takes it for
// the database.
void checkCompacted(const std::string& path, const std::string& original) {
  Database db(path, Database::Mode::ReadOnly);
  CheckReport report;
  {
    Pager::ReadScope scope(db.pager());
    report = checkDatabase(db);
  }
  if (!report.clean())
    failFile(original, "the compacted copy fails the consistency check (" + report.errors.front() +
                           "); nothing was changed");
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat x {}, y {};
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

std::string errnoText() { return std::strerror(errno); }

// "<file>: not compacted: <cause>", the file's name left out of the cause.
[[noreturn]] void notCompacted(const std::string& file, const Error& e) {
  failFile(file, "not compacted: " + messageWithoutFile(e, file));
}

}  // namespace

namespace {

// The compacted copy of `source` written into `target`. A failure removes
// a file it made; one made ready for it is its maker's to remove.
void compactInto(const Database& source, const std::string& target, const CompactOptions& options, FileStart start) {
  std::vector<uint8_t> header(source.pager().page(0), source.pager().page(0) + kPageSize);
  if (options.generalSortOrder) setGeneralSortOrder(header);
  try {
    startDatabaseFile(target, header.data(), start);
  } catch (const Error& e) {
    notCompacted(source.path(), e);
  }
  auto removeMade = [&] {
    if (start != FileStart::Create) return;
    ::unlink(journalPathFor(target).c_str());  // first: a kill between leaves the file, plainly a copy
    ::unlink(target.c_str());
  };
  try {
    Database copy(target, Database::Bootstrap{});
    Compaction(source.pager(), copy, options).run();
  } catch (const Error& e) {
    removeMade();
    notCompacted(source.path(), e);
  } catch (...) {
    removeMade();
    throw;
  }
}

// Whether a link() failed because the file system has no hard links
// (exFAT, FAT), not because of the names.
bool noHardLinks(int cause) { return cause == EPERM || cause == EOPNOTSUPP || cause == ENOSYS; }

// A copy of `file` as `backup` (which must not exist), given that name
// once complete and synced.
void copyAsBackup(const std::string& file, const std::string& backup) {
  const std::string failed = "cannot keep the file as it was under this name: ";
  PartialFile copy(backup, PartialFile::Target::MustBeNew);
  const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) failFile(backup, failed + errnoText() + "; nothing was changed");
  const int out = ::open(copy.path().c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  std::string cause = out < 0 ? errnoText() : "";
  std::vector<char> buffer(size_t{1} << 20);
  struct stat st {};
  while (cause.empty()) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) cause = errnoText();
      break;
    }
    for (ssize_t done = 0; done < got && cause.empty();) {
      errno = 0;
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put > 0) done += put;
      else if (errno != EINTR) cause = std::strerror(errno ? errno : ENOSPC);  // nothing written: the disk is full
    }
  }
  if (cause.empty() && ::fstat(in, &st) == 0) ::fchmod(out, st.st_mode & 07777);  // the file's own permissions
  if (cause.empty() && ::fsync(out) != 0) cause = errnoText();
  if (out >= 0 && ::close(out) != 0 && cause.empty()) cause = errnoText();
  ::close(in);
  if (!cause.empty()) failFile(backup, failed + cause + "; nothing was changed");
  copy.putInPlace();
}

}  // namespace

void compactDatabase(const Database& source, const std::string& target, const CompactOptions& options) {
  compactInto(source, target, options, FileStart::Create);
}

void compactToFile(const std::string& file, const std::string& out, const CompactOptions& options) {
  Database source(file, Database::Mode::ReadOnly);
  PartialFile partial(out, PartialFile::Target::MustBeNew);
  {
    Pager::ReadScope scope(source.pager());  // one committed state throughout
    compactInto(source, partial.path(), options, FileStart::IntoEmpty);
  }
  checkCompacted(partial.path(), file);
  partial.putInPlace();
}

bool RecoverReport::lostNothing() const {
  if (!damagedJournal.empty()) return false;
  for (const TableReport& t : tables)
    if (t.definitionLost || t.rowsLost || t.valuesLost || !t.pagesSkipped.empty() || !t.reasons.empty()) return false;
  return true;
}

RecoverReport recoverToFile(const std::string& damaged, const std::string& out) {
  RecoverReport report;
  const Pager source(damaged, true);  // read only, whatever the file allows
  Pager::ReadScope scope(source);
  report.damagedJournal = source.journalDamage();
  PartialFile partial(out, PartialFile::Target::MustBeNew);
  std::vector<uint8_t> header(source.page(0), source.page(0) + kPageSize);
  setGeneralSortOrder(header);
  startDatabaseFile(partial.path(), header.data(), FileStart::IntoEmpty);
  {
    Database copy(partial.path(), Database::Bootstrap{});
    Losses losses(report);
    CompactOptions options;
    options.generalSortOrder = true;
    Compaction(source, copy, options, &losses).run();
  }
  checkCompacted(partial.path(), damaged);
  partial.putInPlace();
  return report;
}

void compactInPlace(const std::string& path, const CompactOptions& options) {
  // The real file's folder takes the copy and the backup: a renamed copy
  // would otherwise replace a symbolic link, not the file it names.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) failFile(path, "cannot open: " + errnoText());
  const std::string file = real;
  std::free(real);
  const std::string backup = file + ".bak";
  // Left by a compaction that was stopped before its rename: a second name
  // of the same file, which the link below makes again. It goes first: a
  // file with two names is never changed.
  struct stat st {};
  if (::lstat(backup.c_str(), &st) == 0 && !sameFile(file, backup))
    failFile(backup, "exists; the compaction keeps the file as it was under that name, so move it away first");
  if (::lstat(backup.c_str(), &st) == 0 && ::unlink(backup.c_str()) != 0)
    failFile(backup, "cannot remove this second name a stopped compaction left: " + errnoText());

  // The write lock (RESERVED, a transaction that changes nothing) keeps
  // every commit away from the copy's start to the rename; the copy reads
  // through a connection of its own, as any reader does (inside a
  // transaction the pager reads around its read cache).
  Database writer(file);
  writer.begin();
  bool backupMade = false, backupThere = false, renamed = false;
  try {
    PartialFile partial(file, PartialFile::Target::MayExist);
    {
      Database source(file, Database::Mode::ReadOnly);
      Pager::ReadScope scope(source.pager());
      compactInto(source, partial.path(), options, FileStart::IntoEmpty);
    }
    checkCompacted(partial.path(), file);
    if (::stat(file.c_str(), &st) == 0) ::chmod(partial.path().c_str(), st.st_mode & 07777);  // the file's own permissions
    // The file as it was under the backup's name: a second name of it;
    // where the file system has no hard links (exFAT, FAT), a copy, made
    // only to be kept. Not the file renamed to the backup's name and the
    // copy renamed in after it: the name would be without a file between
    // the two renames, for a reader and for a crash. The copy is the file
    // as compacted: RESERVED keeps every commit away meanwhile.
    if (::link(file.c_str(), backup.c_str()) == 0) {
      backupMade = backupThere = true;
    } else if (const int cause = errno; cause == EEXIST && sameFile(file, backup)) {
      backupThere = true;
    } else if (!noHardLinks(cause)) {
      failFile(backup, "cannot keep the file as it was under this name: " + std::string(std::strerror(cause)) +
                           "; nothing was changed");
    } else if (options.keepBackup) {
      copyAsBackup(file, backup);
      backupMade = backupThere = true;
    }
    syncFolderOf(file);
    writer.pager().replaceWhileExclusive([&] {
      if (::rename(partial.path().c_str(), file.c_str()) != 0)
        failFile(file, "cannot put the compacted copy in its place: " + errnoText() + "; nothing was changed");
      renamed = true;
      partial.renamed();
      syncFolderOf(file);
    });
  } catch (...) {
    if (!renamed && backupMade) ::unlink(backup.c_str());
    writer.rollback();
    throw;
  }
  writer.rollback();
  if (!options.keepBackup && backupThere) {
    if (::unlink(backup.c_str()) != 0)
      failFile(file, "is compacted, but the copy of it as it was, " + backup + ", could not be removed: " + errnoText());
    syncFolderOf(file);
  }
}

}  // namespace jet
