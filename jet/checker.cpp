#include "checker.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "data_page.h"
#include "error.h"
#include "index_key.h"
#include "index_page.h"
#include "long_value.h"
#include "text_codec.h"

namespace jet {

namespace {

// A set of index entries (key, row) as a count and two sums of their
// hashes: two sets are equal when all three are (barring a collision of
// 128-bit sums no damage aims at), whatever the order they were added in.
struct EntrySet {
  uint64_t count = 0, sumA = 0, sumB = 0;
  static uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 33);
  }
  static uint64_t hashOf(std::string_view key, RowPointer row, uint64_t seed) {
    uint64_t h = mix(seed ^ (uint64_t{row.page} << 8 | row.row) ^ (uint64_t{key.size()} << 40));
    size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, key.data() + i, 8);
      h = mix(h ^ w);
    }
    uint64_t w = 0;
    std::memcpy(&w, key.data() + i, key.size() - i);
    return mix(h ^ w);
  }
  void add(std::string_view key, RowPointer row) {
    ++count;
    sumA += hashOf(key, row, 0x9e3779b97f4a7c15ull);
    sumB += hashOf(key, row, 0x632be59bd9b4e019ull);
  }
  bool operator==(const EntrySet&) const = default;
};

class Checker {
 public:
  explicit Checker(const Database& db) : db_(db), pager_(db.pager()) {}

  CheckReport run() {
    pager_.flushPending();
    guarded("global usage map", [&] { global_ = readGlobalMap(pager_); });
    claim(0, "the database header");
    claim(1, "the global usage map");
    for (uint32_t b : global_.bitmapPages) claim(b, "the global usage map (usage bitmap)");
    for (const CatalogEntry& e : db_.catalog().entries) {
      if (e.kind != CatalogEntry::Kind::Table) continue;
      guarded("table '" + e.name + "'", [&] { checkTable(db_.table(e), e.isSystem()); });
    }
    bool catalogListed = false;
    for (const CatalogEntry& e : db_.catalog().entries)
      catalogListed = catalogListed || (e.kind == CatalogEntry::Kind::Table && e.id == kMSysObjectsPage);
    if (!catalogListed) guarded("table 'MSysObjects'", [&] {
      TableDef def = readTableDef(pager_, kMSysObjectsPage, "MSysObjects");
      checkTable(Table(pager_, std::move(def)), true);
    });
    findUnlistedRows();
    return std::move(report_);
  }

 private:
  template <typename F>
  void guarded(const std::string& what, F&& f) {
    guardedAt([&] { return what; }, f);
  }
  // The same, with the description made only for a fault: made for every
  // value of every row, descriptions were a third of a check's time.
  template <typename Describe, typename F>
  void guardedAt(Describe&& what, F&& f) {
    try {
      f();
    } catch (const Error& e) {
      error(what() + ": " + messageWithoutFile(e, pager_.path()));
    }
  }

  void error(const std::string& s) { report_.errors.push_back(s); }

  bool inUse(uint32_t page) const {
    return !(global_.covers(page) && global_.contains(page));
  }

  // Records that `owner` references `page`; reports a page used twice or a
  // referenced page that the global map calls free.
  void claim(uint32_t page, const std::string& owner, bool shareable = false) {
    if (!pager_.contains(page)) {
      error(owner + ": page " + std::to_string(page) + " lies beyond the end of the file");
      return;
    }
    if (!inUse(page)) error(owner + ": page " + std::to_string(page) + " is marked free in the global usage map");
    // An owner's name once, and a number per page: a map of names by page
    // took a 2 GB file's check 40 MB.
    auto [named, added] = ownerIds_.emplace(owner, static_cast<uint32_t>(ownerNames_.size() + 1));
    if (added) ownerNames_.push_back(owner);
    if (ownerOf_.size() <= page) ownerOf_.resize(std::max<size_t>(page + 1, pager_.pageCount()), 0);
    uint32_t& held = ownerOf_[page];
    if (held == 0)
      held = named->second;
    else if (!(shareable && held == named->second))
      error("page " + std::to_string(page) + " is used by both " + ownerNames_[held - 1] + " and " + owner);
  }
  bool claimed(uint32_t page) const { return page < ownerOf_.size() && ownerOf_[page] != 0; }

  UsageMap readMap(RowPointer where, const std::string& owner) {
    UsageMap m = readUsageMap(pager_, where);
    claim(where.page, "usage maps", true);
    for (uint32_t b : m.bitmapPages) claim(b, owner + " (usage bitmap)");
    return m;
  }

