#include "index_writer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "data_page.h"
#include "error.h"
#include "index_page.h"
#include "page_alloc.h"

namespace jet {

namespace {

constexpr size_t kEntrySpace = kPageSize - kIndexEntriesStart;  // 3616

// Bytes an entry takes on its page, before prefix compression.
size_t entrySize(const IndexNode::Entry& e, bool leaf) { return e.key.size() + (leaf ? 4 : 8); }

// The entries' bytes before prefix compression: kept on the node while it
// is known, else counted.
size_t rawBytesOf(const IndexNode& node) {
  if (node.rawBytes != IndexNode::kUnknown) return node.rawBytes;
  size_t raw = 0;
  for (const auto& e : node.entries) raw += entrySize(e, node.leaf);
  return raw;
}

// The shared prefix: common to the first and the last entry's key (and so
// to all of a sorted page), no longer than the shortest key, so it never
// reaches into a row pointer.
size_t prefixOf(const IndexNode& node) {
  if (node.entries.size() < 2) return 0;
  size_t minKey = node.minKey;
  if (minKey == IndexNode::kUnknown)
    for (const auto& e : node.entries) minKey = std::min(minKey, e.key.size());
  const std::string_view a = node.entries.front().key, b = node.entries.back().key;
  size_t p = 0;
  while (p < minKey && a[p] == b[p]) ++p;
  return p;
}

// A held key's 8 bytes from `from` on, big-endian, zero-padded.
uint64_t headOf(std::string_view key, size_t from) {
  uint64_t head = 0;
  for (size_t i = from; i < from + 8; ++i) head = (head << 8) | (i < key.size() ? static_cast<uint8_t>(key[i]) : 0);
  return head;
}

void putEntry(uint8_t* out, const IndexNode::Entry& e, bool leaf, size_t skip) {
  uint8_t full[8];
  full[0] = static_cast<uint8_t>(e.row.page >> 16);
  full[1] = static_cast<uint8_t>(e.row.page >> 8);
  full[2] = static_cast<uint8_t>(e.row.page);
  full[3] = e.row.row;
  for (int i = 0; i < 4; ++i) full[4 + i] = static_cast<uint8_t>(e.child >> (8 * (3 - i)));
  std::memcpy(out, e.key.data() + skip, e.key.size() - skip);
  std::memcpy(out + e.key.size() - skip, full, leaf ? 4 : 8);
}

}  // namespace

void writeIndexNode(Pager& pager, const IndexNode& node) {
  size_t prefix = prefixOf(node);
  uint8_t* p = pager.change(node.page);
  std::memset(p, 0, kIndexEntriesStart);
  p[0] = node.leaf ? kPageIndexLeaf : kPageIndexNode;
  p[1] = 0x01;
  put32(p + 4, node.owner);
  put32(p + 12, node.prev);
  put32(p + 16, node.next);
  put32(p + 20, node.leaf ? 0 : node.tail);
  put16(p + 24, static_cast<uint16_t>(prefix));
  size_t at = kIndexEntriesStart;
  for (size_t i = 0; i < node.entries.size(); ++i) {
    size_t skip = i == 0 ? 0 : prefix;
    size_t length = entrySize(node.entries[i], node.leaf) - skip;
    if (at + length > kPageSize) failPage(pager.path(), node.page, "index entries do not fit the page");
    putEntry(p + at, node.entries[i], node.leaf, skip);
    at += length;
    size_t bit = at - kIndexEntriesStart;
    p[kIndexBitmapStart + bit / 8] = static_cast<uint8_t>(p[kIndexBitmapStart + bit / 8] | (1u << (bit % 8)));
  }
  std::memset(p + at, 0, kPageSize - at);
  put16(p + 2, static_cast<uint16_t>(kPageSize - at));
}

void IndexNodeCache::sync(const Pager& pager) {
  if (epoch_ != pager.epoch()) {
    // The transaction ended or went back to a savepoint: what was not
    // written belongs to the undone part.
    clear();
    epoch_ = pager.epoch();
  }
}

void IndexNodeCache::clear() {
  byPage_.clear();
  nodes_ = 0;
  dirty_.clear();
  held_.clear();
  ceilings_.clear();
  mergeEntries_ = {};
  sortSpare_ = {};
  heldBytes_ = 0;
}

IndexNode& IndexNodeCache::put(IndexNode node) {
  std::unique_ptr<IndexNode>& at = byPage_[node.page];
  if (at) {
    bool dirty = at->dirty;
    *at = std::move(node);
    at->dirty = dirty;
  } else {
    node.dirty = false;
    at = std::make_unique<IndexNode>(std::move(node));
    ++nodes_;
  }
  return *at;
}

void IndexNodeCache::markDirty(IndexNode& node) {
  if (node.dirty) return;
  node.dirty = true;
  dirty_.push_back(node.page);
}

void IndexNodeCache::forget(uint32_t page) {
  if (byPage_.erase(page)) --nodes_;
}

namespace {
size_t& maxNodesSetting() {
  static size_t nodes = IndexNodeCache::kDefaultMaxNodes;
  return nodes;
}
}  // namespace

void IndexNodeCache::setMaxNodes(size_t nodes) { maxNodesSetting() = std::max<size_t>(nodes, 1); }

void IndexNodeCache::trim(Pager& pager) {
  // A parsed leaf takes 5 to 10 times its page, so 1,024 of them about 20 MB;
  // fewer made every trim write back and parse again more often (a large
  // delete or merge 5-10 % slower at 512).
  const size_t maxNodes = maxNodesSetting();
  if (nodes_ <= maxNodes) return;
  // Held entries stay held: merging them at every trim made a bulk insert
  // whose unique key goes in row by row rewrite the scattered indexes'
  // leaves every thousand rows.
  writeDirty(pager);
  // Branch nodes stay (a few per hundred leaves): every descent after the
  // trim passes through them again, and parsing them anew was about a third
  // of a large merge's parsing. Written above, they are their pages.
  size_t branches = 0;
  for (const auto& [page, node] : byPage_) branches += node->leaf ? 0 : 1;
  if (branches > maxNodes / 4) {
    byPage_.clear();
    nodes_ = 0;
    return;
  }
  std::erase_if(byPage_, [](const auto& entry) { return entry.second->leaf; });
  nodes_ = byPage_.size();
}

void IndexNodeCache::flush(Pager& pager) {
  sync(pager);  // after a rollback, nothing cached may be written
  mergeHeld(pager);
  writeDirty(pager);
}

void IndexNodeCache::writeDirty(Pager& pager) {
  sync(pager);
  if (dirty_.empty()) return;
  std::sort(dirty_.begin(), dirty_.end());
  for (uint32_t page : dirty_) {
    IndexNode* node = find(page);
    if (!node || !node->dirty) continue;
    writeIndexNode(pager, *node);
    node->dirty = false;
  }
  dirty_.clear();
}

IndexTarget::IndexTarget(const TableDef& def, size_t realIndex)
    : table(def.name),
      tdefPage(def.tdefPage),
      rootPage(def.realIndexes.at(realIndex).rootPage),
      ownedMap(def.realIndexes[realIndex].ownedMap),
      distinctCountAt(static_cast<uint32_t>(63 + 12 * realIndex + 4)) {}

void IndexNodeCache::holdBack(Pager& pager, const IndexTarget& target, const std::string& key, RowPointer row) {
  hold(pager, target, key, row, false);
  raiseCeiling(target.rootPage, key);  // merged later, but in the index from now on
}

// A removal leaves the ceiling as it is: still no entry above it.
void IndexNodeCache::holdRemoval(Pager& pager, const IndexTarget& target, const std::string& key, RowPointer row) {
  hold(pager, target, key, row, true);
}

void IndexNodeCache::hold(Pager& pager, const IndexTarget& target, const std::string& key, RowPointer row,
                          bool removal) {
  sync(pager);
  auto held = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.target.rootPage == target.rootPage; });
  if (held == held_.end()) {
    held = held_.insert(held_.end(), Held{target, removal, {}, {}});
  } else if (held->removals != removal && !held->items.empty()) {
    // The other kind goes first: a row's entry inserted, then deleted (or
    // deleted, then its slot taken by a new row with an equal key).
    mergeHeld(pager, target.rootPage);
  }
  if (held->items.empty()) {
    held->target = target;  // a merged one's buffers serve again, maybe for another index at that root
    held->removals = removal;
  }
  held->items.push_back(Held::Item{headOf(key, 0), static_cast<uint32_t>(held->keys.size()), static_cast<uint32_t>(key.size()), row});
  held->keys += key;
  heldBytes_ += sizeof(Held::Item) + key.size();
  if (heldBytes_ >= kMaxHeldBytes) mergeHeld(pager);
}

