/*
 * Reads a table's rows. Table holds a parsed definition and keeps three lazy caches, each tied to
 * the pager's counters: the row count, autonumber and distinct-key counts, reread from the
 * definition page when the pager's generation or write count moves; the owned data-page list,
 * reread from the usage map when the generation moves; and the change refusal, worked out per
 * default sort order. RowCursor walks dataPages() page by page and slot by slot. It sends each
 * slot through loadSlot, which checks that the page belongs to this table, follows overflow
 * pointers and pins the page holding the row. Values are decoded from the current RowView only
 * when value(), storedValue(), appendText() or appendBytes() is called.
 */
#include "table.h"

#include "bytes.h"
#include "data_page.h"
#include "error.h"
#include "index_key.h"
#include "long_value.h"
#include "text_codec.h"

namespace jet {

Table::Table(const Pager& pager, TableDef def)
    : pager_(pager), def_(std::move(def)), countsGeneration_(pager.generation()), countsWrites_(pager.writes()) {}

const TableDef& Table::def() const {
  // A transaction can change the same page again without a new generation, so the write count is
  // compared as well.
  if (countsGeneration_ != pager_.generation() || countsWrites_ != pager_.writes()) {
    const uint8_t* p = pager_.page(def_.tdefPage);
    def_.rowCount = le32(p + 16);
    def_.autoNumber = le32(p + 20);
    // Each real index has a 12-byte entry from offset 63 with its distinct count 4 bytes in. The
    // bound stops reading at the page's end for tables with many indexes.
    for (size_t i = 0; i < def_.realIndexes.size() && 63 + 12 * i + 8 <= kPageSize; ++i)
      def_.realIndexes[i].distinctCount = le32(p + 63 + 12 * i + 4);
    countsGeneration_ = pager_.generation();
    countsWrites_ = pager_.writes();
  }
  return def_;
}

const std::string& Table::changeRefusal(SortOrder databaseDefault) const {
  // Cached per sort order: a different database default sort order makes it work the answer out
  // again.
  if (!changeRefusal_ || changeRefusal_->first != databaseDefault) {
    std::string why;
    // Stops at the first index whose keys cannot be encoded, so `why` holds that index's reason.
    // It stays empty when every index passes, and the cached answer is then "".
    for (const RealIndex& ix : def_.realIndexes)
      if (!canEncodeKeys(def_, ix, databaseDefault, &why)) break;
    changeRefusal_.emplace(databaseDefault, why.empty() ? why : "table '" + def_.name + "' cannot be changed: " + why);
  }
  return changeRefusal_->second;
}

bool Table::relocate(const TableDef& fresh) {
  const TableDef& old = def_;
  // The page-independent shape must match exactly: names, numbering, offsets, flags and index
  // composition. Any difference leaves this object untouched and returns false.
  bool same = fresh.name == old.name && fresh.maxCols == old.maxCols && fresh.numVarCols == old.numVarCols &&
              fresh.columns.size() == old.columns.size() && fresh.realIndexes.size() == old.realIndexes.size() &&
              fresh.logicalIndexes.size() == old.logicalIndexes.size();
  for (size_t i = 0; same && i < old.columns.size(); ++i) {
    const Column &a = old.columns[i], &b = fresh.columns[i];
    same = a.name == b.name && a.type == b.type && a.number == b.number && a.varIndex == b.varIndex &&
           a.fixedOffset == b.fixedOffset && a.length == b.length && a.flags == b.flags && a.extFlags == b.extFlags &&
           a.precision == b.precision && a.scale == b.scale && a.hasLvMaps == b.hasLvMaps;
  }
  for (size_t i = 0; same && i < old.realIndexes.size(); ++i) {
    const RealIndex &a = old.realIndexes[i], &b = fresh.realIndexes[i];
    same = a.flags == b.flags && a.columns.size() == b.columns.size();
    for (size_t k = 0; same && k < a.columns.size(); ++k)
      same = a.columns[k].columnNumber == b.columns[k].columnNumber && a.columns[k].ascending == b.columns[k].ascending;
  }
  for (size_t i = 0; same && i < old.logicalIndexes.size(); ++i)
    same = old.logicalIndexes[i].name == fresh.logicalIndexes[i].name &&
           old.logicalIndexes[i].realIndex == fresh.logicalIndexes[i].realIndex &&
           old.logicalIndexes[i].kind == fresh.logicalIndexes[i].kind;
  if (!same) return false;
  // Only locations and sort orders are taken from `fresh`; the column and index objects stay where
  // they are, so references held into def_ remain valid.
  def_.tdefPage = fresh.tdefPage;
  def_.pages = fresh.pages;
  def_.ownedMap = fresh.ownedMap;
  def_.freeMap = fresh.freeMap;
  for (size_t i = 0; i < def_.columns.size(); ++i) {
    Column& c = def_.columns[i];
    c.sortOrder = fresh.columns[i].sortOrder;
    c.lvOwnedMap = fresh.columns[i].lvOwnedMap;
    c.lvFreeMap = fresh.columns[i].lvFreeMap;
  }
  for (size_t i = 0; i < def_.realIndexes.size(); ++i) {
    def_.realIndexes[i].ownedMap = fresh.realIndexes[i].ownedMap;
    def_.realIndexes[i].rootPage = fresh.realIndexes[i].rootPage;
  }
  def_.realIndexOffset = fresh.realIndexOffset;
  def_.logicalIndexOffset = fresh.logicalIndexOffset;
  def_.longValueMapsOffset = fresh.longValueMapsOffset;
  def_.longValueMapCount = fresh.longValueMapCount;
  // Cached page lists and refusals describe the old pages or sort orders, so they are dropped and
  // rebuilt on next use.
  owned_.reset();
  changeRefusal_.reset();
  countsGeneration_ = 0;  // the counts are read again from the new page
  countsWrites_ = ~uint64_t{0};
  return true;
}

const std::vector<uint32_t>& Table::dataPages() const {
  // Keyed on the generation only; a change within the same generation does not reread the usage
  // map.
  if (!owned_ || ownedGeneration_ != pager_.generation()) {
    owned_ = readUsageMap(pager_, def_.ownedMap);
    ownedGeneration_ = pager_.generation();
  }
  return owned_->pages;
}

RowCursor::RowCursor(const Table& table) : table_(table), pager_(table.pager()) {}

bool RowCursor::loadSlot(RowPointer where, bool fromScan) {
  const std::string& file = pager_.path();
  DataPageView page = dataPage(pager_, where.page);
  // A slot's data page must name this table's definition page as its owner; anything else raises
  // instead of returning rows of another table.
  if (page.owner() != table_.def().tdefPage)
    failPage(file, where.page, "belongs to table definition " + std::to_string(page.owner()) + ", not to '" +
                                   table_.def().name + "' (" + std::to_string(table_.def().tdefPage) + ")");
  RowSlot s = page.slot(where.row, file);
  // During a scan a deleted slot is skipped before its overflow bit is looked at. On a direct move
  // the overflow bit is checked first.
  if (fromScan && s.deleted()) return false;
  if (s.overflow()) {
    // An overflow slot begins with a pointer to the moved row; Access writes
    // one hop, so more than a few means a damaged file.
    RowPointer target = where;
    // Up to 8 hops are followed: the check runs before each hop, so the ninth raises. Each hop
    // checks the target page's owner again.
    for (int hop = 0; s.overflow(); ++hop) {
      if (hop == 8) failPage(file, where.page, "overflow rows chain more than 8 times from row " + std::to_string(where.row));
      if (s.length() < 4) failPage(file, target.page, "overflow row " + std::to_string(target.row) + " is too short");
      target = RowPointer::fromLe(page.bytes + s.start);
      page = dataPage(pager_, target.page);
      if (page.owner() != table_.def().tdefPage)
        failPage(file, target.page, "is the target of an overflow row of '" + table_.def().name +
                                        "' but belongs to another table");
      s = page.slot(target.row, file);
    }
    // The row comes from the final target, but position_ below stays at the slot that was asked
    // for, so position() reports the pointer slot.
    row_ = RowView(page.bytes + s.start, s.length(), table_.def(), file, target.page);
    rowPage_ = PagePin(pager_, target.page);
  } else {
    if (!fromScan && s.deleted()) return false;
    row_ = RowView(page.bytes + s.start, s.length(), table_.def(), file, where.page);
    rowPage_ = PagePin(pager_, where.page);
  }
  // Set only after a successful load; a false return leaves the previous position.
  position_ = where;
  return true;
}

bool RowCursor::next() {
  const std::vector<uint32_t>& pages = table_.dataPages();
  // pageIndex_ and slot_ persist between calls. slot_ starts at -1 so the pre-increment visits
  // slot 0 first, and it resets to -1 for each new page.
  while (pageIndex_ < pages.size()) {
    DataPageView page = dataPage(pager_, pages[pageIndex_]);
    int count = page.rowCount();
    while (++slot_ < count) {
      if (loadSlot(RowPointer{pages[pageIndex_], static_cast<uint8_t>(slot_)}, true)) return true;
    }
    ++pageIndex_;
    slot_ = -1;
  }
  return false;
}

bool RowCursor::moveTo(RowPointer where) {
  // Each check turns a pointer outside the file, to a non-data page, to another table's page or
  // past the last slot into false. Without them, loadSlot would raise on some of these.
  if (!pager_.contains(where.page)) return false;
  const uint8_t* p = pager_.page(where.page);
  if (p[0] != kPageData || DataPageView{p, where.page}.owner() != table_.def().tdefPage) return false;
  if (where.row >= DataPageView{p, where.page}.rowCount()) return false;
  return loadSlot(where, false);
}

bool RowCursor::isNull(const Column& c) const {
  // A Boolean lives in the null mask itself, so it is never null.
  if (c.type == ColumnType::Boolean) return false;
  return !row_.present(c);
}

bool RowCursor::appendBytes(const Column& c, std::vector<uint8_t>& out) const {
  ValueBytes b = row_.bytes(c);
  if (!b.data) return false;
  if (isLongValue(c.type)) {
    // A long value whose slot is zero bytes long is present but empty; readLongValue is not
    // called.
    if (b.length == 0) return true;  // a zero-byte slot reads as empty
    readLongValue(pager_, b.data, b.length, position_.page, out);
  } else {
    out.insert(out.end(), b.data, b.data + b.length);
  }
  return true;
}

bool RowCursor::appendText(const Column& c, std::string& out) const {
  ValueBytes b = row_.bytes(c);
  if (!b.data) return false;
  if (c.type == ColumnType::Memo) {
    // scratch_ is reused across calls, so reading many memos does not allocate each time.
    scratch_.clear();
    if (b.length > 0) readLongValue(pager_, b.data, b.length, position_.page, scratch_);
    decodeText(scratch_.data(), scratch_.size(), out);
  } else {
    decodeText(b.data, b.length, out);
  }
  return true;
}

// Text, Memo and byte types are read through appendText/appendBytes. Everything else is a fixed
// value and must be at least as long as the column's length, or the read raises.
Value RowCursor::value(const Column& c) const {
  if (c.type == ColumnType::Boolean) return row_.maskBit(c.number);
  ValueBytes b = row_.bytes(c);
  if (!b.data) return std::monostate{};
  switch (c.type) {
    case ColumnType::Text:
    case ColumnType::Memo: {
      std::string s;
      appendText(c, s);
      return s;
    }
    case ColumnType::Ole:
    case ColumnType::Binary:
    case ColumnType::Unknown0D:
    case ColumnType::Unknown11: {
      Bytes bytes;
      appendBytes(c, bytes);
      return bytes;
    }
    default:
      if (b.length < c.length)
        failPage(pager_.path(), position_.page, "row " + std::to_string(position_.row) + ": column '" + c.name +
                                                    "' is shorter than its type");
      return decodeFixed(c, b.data, b.length);
  }
}

void RowCursor::storedValue(const Column& c, Value& out) const {
  const bool text = c.type == ColumnType::Text || c.type == ColumnType::Memo;
  const bool bytes = c.type == ColumnType::Ole || c.type == ColumnType::Binary || c.type == ColumnType::Unknown0D ||
                     c.type == ColumnType::Unknown11;
  if (!text && !bytes) {
    out = value(c);
    return;
  }
  ValueBytes b = row_.bytes(c);
  if (!b.data) {
    out = std::monostate{};
    return;
  }
  if (bytes) {
    // Reuses a Bytes already held in `out`, keeping its capacity; only a different alternative is
    // replaced.
    Bytes* into = std::get_if<Bytes>(&out);
    if (!into) into = &out.emplace<Bytes>();
    into->clear();
    appendBytes(c, *into);
    return;
  }
  std::u16string* units = std::get_if<std::u16string>(&out);
  if (!units) units = &out.emplace<std::u16string>();
  if (c.type == ColumnType::Memo) {
    scratch_.clear();
    if (b.length > 0) readLongValue(pager_, b.data, b.length, position_.page, scratch_);
    decodeTextUtf16(scratch_.data(), scratch_.size(), *units);
  } else {
    decodeTextUtf16(b.data, b.length, *units);
  }
}

}  // namespace jet