  // A page in use that carries live rows of a table but is missing from the
  // table's owned map holds rows no reader will ever see.
  void findUnlistedRows() {
    for (uint32_t n = 3; n < pager_.pageCount(); ++n) {
      if (!inUse(n) || claimed(n)) continue;
      const uint8_t* p = pager_.page(n);
      if (p[0] != kPageData) continue;
      DataPageView page{p, n};
      auto table = tables_.find(page.owner());
      if (table == tables_.end()) continue;
      try {
        for (unsigned i = 0; i < page.rowCount(); ++i) {
          if (!page.slot(i, pager_.path()).deleted()) {
            error("table '" + table->second + "': page " + std::to_string(n) +
                  " holds its live rows but is not in its owned map");
            break;
          }
        }
      } catch (const Error&) {
        // Stale bytes of a page nobody references; not a fault.
      }
    }
  }

  void checkTable(const Table& table, bool system) {
    const TableDef& def = table.def();
    const std::string who = "table '" + def.name + "'";
    tables_[def.tdefPage] = def.name;
    for (uint32_t p : def.pages) claim(p, who + " definition");
    UsageMap owned = readMap(def.ownedMap, who);
    UsageMap freeMap = readMap(def.freeMap, who);
    for (uint32_t p : freeMap.pages)
      if (!owned.contains(p)) error(who + ": page " + std::to_string(p) + " is in its free-space map but not owned");

    std::map<uint16_t, UsageMap> lvMaps;
    for (const Column& c : def.columns)
      if (c.hasLvMaps) {
        // A zero row pointer means the map was never made.
        if (c.lvOwnedMap.page != 0) lvMaps.emplace(c.number, readMap(c.lvOwnedMap, who + " column '" + c.name + "'"));
        if (c.lvFreeMap.page != 0) readMap(c.lvFreeMap, who + " column '" + c.name + "'");
      }

    uint32_t live = 0;
    for (uint32_t p : owned.pages) {
      claim(p, who);
      guarded(who, [&] { live += checkDataPage(table, p); });
    }
    // Access itself leaves the counts of its system tables behind (MSysACEs
    // of an Access 2000 sample counts 61 of its 64 rows), so there it is a note.
    if (live != def.rowCount)
      (system ? report_.notes : report_.errors).push_back(who + ": row count in the definition is " + std::to_string(def.rowCount) + " but " + std::to_string(live) +
            " live rows were found");

    // Rows: values, long values, autonumber, and the keys of every index.
    std::vector<EntrySet> expected(def.realIndexes.size());
    std::vector<bool> computable(def.realIndexes.size());
    for (size_t i = 0; i < def.realIndexes.size(); ++i) {
      std::string why;
      computable[i] = canEncodeKeys(def, def.realIndexes[i], db_.header().sortOrder, &why);
      if (!computable[i]) report_.notes.push_back(why);
    }
    int64_t maxAuto = 0;
    const Column* autoColumn = nullptr;
    for (const Column& c : def.columns)
      if (c.type == ColumnType::Long && (c.flags & kColumnAutoLong)) autoColumn = &c;

    // Each column's name in messages and as the owner of its long values, once.
    std::vector<std::string> columnWho, lvOwner;
    for (const Column& c : def.columns) {
      columnWho.push_back(who + " column '" + c.name + "'");
      lvOwner.push_back(columnWho.back() + " long values");
    }
    guarded(who, [&] {
      RowCursor cur = table.scan();
      while (cur.next()) {
        RowPointer at = cur.position();
        const auto where = [&] { return who + ": row " + std::to_string(at.row) + " of page " + std::to_string(at.page); };
        for (size_t k = 0; k < def.columns.size(); ++k) {
          const Column& c = def.columns[k];
          guardedAt([&] { return where() + " column '" + c.name + "'"; },
                    [&] { checkValue(cur, c, lvMaps, who, columnWho[k], lvOwner[k]); });
        }
        if (autoColumn) {
          Value v = cur.value(*autoColumn);
          if (auto p = std::get_if<int64_t>(&v)) maxAuto = std::max(maxAuto, *p);
        }
        for (size_t i = 0; i < def.realIndexes.size(); ++i) {
          if (!computable[i]) continue;
          if (rowKey(def, def.realIndexes[i], cur, [&] { error(where() + ": null key part in required index " + std::to_string(i)); }))
            expected[i].add(key_, at);
        }
      }
    });
    if (autoColumn && maxAuto > static_cast<int64_t>(def.autoNumber))
      error(who + ": autonumber counter " + std::to_string(def.autoNumber) + " is below the largest key " +
            std::to_string(maxAuto));

    for (size_t i = 0; i < def.realIndexes.size(); ++i) {
      guarded(who + " index " + std::to_string(i),
              [&] { checkIndex(table, def.realIndexes[i], computable[i] ? &expected[i] : nullptr); });
    }
  }