void IndexNodeCache::mergeHeld(Pager& pager, uint32_t rootPage) {
  sync(pager);
  if (merging_ || held_.empty()) return;
  merging_ = true;
  struct Done {
    bool& merging;
    ~Done() { merging = false; }
  } done{merging_};
  try {
    for (Held& held : held_) {
      if ((rootPage != 0 && held.target.rootPage != rootPage) || held.items.empty()) continue;
      // Merged in place and emptied, keeping their memory: regrowing it
      // for every merge cost a bulk insert more page faults than any other part.
      struct Empty {
        Held& held;
        size_t& bytes;
        ~Empty() {
          bytes -= held.items.size() * sizeof(Held::Item) + held.keys.size();
          held.items.clear();
          held.keys.clear();
        }
      } empty{held, heldBytes_};
      const std::string_view keys(held.keys);
      sortHeld(held.items.data(), held.items.size(), 0, keys, sortSpare_);
      mergeEntries_.clear();
      for (const Held::Item& i : held.items) mergeEntries_.emplace_back(keys.substr(i.at, i.length), i.row);
      IndexWriter writer(pager, held.target, *this);
      if (held.removals) {
        writer.removeSorted(mergeEntries_);
        continue;
      }
      uint32_t distinct = writer.insertSorted(mergeEntries_);
      if (distinct) {
        uint8_t* tdef = pager.change(held.target.tdefPage);
        put32(tdef + held.target.distinctCountAt, le32(tdef + held.target.distinctCountAt) + distinct);
      }
    }
  } catch (const std::exception& e) {
    // Entries of other indexes, or of this one, may be in and others not.
    pager.noteStoppedHalfWay(e.what());
    throw;
  }
}

