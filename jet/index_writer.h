// Changing one real index: inserting and removing entries in its B-tree.
//
// Keeps the tree as FORMAT section 9 describes it and the checker verifies:
// entries strictly ordered by (key, row); a node entry holds the last entry
// of its child's subtree; a node with two or more children has a tail (its
// last child, without an entry); all leaves linked prev/next in order; the
// root page never moves. A page that no longer fits splits: its first half
// moves to a new page linked before it, the parent gets an entry for it; a
// full root moves its content to a new page and becomes its parent. A page
// that empties leaves the tree (an empty root becomes an empty leaf).
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bytes.h"
#include "pager.h"
#include "tdef.h"

namespace jet {

// An entry's key in 16 bytes: up to 15 in place (every number and date
// key, short texts), longer ones on the heap. A std::string takes 32, and
// a parsed full leaf holds hundreds of entries: the parsed nodes were most
// of a large merge's memory.
class EntryKey {
 public:
  EntryKey() { bytes_.in[kTag] = 0; }
  explicit EntryKey(std::string_view s) {
    bytes_.in[kTag] = 0;
    assign(s);
  }
  EntryKey(const EntryKey& other) : EntryKey(other.view()) {}
  EntryKey(EntryKey&& other) noexcept : bytes_(other.bytes_) { other.bytes_.in[kTag] = 0; }
  EntryKey& operator=(const EntryKey& other) { return *this = other.view(); }
  EntryKey& operator=(EntryKey&& other) noexcept {
    if (this != &other) {
      release();
      bytes_ = other.bytes_;
      other.bytes_.in[kTag] = 0;
    }
    return *this;
  }
  EntryKey& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  ~EntryKey() { release(); }

  bool onHeap() const { return static_cast<uint8_t>(bytes_.in[kTag]) == kHeap; }
  size_t size() const { return onHeap() ? bytes_.heap.size : static_cast<uint8_t>(bytes_.in[kTag]); }
  const char* data() const { return onHeap() ? bytes_.heap.data : bytes_.in; }
  std::string_view view() const { return {data(), size()}; }
  operator std::string_view() const { return view(); }
  friend bool operator==(const EntryKey& a, std::string_view b) { return a.view() == b; }

 private:
  static constexpr size_t kTag = 15;  // the length in place, or kHeap
  static constexpr uint8_t kHeap = 0xFF;
  void release() {
    if (onHeap()) delete[] bytes_.heap.data;
    bytes_.in[kTag] = 0;
  }
  // `s` may be this key's own bytes.
  void assign(std::string_view s) {
    if (s.size() <= kTag) {
      char copy[kTag];
      std::memcpy(copy, s.data(), s.size());
      release();
      std::memcpy(bytes_.in, copy, s.size());
      bytes_.in[kTag] = static_cast<char>(s.size());
      return;
    }
    char* heap = new char[s.size()];
    std::memcpy(heap, s.data(), s.size());
    release();
    bytes_.heap.data = heap;
    bytes_.heap.size = static_cast<uint32_t>(s.size());
    bytes_.in[kTag] = static_cast<char>(kHeap);
  }
  union Bytes {
    char in[16];
    struct {
      char* data;
      uint32_t size;
    } heap;
  } bytes_;
};

static_assert(sizeof(EntryKey) == 16);

// Parsed index pages kept across the changes of a transaction, so that a
// run of inserts does not parse the same pages again and again. Only
// IndexWriter changes index pages; the cache empties itself whenever the
// pager's content went back (rollback, savepoint) or was committed.
struct IndexNode {
  struct Entry {
    EntryKey key;
    RowPointer row;
    uint32_t child = 0;
  };
  uint32_t page = 0;
  uint32_t owner = 0;  // the table's tdef page
  bool leaf = true;
  uint32_t prev = 0, next = 0, tail = 0;
  std::vector<Entry> entries;
  // Sum of entry sizes and shortest key, or kUnknown after a change that
  // did not keep them; they spare a change walking the whole node.
  static constexpr size_t kUnknown = ~size_t{0};
  size_t rawBytes = kUnknown;
  size_t minKey = kUnknown;
  void forgetSizes() { rawBytes = minKey = kUnknown; }
  bool dirty = false;
};

//
// Changed nodes are written to their pages only when flushed: at commit,
// before a savepoint and before an index is read through its pages
// (Database registers flush() as the pager's flush hook), so a page that
// takes many entries in a transaction is serialised once.
// Which index a writer changes: what it needs of the table and the index,
// copied, so that entries held back for later outlive a table definition.
struct IndexTarget {
  std::string table;
  uint32_t tdefPage = 0;
  uint32_t rootPage = 0;
  RowPointer ownedMap;
  uint32_t distinctCountAt = 0;  // offset in the tdef page of the index's key count