  // The key row `cur` has in `ix`, into key_; false when the index leaves
  // the row out (all key parts null, nulls ignored). `requiredNull` is told
  // of a null key part in a required index. Text is keyed from its stored
  // UTF-16 units, as the writer keys it.
  template <typename Told>
  bool rowKey(const TableDef& def, const RealIndex& ix, const RowCursor& cur, Told&& requiredNull) {
    keyValues_.resize(ix.columns.size());
    bool allNull = true, anyNull = false;
    for (size_t k = 0; k < ix.columns.size(); ++k) {
      const Column* c = def.columnByNumber(ix.columns[k].columnNumber);
      cur.storedValue(*c, keyValues_[k]);
      bool n = c->type != ColumnType::Boolean && isNull(keyValues_[k]);
      allNull = allNull && n;
      anyNull = anyNull || n;
    }
    if (anyNull && ix.required()) requiredNull();
    if (allNull && ix.ignoreNulls()) return false;
    key_ = encodeKey(def, ix, keyValues_);
    return true;
  }

  // Returns the live rows the page contributes to the row count.
  uint32_t checkDataPage(const Table& table, uint32_t n) {
    const TableDef& def = table.def();
    const std::string who = "table '" + def.name + "'";
    const uint8_t* raw = pager_.page(n);
    if (raw[0] != kPageData) {
      error(who + ": page " + std::to_string(n) + " is in its owned map but is not a data page");
      return 0;
    }
    DataPageView page{raw, n};
    if (page.owner() != def.tdefPage) {
      error(who + ": data page " + std::to_string(n) + " names owner " + std::to_string(page.owner()));
      return 0;
    }
    unsigned count = page.rowCount();
    size_t used = 0;
    uint32_t live = 0;
    for (unsigned i = 0; i < count; ++i) {
      RowSlot s = page.slot(i, pager_.path());
      used += s.length();
      if (i > 0 && s.start > page.slot(i - 1, pager_.path()).start)
        error(who + ": page " + std::to_string(n) + " row " + std::to_string(i) + " starts after the row before it");
      if (!s.deleted()) ++live;
      if (s.overflow() && !s.deleted()) {
        RowPointer target = RowPointer::fromLe(raw + s.start);
        if (!pager_.contains(target.page)) {
          error(who + ": overflow row on page " + std::to_string(n) + " points beyond the file");
          continue;
        }
        const uint8_t* tp = pager_.page(target.page);
        DataPageView tv{tp, target.page};
        if (tp[0] != kPageData || tv.owner() != def.tdefPage || target.row >= tv.rowCount() ||
            !tv.slot(target.row, pager_.path()).deleted())
          error(who + ": overflow row on page " + std::to_string(n) + " does not lead to a moved row of this table");
      }
    }
    size_t expectedFree = kPageSize - 14 - 2 * count - used;
    if (page.freeSpace() != expectedFree)
      error(who + ": page " + std::to_string(n) + " free space field is " + std::to_string(page.freeSpace()) +
            ", the rows leave " + std::to_string(expectedFree));
    return live;
  }

  struct LvClaims : LvalRowVisitor {
    Checker* self;
    const UsageMap* map;
    const std::string* who;    // the column, in messages
    const std::string* owner;  // its long values, as an owner of pages
    void lvalRow(RowPointer at) override {
      self->claim(at.page, *owner, true);
      if (map && !map->contains(at.page))
        self->error(*who + ": long-value page " + std::to_string(at.page) + " is not in its column's usage map");
    }
  };