// Sorts items[0, n), whose keys share their first `depth` bytes and whose
// heads hold the next 8, by key and row. Comparisons past the head cost a
// sort most of its time (a date kept as text shares its first 8 bytes with
// thousands of others), and a comparison sort mispredicts every other
// branch on scattered keys: a stable radix sort on the heads (skipping the
// bytes all share), then each run of equal heads the same way 8 bytes
// deeper, and by comparison where a run is short or its keys end there.
void IndexNodeCache::sortHeld(Held::Item* items, size_t n, size_t depth, std::string_view keys,
                              std::vector<Held::Item>& spare) {
  const auto before = [&](const Held::Item& a, const Held::Item& b) {
    if (a.head != b.head) return a.head < b.head;
    // Keys that end within their heads: the shorter is a prefix of the
    // longer (number keys are all one length).
    if (a.length <= depth + 8 && b.length <= depth + 8) return a.length != b.length ? a.length < b.length : a.row < b.row;
    return compareEntry(keys.substr(a.at, a.length), a.row, keys.substr(b.at, b.length), b.row) < 0;
  };
  // Entries that come in order (a primary key's) are checked in one pass.
  if (std::is_sorted(items, items + n, before)) return;
  constexpr size_t kRadixFrom = 64;
  if (n < kRadixFrom) {
    std::sort(items, items + n, before);
    return;
  }
  std::vector<std::array<uint32_t, 256>> counts(8, std::array<uint32_t, 256>{});
  for (size_t k = 0; k < n; ++k)
    for (size_t b = 0; b < 8; ++b) ++counts[b][(items[k].head >> (8 * b)) & 0xFF];
  if (spare.size() < n) spare.resize(n);
  Held::Item *from = items, *to = spare.data();
  for (size_t b = 0; b < 8; ++b) {
    if (counts[b][(items[0].head >> (8 * b)) & 0xFF] == n) continue;  // a byte all share
    uint32_t at[256];
    uint32_t sum = 0;
    for (size_t d = 0; d < 256; ++d) {
      at[d] = sum;
      sum += counts[b][d];
    }
    for (size_t k = 0; k < n; ++k) to[at[(from[k].head >> (8 * b)) & 0xFF]++] = from[k];
    std::swap(from, to);
  }
  if (from != items) std::copy(from, from + n, items);
  for (size_t a = 0; a < n;) {
    size_t b = a + 1;
    bool longer = items[a].length > depth + 8;
    while (b < n && items[b].head == items[a].head) longer |= items[b++].length > depth + 8;
    if (b - a > 1) {
      if (longer && b - a >= kRadixFrom) {
        for (size_t k = a; k < b; ++k) items[k].head = headOf(keys.substr(items[k].at, items[k].length), depth + 8);
        sortHeld(items + a, b - a, depth + 8, keys, spare);
      } else if (!std::is_sorted(items + a, items + b, before)) {
        std::sort(items + a, items + b, before);
      }
    }
    a = b;
  }
}

bool IndexNodeCache::aboveAll(Pager& pager, const IndexTarget& target, std::string_view key) {
  sync(pager);
  auto c = std::find_if(ceilings_.begin(), ceilings_.end(), [&](const Ceiling& e) { return e.rootPage == target.rootPage; });
  if (c == ceilings_.end()) {
    // Learnt only here, and forgotten only with the held entries: none are
    // held for this index yet but keys of nulls only (which collide with
    // nothing), so the tree holds every key a new one could equal.
    Ceiling learnt;
    learnt.rootPage = target.rootPage;
    std::optional<std::string> last = IndexWriter(pager, target, *this).lastKey(learnt.known);
    learnt.empty = !last;
    if (last) learnt.key = std::move(*last);
    c = ceilings_.insert(ceilings_.end(), std::move(learnt));
  }
  if (!c->known) return false;
  return c->empty || compareEntry(key, RowPointer{}, c->key, RowPointer{}) > 0;
}

void IndexNodeCache::raiseCeiling(uint32_t rootPage, std::string_view key) {
  for (Ceiling& c : ceilings_) {
    if (c.rootPage != rootPage) continue;
    if (c.known && (c.empty || compareEntry(key, RowPointer{}, c.key, RowPointer{}) > 0)) {
      c.key = key;
      c.empty = false;
    }
    return;
  }
}

IndexWriter::IndexWriter(Pager& pager, IndexTarget target, IndexNodeCache& cache)
    : pager_(pager), target_(std::move(target)), cache_(cache) {
  cache.sync(pager);
}

IndexWriter::Node& IndexWriter::load(uint32_t page) const {
  if (Node* cached = cache_.find(page)) return *cached;
  // Straight from the page into the node (a parsed page in between cost a
  // second copy of every key, a third of a large delete's time).
  IndexPageView view(pager_, page);
  if (view.owner() != target_.tdefPage)
    failPage(pager_.path(), page, "index page belongs to another table than '" + target_.table + "'");
  Node n;
  n.page = page;
  n.leaf = view.isLeaf();
  n.prev = view.prev();
  n.next = view.next();
  n.tail = view.tail();
  n.entries.reserve(view.entryCount());
  view.forEach([&](const IndexEntryRef& e) {
    n.entries.push_back(Entry{EntryKey(e.key), e.row, e.child});
    return true;
  });
  return cache_.put(std::move(n));
}