  IndexTarget(const TableDef& def, size_t realIndex);
};

// Nodes are found by page number in a flat table (a hash look-up per level
// and index of every insert was a tenth of a bulk insert's time).
class IndexNodeCache {
 public:
  // Empties the cache first when the pager's epoch moved on.
  void sync(const Pager& pager);
  IndexNode* find(uint32_t page) const {
    auto it = byPage_.find(page);
    return it == byPage_.end() ? nullptr : it->second.get();
  }
  IndexNode& put(IndexNode node);
  void markDirty(IndexNode& node);
  void forget(uint32_t page);  // a page that left the tree

  // Entries of non-unique indexes wait here and go into their trees sorted,
  // a leaf at a time, when the cache flushes (or the index is changed
  // otherwise): a bulk insert then touches each leaf once per flush
  // instead of once per row.
  void holdBack(Pager& pager, const IndexTarget& target, const std::string& key, RowPointer row);
  // Entries of deleted rows wait the same way and leave their trees sorted,
  // a leaf at a time: a bulk delete then descends to and rewrites each leaf
  // once per flush. An index holds either kind at a time, so each change
  // reaches its tree in the order it was made.
  void holdRemoval(Pager& pager, const IndexTarget& target, const std::string& key, RowPointer row);
  // Applies the held changes of one index (rootPage), or of all, to their trees.
  void mergeHeld(Pager& pager, uint32_t rootPage = 0);

  // Whether `key` is above every key of the index, held entries included.
  // A unique index's new entry may then be held back too: a bulk insert in
  // key order (the common case for a primary key) checks it with one
  // comparison instead of a descent, and writes it a leaf at a time. The
  // bound is learnt from the tree's last leaf once per transaction.
  bool aboveAll(Pager& pager, const IndexTarget& target, std::string_view key);
  // An entry with `key` went into the index or is held for it (holdBack
  // and IndexWriter::insert call it; insertSorted takes held entries only).
  void raiseCeiling(uint32_t rootPage, std::string_view key);

  void flush(Pager& pager);
  void clear();
  // Between row changes and leaves of a merge: when many nodes are parsed,
  // writes the changed ones to their pages and lets the leaves go, so that
  // a transaction touching a whole index holds a bounded part of it.
  void trim(Pager& pager);
  // How many parsed nodes a trim lets stand; tests set a few, so that
  // every test's changes go through trims.
  static constexpr size_t kDefaultMaxNodes = 1024;
  static void setMaxNodes(size_t nodes);

 private:
  struct Held {
    IndexTarget target;
    bool removals = false;  // the items leave the tree (else they go in)
    std::string keys;  // every held key, end to end
    struct Item {
      uint64_t head;  // the key's first 8 bytes, big-endian, zero-padded: most comparisons end there
      uint32_t at;
      uint32_t length;
      RowPointer row;
    };
    std::vector<Item> items;
  };
  // Bounds the memory a long transaction holds. Each merge rewrites every
  // leaf its entries reach, so for scattered keys a bigger batch means
  // fewer rewrites of the same leaves: 2^18 entries made a bulk insert of
  // 3.7 million rows rewrite the two scattered indexes' leaves 40 times.
  static constexpr size_t kMaxHeldBytes = size_t{32} << 20;

  // A key no entry of the index is above (`empty`: the index has none;
  // `known` false: its last leaf did not tell, as in a damaged file).
  struct Ceiling {
    uint32_t rootPage = 0;
    bool known = false, empty = false;
    std::string key;
  };