  void checkValue(const RowCursor& cur, const Column& c, const std::map<uint16_t, UsageMap>& lvMaps,
                  const std::string& who, const std::string& columnWho, const std::string& lvOwner) {
    ValueBytes b = cur.row().bytes(c);
    if (!b.data) return;
    if (isLongValue(c.type)) {
      if (b.length == 0) return;
      auto it = lvMaps.find(c.number);
      LvClaims claims;
      claims.self = this;
      claims.map = it == lvMaps.end() ? nullptr : &it->second;
      claims.who = &columnWho;
      claims.owner = &lvOwner;
      // A value in the row or in one LVAL row is checked where it lies; a chain is walked.
      LongValueHeader h;
      if (longValueInPlace(pager_, b.data, b.length, cur.position().page, &h)) {
        if (h.kind == LongValueKind::Single) claims.lvalRow(h.first);
        return;
      }
      lvBytes_.clear();
      readLongValue(pager_, b.data, b.length, cur.position().page, lvBytes_, &claims);
      return;
    }
    if (c.type == ColumnType::Text && !isCompressedText(b.data, b.length) && b.length % 2 != 0)
      error(who + ": text in column '" + c.name + "' has an odd number of bytes");
    if (c.type == ColumnType::Text && c.length > 0 && !c.isFixed()) {
      std::u16string units = decodeTextUtf16(b.data, b.length);
      if (units.size() * 2 > c.length)
        error(who + ": text in column '" + c.name + "' is longer than the column allows");
    }
    if (c.isFixed() && b.length < c.length) error(who + ": column '" + c.name + "' is shorter than its type");
  }

  // Walks the index's tree: its shape, its order, its leaf links, and
  // (where the keys can be computed) its entries against the rows' keys,
  // compared as sets by a sum of their hashes; only when the sets differ
  // are the rows' keys listed to say which entries are wrong. Listing them
  // always took a 2 GB file's check 2 GB of memory.
  void checkIndex(const Table& table, const RealIndex& ix, const EntrySet* expected) {
    const TableDef& def = table.def();
    const std::string who = "table '" + def.name + "' index " + std::to_string(ix.number);
    UsageMap owned = readMap(ix.ownedMap, who);
    Leaves leaves;
    leaves.unique = ix.unique();
    int leafDepth = -1;
    std::set<uint32_t> visited;
    walk(def, ix, owned, ix.rootPage, 0, leafDepth, leaves, visited, who);

    // Leaf links: prev/next in order across the level.
    for (size_t i = 0; i < leaves.pages.size(); ++i) {
      IndexPageView p(pager_, leaves.pages[i]);
      uint32_t wantPrev = i == 0 ? 0 : leaves.pages[i - 1];
      uint32_t wantNext = i + 1 == leaves.pages.size() ? 0 : leaves.pages[i + 1];
      if (p.prev() != wantPrev || p.next() != wantNext)
        error(who + ": leaf page " + std::to_string(leaves.pages[i]) + " links prev " + std::to_string(p.prev()) +
              " next " + std::to_string(p.next()) + ", expected " + std::to_string(wantPrev) + " and " +
              std::to_string(wantNext));
    }
    if (leaves.outOfOrderAt) error(who + ": entries out of order at position " + std::to_string(leaves.outOfOrderAt));
    for (size_t at : leaves.duplicatesAt)
      error(who + ": unique index holds a duplicate key at position " + std::to_string(at));
    if (!expected || leaves.entries == *expected) return;

    // Which entries are wrong: the rows' keys by row (their hashes), then
    // every entry looked up in them.
    struct Expected {
      uint64_t row;  // page << 8 | row
      uint64_t keyHash;
      bool seen;
    };
    std::vector<Expected> rows;
    try {
      RowCursor cur = table.scan();
      while (cur.next())
        if (rowKey(def, ix, cur, [] {}))
          rows.push_back(Expected{packed(cur.position()), EntrySet::hashOf(key_, RowPointer{}, 1), false});
    } catch (const Error&) {
      // Where the rows' scan stopped (reported with the table): the entries
      // are still held against the rows before it.
    }
    std::sort(rows.begin(), rows.end(), [](const Expected& a, const Expected& b) { return a.row < b.row; });
    for (uint32_t n : leaves.pages) {
      IndexPageView(pager_, n).forEach([&](const IndexEntryRef& e) {
        const uint64_t row = packed(e.row);
        auto it = std::lower_bound(rows.begin(), rows.end(), row, [](const Expected& a, uint64_t r) { return a.row < r; });
        const std::string what = who + ": entry for row " + std::to_string(e.row.row) + " of page " + std::to_string(e.row.page);
        if (it == rows.end() || it->row != row) {
          error(what + " points to no live indexed row");
        } else if (it->seen) {
          error(what + " appears twice");
        } else {
          it->seen = true;
          if (it->keyHash != EntrySet::hashOf(e.key, RowPointer{}, 1)) error(what + " holds a key that differs from the row's values");
        }
        return true;
      });
    }
    for (const Expected& r : rows)
      if (!r.seen)
        error(who + ": row " + std::to_string(r.row & 0xFF) + " of page " + std::to_string(r.row >> 8) + " has no index entry");
  }

  static uint64_t packed(RowPointer r) { return (uint64_t{r.page} << 8) | r.row; }