IndexWriter::Layout IndexWriter::layout(const Node& node) const {
  Layout l;
  l.prefix = prefixOf(node);
  l.bytes = rawBytesOf(node);
  if (!node.entries.empty()) l.bytes -= l.prefix * (node.entries.size() - 1);
  return l;
}

void IndexWriter::store(const Node& node) { store(node, layout(node)); }

// Pages are written when the cache flushes: the cached node is the page.
void IndexWriter::store(const Node& node, const Layout& l) {
  if (l.bytes > kEntrySpace) failPage(pager_.path(), node.page, "index entries do not fit the page");
  Node* cached = cache_.find(node.page);
  if (cached != &node) cached = &cache_.put(node);
  cached->owner = target_.tdefPage;
  cache_.markDirty(*cached);
}

void IndexWriter::storeBuilt(Node&& node) {
  if (layout(node).bytes > kEntrySpace) failPage(pager_.path(), node.page, "index entries do not fit the page");
  node.owner = target_.tdefPage;
  cache_.markDirty(cache_.put(std::move(node)));
}

uint32_t IndexWriter::newPage(bool leaf) {
  uint32_t page = allocatePage(pager_);
  addToMap(pager_, target_.ownedMap, page);
  Node empty;
  empty.page = page;
  empty.leaf = leaf;
  store(empty);
  return page;
}

// Pages from the root to the leaf where (key, row) belongs.
std::vector<uint32_t> IndexWriter::pathTo(std::string_view key, RowPointer row, std::optional<Last>* bound,
                                          bool leafParsed) const {
  std::vector<uint32_t> path;
  uint32_t n = target_.rootPage;
  for (;;) {
    if (path.size() > 32) failPage(pager_.path(), n, "index of '" + target_.table + "' is deeper than 32 levels");
    path.push_back(n);
    if (!leafParsed && !cache_.find(n) && pager_.page(n)[0] == kPageIndexLeaf) return path;
    const Node& node = load(n);
    if (node.leaf) return path;
    uint32_t child = 0;
    auto at = std::lower_bound(node.entries.begin(), node.entries.end(), 0, [&](const Entry& e, int) {
      return compareEntry(e.key, e.row, key, row) < 0;
    });
    if (at != node.entries.end()) {
      child = at->child;
      if (bound) *bound = Last{std::string(at->key.view()), at->row};
    }
    if (child == 0) child = node.tail ? node.tail : (node.entries.empty() ? 0 : node.entries.back().child);
    if (child == 0) failPage(pager_.path(), n, "index node page has no children");
    n = child;
  }
}

IndexWriter::Last IndexWriter::lastOf(const Node& node) const {
  if (node.leaf || node.tail == 0) {
    if (node.entries.empty()) return Last{};
    return Last{std::string(node.entries.back().key.view()), node.entries.back().row};
  }
  return lastOf(load(node.tail));
}

// Nodes with two or more children keep the last one as tail; a node with
// one child keeps it as an entry.
void IndexWriter::applyTailRule(Node& node) {
  if (node.leaf) return;
  size_t children = node.entries.size() + (node.tail ? 1 : 0);
  if (children >= 2 && node.tail == 0) {
    node.tail = node.entries.back().child;
    node.entries.pop_back();
    node.forgetSizes();
  }
}

// `node` (path[level]) changed: write it, splitting when it overflows, and
// carry a changed last entry up.
void IndexWriter::changed(std::vector<uint32_t>& path, size_t level, Node& node, bool lastMoved) {
  // Most pages fit even without the shared prefix; only a nearly full one
  // needs the exact layout.
  if (node.rawBytes == Node::kUnknown || node.minKey == Node::kUnknown) {
    node.rawBytes = 0;
    for (const Entry& e : node.entries) {
      node.rawBytes += entrySize(e, node.leaf);
      node.minKey = std::min(node.minKey, e.key.size());
    }
  }
  Layout l;
  l.bytes = node.rawBytes;
  if (l.bytes > kEntrySpace) l = layout(node);
  if (l.bytes > kEntrySpace) {
    split(path, level, node);
    return;
  }
  store(node, l);
  if (level > 0 && lastMoved) updateParent(path, level, lastOf(node));
}

void IndexWriter::updateParent(std::vector<uint32_t>& path, size_t level, const Last& last) {
  Node& parent = load(path[level - 1]);
  uint32_t child = path[level];
  if (parent.tail == child) {
    if (level - 1 > 0) updateParent(path, level - 1, last);
    return;
  }
  for (Entry& e : parent.entries) {
    if (e.child != child) continue;
    if (e.key == last.key && e.row == last.row) return;
    e.key = last.key;
    e.row = last.row;
    parent.forgetSizes();
    // Without a tail, the parent's own last entry is this one when it is last.
    bool parentLastMoved = parent.tail == 0 && &e == &parent.entries.back();
    changed(path, level - 1, parent, parentLastMoved);
    return;
  }
  failPage(pager_.path(), parent.page, "index node page has no entry for child " + std::to_string(child));
}