  void hold(Pager& pager, const IndexTarget& target, const std::string& key, RowPointer row, bool removal);
  static void sortHeld(Held::Item* items, size_t n, size_t depth, std::string_view keys, std::vector<Held::Item>& spare);
  void writeDirty(Pager& pager);

  std::vector<Held> held_;  // merged ones stay, empty, so their memory serves again
  std::vector<Ceiling> ceilings_;  // an entry per unique index written to
  std::vector<std::pair<std::string_view, RowPointer>> mergeEntries_;
  std::vector<Held::Item> sortSpare_;  // the radix sort's other half
  size_t heldBytes_ = 0;  // of held items and keys
  bool merging_ = false;
  // By page number; a hash, not a table over the file's pages: it holds a
  // thousand nodes, and a table over a 2 GB file's pages took 4-7 MB.
  std::unordered_map<uint32_t, std::unique_ptr<IndexNode>> byPage_;
  size_t nodes_ = 0;
  std::vector<uint32_t> dirty_;  // may repeat a page; a node's flag decides
  uint64_t epoch_ = ~uint64_t{0};
};

class IndexWriter {
 public:
  IndexWriter(Pager& pager, IndexTarget target, IndexNodeCache& cache);

  using SortedEntries = std::vector<std::pair<std::string_view, RowPointer>>;

  // Adds (key, row); returns true when no entry with an equal key existed
  // (for the distinct-key statistic). With `unique`, an equal key raises
  // DuplicateKey and nothing changes.
  struct DuplicateKey {};
  bool insert(const std::string& key, RowPointer row, bool unique = false);
  // Adds entries sorted by (key, row), none already present; returns how
  // many of their keys were not in the index before.
  uint32_t insertSorted(const SortedEntries& entries);
  // Whether some entry has exactly this key (reads only cached or unchanged pages).
  bool hasKey(const std::string& key);
  // The key of the tree's last entry, by its rightmost path; nullopt when the
  // tree is empty. `known` is false when the path ends in an empty leaf
  // that is not the root or in one linked to a next leaf.
  std::optional<std::string> lastKey(bool& known) const;
  // Removes entries sorted by (key, row), a leaf at a time; raises when the
  // index lacks one of them.
  void removeSorted(const SortedEntries& entries);

 private:
  using Entry = IndexNode::Entry;
  using Node = IndexNode;
  struct Last {
    std::string key;
    RowPointer row;
  };

  struct Layout {
    size_t prefix = 0;
    size_t bytes = 0;  // on the page, after prefix compression
  };
  Node& load(uint32_t page) const;
  Layout layout(const Node& node) const;
  void store(const Node& node);
  void store(const Node& node, const Layout& layout);
  // A node built aside (a new page's content) becomes the cached node.
  void storeBuilt(Node&& node);
  // With `bound`, also the last entry the leaf may take (none: no limit).
  // `leafParsed` false: a leaf not in the cache ends the path unparsed.
  std::vector<uint32_t> pathTo(std::string_view key, RowPointer row, std::optional<Last>* bound = nullptr,
                               bool leafParsed = true) const;
  // Where the run of sorted entries from `from` that belong to one leaf
  // ends: `bound` is the last entry that leaf may hold (none: no limit).
  static size_t runEnd(const SortedEntries& entries, size_t from, const std::optional<Last>& bound);
  bool removeInPlace(uint32_t leaf, const SortedEntries& entries, size_t from, size_t to);
  bool insertInPlace(uint32_t leaf, const SortedEntries& entries, size_t from, size_t to, uint32_t& distinct);
  Last lastOf(const Node& node) const;
  // `lastMoved`: the node's last entry (or tail subtree) may have changed,
  // so its parent's entry for it must follow.
  void changed(std::vector<uint32_t>& path, size_t level, Node& node, bool lastMoved = true);
  void updateParent(std::vector<uint32_t>& path, size_t level, const Last& last);
  void split(std::vector<uint32_t>& path, size_t level, Node& node);
  void removeChild(std::vector<uint32_t>& path, size_t level, uint32_t child);
  static void applyTailRule(Node& node);
  uint32_t newPage(bool leaf);

  Pager& pager_;
  IndexTarget target_;
  IndexNodeCache& cache_;
};

}  // namespace jet