  // What a walk of one index learns of its leaves, entry by entry.
  struct Leaves {
    bool unique = false;
    std::vector<uint32_t> pages;  // in order
    EntrySet entries;
    size_t count = 0;
    std::string lastKey;
    RowPointer lastRow;
    size_t outOfOrderAt = 0;  // the first, if any
    std::vector<size_t> duplicatesAt;
    void add(std::string_view key, RowPointer row) {
      if (count > 0) {
        if (!outOfOrderAt && compareEntry(lastKey, lastRow, key, row) >= 0) outOfOrderAt = count;
        if (unique && key == lastKey && hasNonNullPart(key)) duplicatesAt.push_back(count);
      }
      entries.add(key, row);
      lastKey.assign(key);
      lastRow = row;
      ++count;
    }
  };

  // Walks the subtree at `n`; returns its last entry (key, row).
  std::pair<std::string, RowPointer> walk(const TableDef& def, const RealIndex& ix, const UsageMap& owned, uint32_t n,
                                          int depth, int& leafDepth, Leaves& leaves, std::set<uint32_t>& visited,
                                          const std::string& who) {
    if (depth > 32 || !visited.insert(n).second) throw Error("the tree loops back to page " + std::to_string(n));
    claim(n, who);
    IndexPage p = readIndexPage(pager_, n);
    if (!owned.contains(n)) error(who + ": page " + std::to_string(n) + " is not in the index's usage map");
    if (p.owner != def.tdefPage) error(who + ": page " + std::to_string(n) + " names owner " + std::to_string(p.owner));
    if (p.freeSpace != kPageSize - p.usedEnd)
      error(who + ": page " + std::to_string(n) + " free space field " + std::to_string(p.freeSpace) + " should be " +
            std::to_string(kPageSize - p.usedEnd));
    if (p.isLeaf()) {
      if (p.tail != 0) error(who + ": leaf page " + std::to_string(n) + " has a tail");
      if (leafDepth < 0) leafDepth = depth;
      if (leafDepth != depth) error(who + ": leaf page " + std::to_string(n) + " is at another depth than the others");
      leaves.pages.push_back(n);
      for (const IndexEntry& e : p.entries) leaves.add(e.key, e.row);
      if (p.entries.empty()) return {std::string(), RowPointer{}};
      return {p.entries.back().key, p.entries.back().row};
    }
    std::pair<std::string, RowPointer> last;
    bool haveLast = false;
    for (const IndexEntry& e : p.entries) {
      size_t before = leaves.count;
      auto sub = walk(def, ix, owned, e.child, depth + 1, leafDepth, leaves, visited, who);
      if (leaves.count > before && (sub.first != e.key || sub.second != e.row))
        error(who + ": node page " + std::to_string(n) + " entry for child " + std::to_string(e.child) +
              " differs from the child's last entry");
      last = {e.key, e.row};
      haveLast = true;
    }
    if (p.tail) {
      last = walk(def, ix, owned, p.tail, depth + 1, leafDepth, leaves, visited, who);
      haveLast = true;
    }
    if (!haveLast) error(who + ": node page " + std::to_string(n) + " has no children");
    return last;
  }

  const Database& db_;
  const Pager& pager_;
  UsageMap global_;
  std::vector<uint32_t> ownerOf_;  // by page: 1 + the owner's place in ownerNames_, 0 for none
  std::vector<std::string> ownerNames_;
  std::map<std::string, uint32_t> ownerIds_;
  std::map<uint32_t, std::string> tables_;  // tdef page -> name
  CheckReport report_;
  std::vector<Value> keyValues_;  // rowKey's, their memory used again
  std::string key_;
  std::vector<uint8_t> lvBytes_;
};

}  // namespace

CheckReport checkDatabase(const Database& db) {
  CheckReport report = Checker(db).run();
  // The file may be torn, however sound it looks.
  if (!db.pager().journalDamage().empty())
    report.errors.insert(report.errors.begin(), db.pager().path() + ": " + db.pager().journalDamageMessage());
  // What was checked is the committed state; the file itself is not it yet.
  if (db.pager().journalWriterAlive())
    report.notes.insert(report.notes.begin(), db.pager().path() +
                                                  ": another program is changing the file; what was checked is the "
                                                  "file as last committed.");
  else if (db.pager().readsAroundJournal())
    report.notes.insert(report.notes.begin(),
                        db.pager().path() + ": a commit was interrupted; its journal lies beside the file and was read "
                                            "around. Until a program opens the file for writing and puts it back, "
                                            "readers that ignore the journal see the half-written file.");
  return report;
}

}  // namespace jet