void IndexWriter::split(std::vector<uint32_t>& path, size_t level, Node& node) {
  if (level == 0) {
    // The root keeps its page: its content moves to a new child first (a
    // move: a bulk load's first merge puts every entry into the root),
    // once that page is had (a full disk leaves the root as it was).
    const uint32_t rootPage = node.page;
    const uint32_t childPage = newPage(node.leaf);
    Node child = std::move(node);
    child.page = childPage;
    child.prev = child.next = 0;
    Node root;
    root.page = rootPage;
    root.leaf = false;
    Last last = lastOf(child);
    root.entries.push_back(Entry{EntryKey(last.key), last.row, child.page});
    store(root);
    path.insert(path.begin() + 1, child.page);
    split(path, 1, child);
    return;
  }
  // Pieces of the node's first entries move to new pages linked before it:
  // one half when the node holds up to two pages' worth, else full pages
  // until the rest fits (a sorted run merged into one leaf).
  const size_t raw = rawBytesOf(node);
  std::vector<size_t> cuts;  // end of each piece
  if (raw <= 2 * kEntrySpace) {
    cuts.push_back((node.entries.size() + 1) / 2);
  } else {
    size_t at = 0, rest = raw;
    while (rest > kEntrySpace && at < node.entries.size()) {
      size_t bytes = 0, from = at;
      while (at < node.entries.size() && bytes + entrySize(node.entries[at], node.leaf) <= kEntrySpace)
        bytes += entrySize(node.entries[at++], node.leaf);
      if (at == from) failPage(pager_.path(), node.page, "an index entry is larger than a page");
      rest -= bytes;
      cuts.push_back(at);
    }
  }
  std::vector<Entry> forParent;
  uint32_t prev = node.prev;
  size_t from = 0;
  for (size_t end : cuts) {
    Node left;
    left.page = newPage(node.leaf);
    left.leaf = node.leaf;
    left.entries.assign(std::make_move_iterator(node.entries.begin() + static_cast<long>(from)),
                        std::make_move_iterator(node.entries.begin() + static_cast<long>(end)));
    applyTailRule(left);
    left.prev = prev;
    left.next = node.page;  // until the next piece follows
    if (prev) {
      Node& before = load(prev);
      before.next = left.page;
      store(before);
    }
    Last last = lastOf(left);
    forParent.push_back(Entry{EntryKey(last.key), last.row, left.page});
    prev = left.page;
    from = end;
    storeBuilt(std::move(left));
  }
  node.entries.erase(node.entries.begin(), node.entries.begin() + static_cast<long>(from));
  node.forgetSizes();
  node.prev = prev;
  store(node);

  Node& parent = load(path[level - 1]);
  auto at = std::find_if(parent.entries.begin(), parent.entries.end(), [&](const Entry& e) { return e.child == node.page; });
  if (at == parent.entries.end() && parent.tail != node.page)
    failPage(pager_.path(), parent.page, "index node page has no entry for child " + std::to_string(node.page));
  parent.entries.insert(at, forParent.begin(), forParent.end());
  parent.forgetSizes();
  applyTailRule(parent);
  changed(path, level - 1, parent);
}

bool IndexWriter::insert(const std::string& key, RowPointer row, bool unique) {
  cache_.mergeHeld(pager_, target_.rootPage);  // a held removal may free this key
  std::vector<uint32_t> path = pathTo(key, row);
  Node& leaf = load(path.back());
  auto pos = std::lower_bound(leaf.entries.begin(), leaf.entries.end(), 0, [&](const Entry& e, int) {
    return compareEntry(e.key, e.row, key, row) < 0;
  });
  if (pos != leaf.entries.end() && pos->key == key && pos->row == row)
    failPage(pager_.path(), leaf.page, "index of '" + target_.table + "' already holds this row");
  // Equal keys sit next to each other, on this leaf or across its ends.
  const EntryKey* before = pos != leaf.entries.begin() ? &std::prev(pos)->key
                           : leaf.prev ? (load(leaf.prev).entries.empty() ? nullptr : &load(leaf.prev).entries.back().key)
                                       : nullptr;
  const EntryKey* after = pos != leaf.entries.end() ? &pos->key
                          : leaf.next ? (load(leaf.next).entries.empty() ? nullptr : &load(leaf.next).entries.front().key)
                                      : nullptr;
  bool distinct = !(before && *before == key) && !(after && *after == key);
  if (!distinct && unique) throw DuplicateKey();
  bool last = pos == leaf.entries.end();
  cache_.raiseCeiling(target_.rootPage, key);
  leaf.entries.insert(pos, Entry{EntryKey(key), row, 0});
  if (leaf.rawBytes != Node::kUnknown) leaf.rawBytes += key.size() + 4;
  if (leaf.minKey != Node::kUnknown) leaf.minKey = std::min(leaf.minKey, key.size());
  changed(path, path.size() - 1, leaf, last);
  return distinct;
}

size_t IndexWriter::runEnd(const SortedEntries& entries, size_t from, const std::optional<Last>& bound) {
  if (!bound) return entries.size();
  size_t to = from + 1;
  while (to < entries.size() && compareEntry(entries[to].first, entries[to].second, bound->key, bound->row) <= 0) ++to;
  return to;
}

uint32_t IndexWriter::insertSorted(const SortedEntries& entries) {
  uint32_t distinct = 0;
  size_t i = 0;
  while (i < entries.size()) {
    cache_.trim(pager_);  // a merge may reach every leaf of the index
    std::optional<Last> bound;
    std::vector<uint32_t> path = pathTo(entries[i].first, entries[i].second, &bound, false);
    const size_t j = runEnd(entries, i, bound);
    if (!cache_.find(path.back()) && insertInPlace(path.back(), entries, i, j, distinct)) {
      i = j;
      continue;
    }

    Node& leaf = load(path.back());
    const std::vector<Entry>& old = leaf.entries;
    std::vector<Entry> merged;
    merged.reserve(old.size() + (j - i));
    size_t a = 0;
    for (size_t k = i; k < j; ++k) {
      const std::string_view key = entries[k].first;
      int c = 1;
      while (a < old.size() && (c = compareEntry(old[a].key, old[a].row, key, entries[k].second)) < 0)
        merged.push_back(std::move(leaf.entries[a++]));
      if (a < old.size() && c == 0)
        failPage(pager_.path(), leaf.page, "index of '" + target_.table + "' already holds this row");
      // A key is new when no old entry has it: those on either side of its
      // place, here or at the ends of the neighbouring leaves (the previous
      // one may already hold this run's key from the run before, which
      // counted it). The last one placed is the old entry before it, or a
      // new one with a smaller key.
      if (k == i || key != entries[k - 1].first) {
        bool had = (a < old.size() && old[a].key == key) || (!merged.empty() && merged.back().key == key);
        if (!had && a == 0 && leaf.prev) {
          const Node& before = load(leaf.prev);
          had = !before.entries.empty() && before.entries.back().key == key;
        }
        if (!had && a == old.size() && leaf.next) {
          const Node& after = load(leaf.next);
          had = !after.entries.empty() && after.entries.front().key == key;
        }
        if (!had) ++distinct;
      }
      merged.push_back(Entry{EntryKey(key), entries[k].second, 0});
    }
    bool lastMoved = a == old.size();
    for (; a < old.size(); ++a) merged.push_back(std::move(leaf.entries[a]));
    leaf.entries = std::move(merged);
    leaf.forgetSizes();
    changed(path, path.size() - 1, leaf, lastMoved);
    i = j;
  }
  return distinct;
}

bool IndexWriter::hasKey(const std::string& key) {
  cache_.mergeHeld(pager_, target_.rootPage);
  std::vector<uint32_t> path = pathTo(key, RowPointer{});
  const Node& leaf = load(path.back());
  auto pos = std::lower_bound(leaf.entries.begin(), leaf.entries.end(), 0, [&](const Entry& e, int) {
    return compareEntry(e.key, e.row, key, RowPointer{}) < 0;
  });
  if (pos != leaf.entries.end()) return pos->key == key;
  if (!leaf.next) return false;
  const Node& next = load(leaf.next);
  return !next.entries.empty() && next.entries.front().key == key;
}

std::optional<std::string> IndexWriter::lastKey(bool& known) const {
  uint32_t n = target_.rootPage;
  for (size_t depth = 0;; ++depth) {
    if (depth > 32) failPage(pager_.path(), n, "index of '" + target_.table + "' is deeper than 32 levels");
    const Node& node = load(n);
    if (node.leaf) {
      known = node.next == 0 && (!node.entries.empty() || n == target_.rootPage);
      if (node.entries.empty()) return std::nullopt;
      return std::string(node.entries.back().key.view());
    }
    uint32_t child = node.tail ? node.tail : (node.entries.empty() ? 0 : node.entries.back().child);
    if (child == 0) failPage(pager_.path(), n, "index node page has no children");
    n = child;
  }
}

void IndexWriter::removeSorted(const SortedEntries& entries) {
  size_t i = 0;
  while (i < entries.size()) {
    cache_.trim(pager_);  // a bulk delete may reach every leaf of the index
    std::optional<Last> bound;
    std::vector<uint32_t> path = pathTo(entries[i].first, entries[i].second, &bound, false);
    const size_t j = runEnd(entries, i, bound);
    if (!cache_.find(path.back()) && removeInPlace(path.back(), entries, i, j)) {
      i = j;
      continue;
    }
    Node& leaf = load(path.back());
    std::vector<Entry>& kept = leaf.entries;
    const size_t count = kept.size();
    size_t k = i, n = 0;
    bool lastGone = false;
    for (size_t r = 0; r < count; ++r) {
      if (k < j) {
        const int c = compareEntry(kept[r].key, kept[r].row, entries[k].first, entries[k].second);
        if (c > 0) break;  // entries[k] is not there
        if (c == 0) {
          ++k;
          lastGone = r + 1 == count;
          continue;
        }
      }
      if (n != r) kept[n] = std::move(kept[r]);
      ++n;
    }
    if (k < j) {
      const RowPointer row = entries[k].second;
      failPage(pager_.path(), leaf.page, "index of '" + target_.table + "' has no entry for row " + std::to_string(row.row) +
                                             " of page " + std::to_string(row.page));
    }
    kept.erase(kept.begin() + static_cast<long>(n), kept.end());
    leaf.forgetSizes();
    const size_t level = path.size() - 1;
    if (kept.empty() && level > 0)
      removeChild(path, level - 1, leaf.page);
    else
      changed(path, level, leaf, lastGone);
    i = j;
  }
}

// Takes the run entries[from, to) out of a leaf that is not parsed, on the
// page itself, when none is the leaf's first entry or its last: the shared
// prefix and the keys above stay as they are, and the leaf is neither parsed
// nor written whole (most of a large delete's index work). False when that
// does not hold (or an entry is missing); the caller then goes the parsed way.
bool IndexWriter::removeInPlace(uint32_t leaf, const SortedEntries& entries, size_t from, size_t to) {
  IndexPageView view(pager_, leaf);
  if (view.owner() != target_.tdefPage)
    failPage(pager_.path(), leaf, "index page belongs to another table than '" + target_.table + "'");
  const size_t count = view.entryCount(), first = view.find(entries[from].first, entries[from].second);
  if (!view.isLeaf() || first == 0 || first >= count) return false;
  // The run is sorted like the page: one walk from the first finds the rest.
  std::vector<size_t> gone{first};
  size_t next = from + 1, at = first + 1;
  if (next < to)
    view.forEachFrom(at, [&](const IndexEntryRef& e) {
      const int c = compareEntry(e.key, e.row, entries[next].first, entries[next].second);
      if (c > 0) return false;
      if (c == 0) {
        gone.push_back(at);
        ++next;
      }
      ++at;
      return next < to;
    });
  if (next < to || gone.back() + 1 >= count) return false;
  // Where each entry lies, read before the page changes (the view may be
  // looking at the transaction's copy).
  std::vector<std::pair<size_t, size_t>> spans;
  spans.reserve(gone.size());
  for (size_t g : gone) spans.emplace_back(view.entryStart(g), view.entryEnd(g));
  size_t used = view.usedEnd();
  const size_t usedBefore = used;
  uint8_t* p = pager_.change(leaf);
  // The bitmap as one number, a word at a time (bit by bit it was a seventh
  // of a large merge's deletes).
  constexpr size_t kBitmapBytes = kIndexEntriesStart - kIndexBitmapStart;
  constexpr size_t kWords = (kBitmapBytes + 7) / 8;
  uint8_t* bitmap = p + kIndexBitmapStart;
  uint64_t bits[kWords] = {};
  for (size_t j = 0; j < kBitmapBytes; ++j) bits[j / 8] |= uint64_t{bitmap[j]} << (8 * (j % 8));
  // Of word w, the bits below bit n of the bitmap.
  const auto below = [](size_t n, size_t w) -> uint64_t {
    if (n >= 64 * (w + 1)) return ~uint64_t{0};
    if (n <= 64 * w) return 0;
    return (uint64_t{1} << (n - 64 * w)) - 1;
  };
  // Last first, so that the places of the ones before still hold. The ends
  // before an entry's stay, its own goes, the later ones move down by its length.
  for (size_t g = spans.size(); g-- > 0;) {
    const auto [start, end] = spans[g];
    const size_t length = end - start, cut = end - kIndexEntriesStart;
    std::memmove(p + start, p + end, used - end);
    used -= length;
    const auto later = [&](size_t w) { return w < kWords ? bits[w] & ~below(cut + 1, w) : 0; };
    const size_t wordShift = length / 64, bitShift = length % 64;
    uint64_t out[kWords];
    for (size_t w = 0; w < kWords; ++w) {
      uint64_t moved = later(w + wordShift) >> bitShift;
      if (bitShift) moved |= later(w + wordShift + 1) << (64 - bitShift);
      out[w] = (bits[w] & below(cut, w)) | moved;
    }
    std::memcpy(bits, out, sizeof bits);
  }
  std::memset(p + used, 0, usedBefore - used);
  for (size_t j = 0; j < kBitmapBytes; ++j) bitmap[j] = static_cast<uint8_t>(bits[j / 8] >> (8 * (j % 8)));
  put16(p + 2, static_cast<uint16_t>(kPageSize - used));
  return true;
}

// Puts the run entries[from, to) into a leaf that is not parsed, on the page
// itself, when each goes between two of its entries and all fit in its free
// space: the shared prefix (common to the first and last key, so to every key
// between) and the last key stay, the parent is untouched, and the leaf is
// neither parsed nor written whole (most of a merge's index work: its rows
// reach scattered leaves one entry each). False when that does not hold (or
// an entry is there already); the caller then goes the parsed way.
bool IndexWriter::insertInPlace(uint32_t leaf, const SortedEntries& entries, size_t from, size_t to,
                                uint32_t& distinct) {
  IndexPageView view(pager_, leaf);
  if (view.owner() != target_.tdefPage)
    failPage(pager_.path(), leaf, "index page belongs to another table than '" + target_.table + "'");
  if (!view.isLeaf()) return false;
  const size_t prefix = view.prefixLength(), used = view.usedEnd();
  // Each new key must begin with the prefix as stored (another writer's
  // prefix may reach into the first entry's row pointer). The entries as
  // read, before the page changes.
  const uint8_t* shared = pager_.page(leaf) + kIndexEntriesStart;
  size_t adding = 0;
  for (size_t k = from; k < to; ++k) {
    const std::string_view key = entries[k].first;
    if (key.size() < prefix || std::memcmp(key.data(), shared, prefix) != 0) return false;
    adding += key.size() - prefix + 4;
  }
  if (used + adding > kPageSize) return false;
  // One walk from the entry before the run's first key: each new entry goes
  // before the first old one above it (`places`), which must not be the
  // first entry and must exist.
  std::vector<size_t> places;
  places.reserve(to - from);
  uint32_t added = 0;
  size_t k = from, at = view.lowerBound(entries[from].first);
  at = at > 0 ? at - 1 : 0;
  std::string before;
  bool haveBefore = false, inside = true;
  view.forEachFrom(at, [&](const IndexEntryRef& e) {
    for (; k < to; ++k) {
      const int c = compareEntry(e.key, e.row, entries[k].first, entries[k].second);
      if (c < 0) break;
      if (c == 0 || !haveBefore) {
        inside = false;
        return false;
      }
      // A new key when neither neighbour has it (a key equal to the run's
      // previous one was counted with it).
      const std::string_view key = entries[k].first;
      if ((k == from || key != entries[k - 1].first) && before != key && e.key != key) ++added;
      places.push_back(at);
    }
    before.assign(e.key);
    haveBefore = true;
    ++at;
    return k < to;
  });
  if (!inside || k < to) return false;
  const size_t count = view.entryCount();
  uint8_t old[kPageSize];
  const size_t oldBytes = used - kIndexEntriesStart;
  std::memcpy(old, shared, oldBytes);
  uint8_t* p = pager_.change(leaf);
  // The old entries' ends, then the page written anew from them and the run.
  constexpr size_t kBitmapBytes = kIndexEntriesStart - kIndexBitmapStart;
  uint8_t* bitmap = p + kIndexBitmapStart;
  std::vector<size_t> ends;
  ends.reserve(count);
  for (size_t b = 0; b < kBitmapBytes; ++b)
    for (uint32_t bits = bitmap[b]; bits; bits &= bits - 1) ends.push_back(8 * b + static_cast<size_t>(__builtin_ctz(bits)));
  if (ends.size() != count) failPage(pager_.path(), leaf, "index page changed while it was read");
  std::memset(bitmap, 0, kBitmapBytes);
  size_t out = 0, read = 0, next = 0;
  const auto mark = [&] { bitmap[out / 8] = static_cast<uint8_t>(bitmap[out / 8] | (1u << (out % 8))); };
  uint8_t* entriesAt = p + kIndexEntriesStart;
  for (size_t j = 0; j < count; ++j) {
    for (; next < places.size() && places[next] == j; ++next) {
      const std::string_view key = entries[from + next].first;
      const RowPointer row = entries[from + next].second;
      std::memcpy(entriesAt + out, key.data() + prefix, key.size() - prefix);
      out += key.size() - prefix;
      const uint8_t pointer[4] = {static_cast<uint8_t>(row.page >> 16), static_cast<uint8_t>(row.page >> 8),
                                  static_cast<uint8_t>(row.page), row.row};
      std::memcpy(entriesAt + out, pointer, 4);
      out += 4;
      mark();
    }
    std::memcpy(entriesAt + out, old + read, ends[j] - read);
    out += ends[j] - read;
    read = ends[j];
    mark();
  }
  put16(p + 2, static_cast<uint16_t>(kPageSize - kIndexEntriesStart - out));
  distinct += added;
  return true;
}

// Takes the empty page `child` out of the tree below path[level].
void IndexWriter::removeChild(std::vector<uint32_t>& path, size_t level, uint32_t child) {
  Node gone = load(child);
  cache_.forget(child);
  if (gone.prev) {
    Node& before = load(gone.prev);
    before.next = gone.next;
    store(before);
  }
  if (gone.next) {
    Node& after = load(gone.next);
    after.prev = gone.prev;
    store(after);
  }
  removeFromMap(pager_, target_.ownedMap, child);
  freePage(pager_, child);

  Node& parent = load(path[level]);
  if (parent.tail == child) {
    parent.tail = 0;
    applyTailRule(parent);  // the last entry's child becomes the tail when others remain
  } else {
    auto it = std::find_if(parent.entries.begin(), parent.entries.end(), [&](const Entry& e) { return e.child == child; });
    if (it == parent.entries.end())
      failPage(pager_.path(), parent.page, "index node page has no entry for child " + std::to_string(child));
    parent.entries.erase(it);
    parent.forgetSizes();
    if (parent.tail && parent.entries.empty()) {
      // One child left: it is kept as an entry, not a tail.
      Last last = lastOf(load(parent.tail));
      parent.entries.push_back(Entry{EntryKey(last.key), last.row, parent.tail});
      parent.tail = 0;
      parent.forgetSizes();
    }
  }
  if (parent.entries.empty() && parent.tail == 0) {
    if (level == 0) {
      Node root;
      root.page = parent.page;
      root.leaf = true;
      store(root);  // replaces the cached node `parent` refers to
      return;
    }
    removeChild(path, level - 1, parent.page);
    return;
  }
  path.resize(level + 1);
  changed(path, level, parent);
}

}  // namespace jet
