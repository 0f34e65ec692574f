#include "table_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>

#include "data_page.h"
#include "error.h"
#include "index_key.h"
#include "index_page.h"
#include "index_writer.h"
#include "long_value.h"
#include "page_alloc.h"
#include "row_codec.h"
#include "text_codec.h"
#include "usage_map.h"

namespace jet {

namespace {

constexpr size_t kRowLimit = 4060;          // largest row we write (room for the row table)
constexpr size_t kInlineLongValue = 64;     // long values up to this stay in the row
constexpr size_t kSingleLvalRow = 4076;     // up to this in one LVAL row
constexpr size_t kChainChunk = 4072;        // data bytes per chained LVAL row
constexpr size_t kKeepInFreeMap = 128;      // pages with less room leave the free-space map

const char* typeWord(ColumnType t) {
  switch (t) {
    case ColumnType::Boolean: return "yes/no";
    case ColumnType::Byte:
    case ColumnType::Integer:
    case ColumnType::Long: return "whole-number";
    case ColumnType::Currency: return "currency";
    case ColumnType::Single:
    case ColumnType::Double: return "number";
    case ColumnType::DateTime: return "date/time";
    case ColumnType::Text:
    case ColumnType::Memo: return "text";
    case ColumnType::Guid: return "GUID";
    case ColumnType::Decimal: return "decimal";
    default: return "binary";
  }
}

[[noreturn]] void badValue(const TableDef& def, const Column& c, const std::string& what) {
  throw Error("column '" + c.name + "' of table '" + def.name + "': " + what);
}

template <typename T>
const T& need(const TableDef& def, const Column& c, const Value& v) {
  const T* p = std::get_if<T>(&v);
  if (!p) badValue(def, c, std::string("takes ") + typeWord(c.type) + " values");
  return *p;
}

const Value& needText(const TableDef& def, const Column& c, const Value& v) {
  if (!isText(v)) badValue(def, c, std::string("takes ") + typeWord(c.type) + " values");
  return v;
}

// Appends the stored form of a text value to `out`: UTF-16LE, or Access's
// compressed form (FF FE, then one byte a character) where the column
// allows it and every character fits a byte.
void appendTextBytes(const Column& c, const Value& text, std::vector<uint8_t>& out) {
  const size_t at = out.size();
  bool latin1 = true;
  if (auto u = std::get_if<std::u16string>(&text)) {
    static_assert(std::endian::native == std::endian::little, "units are copied as stored, little-endian");
    latin1 = std::all_of(u->begin(), u->end(), [](char16_t unit) { return unit >= 1 && unit <= 0xFF; });
    out.resize(at + u->size() * 2);
    std::memcpy(out.data() + at, u->data(), u->size() * 2);
  } else {
    std::vector<uint8_t> units = utf8ToUtf16le(std::get<std::string>(text), latin1);
    out.insert(out.end(), units.begin(), units.end());
  }
  const size_t units = (out.size() - at) / 2;
  bool compress = c.isCompressible() && units >= 3 && (c.type != ColumnType::Memo || units <= 1024) && latin1;
  if (compress) {
    // FF FE, then each unit's low byte (gathered forward, then moved up).
    uint8_t* p = out.data() + at;
    for (size_t i = 0; i < units; ++i) p[i] = p[2 * i];
    std::memmove(p + 2, p, units);
    p[0] = 0xFF;
    p[1] = 0xFE;
    out.resize(at + 2 + units);
  }
}

// Writes a fixed-length value into its `c.length` bytes at `p` (zeroed).
void putFixed(const Column& c, const Value& v, uint8_t* p) {
  switch (c.type) {
    case ColumnType::Byte: p[0] = static_cast<uint8_t>(std::get<int64_t>(v)); break;
    case ColumnType::Integer: put16(p, static_cast<uint16_t>(std::get<int64_t>(v))); break;
    case ColumnType::Long: put32(p, static_cast<uint32_t>(std::get<int64_t>(v))); break;
    case ColumnType::Currency: put64(p, static_cast<uint64_t>(std::get<Currency>(v).scaled)); break;
    case ColumnType::Single: {
      uint32_t bits;
      float f = std::get<float>(v);
      std::memcpy(&bits, &f, 4);
      put32(p, bits);
      break;
    }
    case ColumnType::Double:
    case ColumnType::DateTime: {
      double d = c.type == ColumnType::Double ? std::get<double>(v) : std::get<DateTime>(v).days;
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      put64(p, bits);
      break;
    }
    case ColumnType::Guid: std::memcpy(p, std::get<Guid>(v).bytes.data(), 16); break;
    case ColumnType::Decimal: {
      const Decimal& d = std::get<Decimal>(v);
      p[0] = d.negative ? 0x80 : 0x00;
      for (int w = 0; w < 4; ++w) put32(p + 1 + 4 * w, static_cast<uint32_t>(d.magnitude >> (32 * (3 - w))));
      break;
    }
    case ColumnType::Text: {
      std::u16string units = textUnits(v);
      for (size_t i = 0; i < units.size() && 2 * i + 1 < c.length; ++i) put16(p + 2 * i, static_cast<uint16_t>(units[i]));
      break;
    }
    default: {
      const Bytes& b = std::get<Bytes>(v);
      std::memcpy(p, b.data(), std::min<size_t>(b.size(), c.length));
      break;
    }
  }
}

int64_t readTdef32(const Pager& pager, uint32_t tdef, size_t offset) {
  return static_cast<int64_t>(le32(pager.page(tdef) + offset));
}

}  // namespace

double fromCalendar(const CalendarTime& t) {
  // Days from civil (Howard Hinnant's algorithm), then 1899-12-30 as day 0.
  int64_t y = t.year - (t.month <= 2);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = t.month > 2 ? t.month - 3 : t.month + 9;
  int64_t doy = (153 * mp + 2) / 5 + t.day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = era * 146097 + doe - 719468 + 25569;
  double fraction = (t.hour * 3600.0 + t.minute * 60.0 + t.second + static_cast<double>(t.nanos) / 1e9) / 86400.0;
  return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

void checkValue(const TableDef& def, const Column& c, const Value& v) {
  if (isNull(v)) return;
  switch (c.type) {
    case ColumnType::Boolean: need<bool>(def, c, v); return;
    case ColumnType::Byte:
    case ColumnType::Integer:
    case ColumnType::Long: {
      int64_t n = need<int64_t>(def, c, v);
      int64_t lo = c.type == ColumnType::Byte ? 0 : c.type == ColumnType::Integer ? INT16_MIN : INT32_MIN;
      int64_t hi = c.type == ColumnType::Byte ? 255 : c.type == ColumnType::Integer ? INT16_MAX : INT32_MAX;
      if (n < lo || n > hi)
        badValue(def, c, "value " + std::to_string(n) + " is out of range (" + std::to_string(lo) + " to " +
                             std::to_string(hi) + ")");
      return;
    }
    case ColumnType::Currency: need<Currency>(def, c, v); return;
    case ColumnType::Single: need<float>(def, c, v); return;
    case ColumnType::Double: need<double>(def, c, v); return;
    case ColumnType::DateTime: need<DateTime>(def, c, v); return;
    case ColumnType::Guid: need<Guid>(def, c, v); return;
    case ColumnType::Decimal: need<Decimal>(def, c, v); return;
    case ColumnType::Text: {
      size_t units = textLength(needText(def, c, v));
      if (units * 2 > c.length)
        badValue(def, c, "text of " + std::to_string(units) + " characters is longer than the column's " +
                             std::to_string(c.length / 2));
      return;
    }
    case ColumnType::Memo: needText(def, c, v); return;
    case ColumnType::Binary:
      if (need<Bytes>(def, c, v).size() > c.length)
        badValue(def, c, "value of " + std::to_string(std::get<Bytes>(v).size()) + " bytes is longer than the column's " +
                             std::to_string(c.length));
      return;
    default: need<Bytes>(def, c, v); return;
  }
}

TableWriter::TableWriter(Pager& pager, const Table& table, SortOrder databaseDefault, IndexNodeCache& indexCache,
                         InsertHints& hints, Buffers& buffers)
    : pager_(pager),
      table_(table),
      def_(table.def()),
      sortOrder_(databaseDefault),
      indexCache_(indexCache),
      hints_(hints),
      buffers_(buffers) {}

// The name users know a real index by: its (last) logical index's.
std::string TableWriter::indexName(const RealIndex& ix) const {
  std::string name = "?";
  for (const LogicalIndex& l : def_.logicalIndexes)
    if (l.realIndex == ix.number) name = l.name;
  return name;
}

void TableWriter::refuseDuplicate(const RealIndex& ix) const {
  throw Error("table '" + def_.name + "' already has a row with this key in unique index '" + indexName(ix) + "'");
}

void TableWriter::checkWritable() const {
  if (!pager_.writable()) failFile(pager_.path(), "cannot be changed: it is open read-only");
  if (const std::string& refusal = table_.changeRefusal(sortOrder_); !refusal.empty())
    throw Error(refusal + "; \"jet compact --sort-order=general " + pager_.path() +
                "\" rewrites the database with every index in the General sort order, after which it can be changed");
}

// One key per real index; an index that skips this row (all key columns
// null and "ignore nulls") gets an empty string, which no real key is.
void TableWriter::keysOf(const RowValues& values) {
  std::vector<std::string>& keys = buffers_.keys;
  keys.resize(def_.realIndexes.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    const RealIndex& ix = def_.realIndexes[k];
    std::string& key = keys[k];  // built from the values in place: copying them cost a heap block per text part
    key.clear();
    bool allNull = true;
    for (const IndexColumn& ic : ix.columns) {
      size_t at = 0;
      while (def_.columns[at].number != ic.columnNumber) ++at;
      const Column& c = def_.columns[at];
      appendKeyPart(key, c, ic.ascending, values[at]);
      bool null = c.type != ColumnType::Boolean && isNull(values[at]);
      allNull = allNull && null;
      if (null && ix.required()) {
        throw Error("column '" + c.name + "' of table '" + def_.name + "' cannot be null: it is part of index '" +
                    indexName(ix) + "'");
      }
    }
    if (allNull && ix.ignoreNulls()) key.clear();
  }
}

namespace {

uint32_t hintKeyOf(RowPointer freeMap) { return (freeMap.page << 8) | freeMap.row; }

// Page n as a data page of `owner` with room for `length` bytes, else null
// (a hint may name a page that has since become something else).
const uint8_t* pageWithRoom(const Pager& pager, uint32_t n, uint32_t owner, size_t length) {
  if (!pager.contains(n)) return nullptr;
  const uint8_t* p = pager.page(n);
  if (p[0] != kPageData) return nullptr;
  DataPageView view{p, n};
  return view.owner() == owner && hasRoomFor(view, length) ? p : nullptr;
}

// Whether any row of the page is live (an overflow target, flagged 0x8000
// alone, is; a deleted row carries 0xC000).
bool hasLiveRows(const DataPageView& view, const std::string& file) {
  for (unsigned i = 0; i < view.rowCount(); ++i)
    if ((view.slot(i, file).flags & (kRowDeleted | kRowOverflow)) != (kRowDeleted | kRowOverflow)) return true;
  return false;
}

}  // namespace

RowPointer TableWriter::putRow(std::span<const uint8_t> row, uint32_t owner, RowPointer ownedMap, RowPointer freeMap,
                               bool tracked) {
  if (row.size() > kMaxRowLength) throw Error("a row of table '" + def_.name + "' would be too long for a page");
  if (tracked) {
    InsertHint& hint = hints_[hintKeyOf(freeMap)];
    auto putOn = [&](uint32_t page) {
      uint8_t n = addRow(pager_, page, row.data(), row.size());
      if (dataPage(pager_, page).freeSpace() < kKeepInFreeMap) removeFromMap(pager_, freeMap, page);
      hint.page = page;
      return RowPointer{page, n};
    };
    if (hint.page != 0 && pageWithRoom(pager_, hint.page, owner, row.size())) return putOn(hint.page);
    // The pages the free-space map lists, in page order from where the last
    // look stopped: space that deletes left is found again.
    for (uint32_t page; hint.scanFrom != kNoPage && (page = usageMapNext(pager_, freeMap, hint.scanFrom)) != kNoPage;) {
      hint.scanFrom = page + 1;
      if (pageWithRoom(pager_, page, owner, row.size())) return putOn(page);
    }
    hint.scanFrom = kNoPage;
  }
  uint32_t page = allocatePage(pager_);
  initDataPage(pager_.change(page), owner);
  uint8_t n = addRow(pager_, page, row.data(), row.size());
  if (tracked) {
    addToMap(pager_, ownedMap, page);
    if (dataPage(pager_, page).freeSpace() >= kKeepInFreeMap) addToMap(pager_, freeMap, page);
    hints_[hintKeyOf(freeMap)].page = page;
  }
  return RowPointer{page, n};
}

void TableWriter::reclaim(uint32_t page, RowPointer ownedMap, RowPointer freeMap, bool tracked, bool longValues) {
  DataPageView view = dataPage(pager_, page);
  if (!hasLiveRows(view, pager_.path())) {
    if (longValues) {
      // Nothing reads a long-value page but through a row: it goes back to
      // the file, for any table's use.
      if (tracked) {
        removeFromMap(pager_, ownedMap, page);
        removeFromMap(pager_, freeMap, page);
      }
      freePage(pager_, page);
      for (auto& [map, hint] : hints_)
        if (hint.page == page) hint.page = 0;  // another column's or table's page from now on
      return;
    }
    // A table's page stays its own (a scan may stand on it). Deleted rows'
    // numbers name nothing any more: new rows take them again instead of
    // filling the page up to its 255 slots.
    emptyDataPage(pager_.change(page), view.owner());
    view = dataPage(pager_, page);
  }
  if (!tracked || view.freeSpace() < kKeepInFreeMap) return;
  if (!usageMapHas(pager_, freeMap, page)) addToMap(pager_, freeMap, page);
  InsertHint& hint = hints_[hintKeyOf(freeMap)];
  hint.scanFrom = std::min(hint.scanFrom, page);
}

RowPointer TableWriter::storeLongValue(const Column& c, const uint8_t* bytes, size_t length, bool chained) {
  bool tracked = c.hasLvMaps && c.lvOwnedMap.page != 0 && c.lvFreeMap.page != 0;
  if (!chained) return putRow({bytes, length}, kLvalOwner, c.lvOwnedMap, c.lvFreeMap, tracked);
  // Chunks are written last first, so that each knows the next one.
  size_t chunks = (length + kChainChunk - 1) / kChainChunk;
  RowPointer next{0, 0};
  for (size_t i = chunks; i-- > 0;) {
    size_t start = i * kChainChunk;
    size_t take = std::min(kChainChunk, length - start);
    std::vector<uint8_t> row(4 + take);
    next.toLe(row.data());
    std::memcpy(row.data() + 4, bytes + start, take);
    next = putRow(row, kLvalOwner, c.lvOwnedMap, c.lvFreeMap, tracked);
  }
  return next;
}

// Appends a long value's 12-byte reference to `out`, with the data after it
// when it stays in the row; larger data goes to LVAL rows first.
void TableWriter::appendLongValue(const Column& c, const Value& v, size_t& rowBudget, std::vector<uint8_t>& out) {
  const size_t at = out.size();
  out.resize(at + 12, 0);
  if (c.type == ColumnType::Memo) {
    appendTextBytes(c, v, out);
  } else {
    const Bytes& b = std::get<Bytes>(v);
    out.insert(out.end(), b.begin(), b.end());
  }
  const size_t length = out.size() - at - 12;
  if (length > 0x3FFFFFFF) throw Error("a value of column '" + c.name + "' is longer than a long value can be");
  if (length <= kInlineLongValue && length <= rowBudget) {  // the 12-byte header is already counted
    put32(out.data() + at, static_cast<uint32_t>(length) | 0x80000000u);
    rowBudget -= length;
    return;
  }
  const bool chained = length > kSingleLvalRow;
  RowPointer stored = storeLongValue(c, out.data() + at + 12, length, chained);
  put32(out.data() + at, static_cast<uint32_t>(length) | (chained ? 0u : 0x40000000u));
  stored.toLe(out.data() + at + 4);
  out.resize(at + 12);
}

RowPointer TableWriter::insert(RowValues& values) {
  checkWritable();
  if (values.size() != def_.columns.size())
    throw Error("table '" + def_.name + "' has " + std::to_string(def_.columns.size()) + " columns, the row " +
                std::to_string(values.size()));
  int64_t counter = readTdef32(pager_, def_.tdefPage, 20);
  int64_t newCounter = counter;
  for (size_t i = 0; i < values.size(); ++i) {
    const Column& c = def_.columns[i];
    if (c.type == ColumnType::Boolean && isNull(values[i])) values[i] = false;
    if (c.type == ColumnType::Long && (c.flags & kColumnAutoLong)) {
      if (isNull(values[i])) values[i] = int64_t{newCounter + 1};
      if (auto n = std::get_if<int64_t>(&values[i])) newCounter = std::max(newCounter, *n);
    }
    if (c.type == ColumnType::Guid && (c.flags & kColumnAutoGuid) && isNull(values[i])) {
      std::random_device rd;
      Guid g;
      for (auto& b : g.bytes) b = static_cast<uint8_t>(rd());
      values[i] = g;
    }
    checkValue(def_, c, values[i]);
  }
  keysOf(values);
  const std::vector<std::string>& keys = buffers_.keys;
  auto uniqueAt = [&](size_t i) { return def_.realIndexes[i].unique() && hasNonNullPart(keys[i]); };
  // Unique keys are checked before anything changes (inserts take no
  // savepoint: a failure after this point means a damaged file, a full disk
  // or the largest file reached, and the transaction refuses to commit
  // until it is rolled back past the row). A key above all of its index's
  // is held back like a non-unique one.
  uint64_t aboveAll = 0;  // by real index; a table has at most 32
  for (size_t i = 0; i < def_.realIndexes.size(); ++i) {
    const RealIndex& ix = def_.realIndexes[i];
    if (keys[i].empty() || !uniqueAt(i)) continue;
    if (i < 64 && indexCache_.aboveAll(pager_, IndexTarget(def_, i), keys[i])) {
      aboveAll |= uint64_t{1} << i;
      continue;
    }
    if (IndexWriter(pager_, IndexTarget(def_, i), indexCache_).hasKey(keys[i])) refuseDuplicate(ix);
  }
  const uint64_t writesBefore = pager_.writes();
  try {
    // Fixed and variable parts; long values go last, inline while they fit.
    // Variable values are stored one after another in `var`: a buffer for
    // each cost a bulk insert a dozen allocations a row.
    std::vector<Buffers::Part>& parts = buffers_.parts;
    parts.assign(values.size(), Buffers::Part{});
    std::vector<uint8_t>& var = buffers_.var;
    var.clear();
    auto store = [&](size_t i, auto&& put) {
      parts[i].start = static_cast<uint32_t>(var.size());
      put();
      parts[i].size = static_cast<uint32_t>(var.size() - parts[i].start);
    };
    size_t base = 2 + (def_.maxCols + 7) / 8 + 2 * def_.numVarCols + 4;
    for (size_t i = 0; i < values.size(); ++i) {
      const Column& c = def_.columns[i];
      if (c.type == ColumnType::Boolean) {
        parts[i].present = std::get<bool>(values[i]);
        continue;
      }
      if (isNull(values[i])) continue;
      parts[i].present = true;
      if (isLongValue(c.type)) continue;
      if (c.isFixed()) continue;  // written straight into the row below
      store(i, [&] {
        if (c.type == ColumnType::Text) {
          appendTextBytes(c, values[i], var);
        } else if (const size_t size = fixedTypeSize(c.type); size != 0) {
          // A fixed-size value kept among the variable ones (Access keeps
          // some so in its own tables): its bytes as the fixed part has them.
          var.resize(var.size() + size);
          putFixed(c, values[i], var.data() + var.size() - size);
        } else {
          const Bytes& b = std::get<Bytes>(values[i]);
          var.insert(var.end(), b.begin(), b.end());
        }
      });
      base += parts[i].size;
    }
    size_t fixedSize = 0;
    for (const Column& c : def_.columns)
      if (c.isFixed() && c.type != ColumnType::Boolean) fixedSize = std::max<size_t>(fixedSize, c.fixedOffset + c.length);
    base += fixedSize;
    size_t longValues = 0;
    for (size_t i = 0; i < values.size(); ++i) longValues += parts[i].present && isLongValue(def_.columns[i].type) ? 1 : 0;
    if (base + 12 * longValues > kRowLimit)
      throw Error("a row of table '" + def_.name + "' would be longer than a page holds");
    size_t budget = kRowLimit - base - 12 * longValues;
    for (size_t i = 0; i < values.size(); ++i)
      if (parts[i].present && isLongValue(def_.columns[i].type))
        store(i, [&] { appendLongValue(def_.columns[i], values[i], budget, var); });

    // Assemble the row (FORMAT 5.3): fixed part, variable values by slot,
    // their offsets (last first) and count, the null mask.
    const size_t maskSize = (def_.maxCols + 7) / 8;
    std::vector<uint8_t>& row = buffers_.row;
    row.assign(2 + fixedSize, 0);
    put16(row.data(), def_.maxCols);
    for (size_t i = 0; i < values.size(); ++i) {
      const Column& c = def_.columns[i];
      if (parts[i].present && c.isFixed() && c.type != ColumnType::Boolean) putFixed(c, values[i], row.data() + 2 + c.fixedOffset);
    }
    auto append16 = [&row](size_t v) {
      row.push_back(static_cast<uint8_t>(v));
      row.push_back(static_cast<uint8_t>(v >> 8));
    };
    if (def_.numVarCols > 0) {
      // Slot numbers are below numVarCols; a column's start is where its slot begins.
      std::vector<uint16_t>& starts = buffers_.starts;
      starts.resize(def_.numVarCols);
      for (uint16_t slot = 0; slot < def_.numVarCols; ++slot) {
        starts[slot] = static_cast<uint16_t>(row.size());
        for (size_t i = 0; i < values.size(); ++i) {
          const Column& c = def_.columns[i];
          if (!c.isFixed() && c.type != ColumnType::Boolean && c.varIndex == slot && parts[i].present)
            row.insert(row.end(), var.begin() + parts[i].start, var.begin() + parts[i].start + parts[i].size);
        }
      }
      append16(row.size());
      for (size_t slot = def_.numVarCols; slot-- > 0;) append16(starts[slot]);
      append16(def_.numVarCols);
    }
    const size_t mask = row.size();
    row.resize(mask + maskSize, 0);
    for (size_t i = 0; i < values.size(); ++i)
      if (parts[i].present) row[mask + def_.columns[i].number / 8] |= static_cast<uint8_t>(1u << (def_.columns[i].number % 8));
    if (row.size() > kRowLimit) throw Error("a row of table '" + def_.name + "' would be " + std::to_string(row.size()) + " bytes, more than a page holds");

    RowPointer at = putRow(row, def_.tdefPage, def_.ownedMap, def_.freeMap, true);
    uint8_t* tdef = pager_.change(def_.tdefPage);
    for (size_t i = 0; i < def_.realIndexes.size(); ++i) {
      if (keys[i].empty()) continue;
      const RealIndex& ix = def_.realIndexes[i];
      const bool unique = uniqueAt(i);
      if (!unique || (i < 64 && (aboveAll >> i & 1))) {
        indexCache_.holdBack(pager_, IndexTarget(def_, i), keys[i], at);
        continue;
      }
      bool distinct;
      try {
        distinct = IndexWriter(pager_, IndexTarget(def_, i), indexCache_).insert(keys[i], at, unique);
      } catch (const IndexWriter::DuplicateKey&) {
        refuseDuplicate(ix);
      }
      if (distinct) {
        tdef = pager_.change(def_.tdefPage);
        put32(tdef + 63 + 12 * i + 4, le32(tdef + 63 + 12 * i + 4) + 1);
      }
    }
    tdef = pager_.change(def_.tdefPage);
    put32(tdef + 16, le32(tdef + 16) + 1);
    if (newCounter != counter) put32(tdef + 20, static_cast<uint32_t>(newCounter));
    return at;
  } catch (const std::exception& e) {
    // Stopped after it began (a full disk, the largest file, a damaged
    // page): the row may be half in.
    if (pager_.writes() != writesBefore) pager_.noteStoppedHalfWay(e.what());
    throw;
  }
}

RowValues TableWriter::readRow(RowPointer at) const {
  RowCursor cur(table_);
  if (!cur.moveTo(at))
    throw Error("table '" + def_.name + "' has no row " + std::to_string(at.row) + " on page " + std::to_string(at.page));
  RowValues values;
  for (const Column& c : def_.columns) values.push_back(isLongValue(c.type) ? Value{} : cur.value(c));
  for (size_t i = 0; i < def_.columns.size(); ++i)
    if (isLongValue(def_.columns[i].type))
      for (const RealIndex& ix : def_.realIndexes)
        for (const IndexColumn& ic : ix.columns)
          if (ic.columnNumber == def_.columns[i].number) values[i] = cur.value(def_.columns[i]);
  return values;
}

void TableWriter::releaseLongValues(RowPointer at) {
  struct Collect : LvalRowVisitor {
    std::vector<RowPointer> rows;
    void lvalRow(RowPointer where) override { rows.push_back(where); }
  };
  std::vector<std::pair<const Column*, std::vector<RowPointer>>> byColumn;
  {
    RowCursor cur(table_);
    cur.moveTo(at);
    for (const Column& c : def_.columns) {
      if (!isLongValue(c.type)) continue;
      ValueBytes b = cur.row().bytes(c);
      if (!b.data || b.length < 12) continue;
      Collect collect;
      std::vector<uint8_t> ignored;
      readLongValue(pager_, b.data, b.length, cur.position().page, ignored, &collect);
      if (!collect.rows.empty()) byColumn.emplace_back(&c, std::move(collect.rows));
    }
  }
  for (auto& [c, rows] : byColumn) {
    for (RowPointer r : rows) removeRow(pager_, r.page, r.row);
    std::vector<uint32_t> pages;
    for (RowPointer r : rows) pages.push_back(r.page);
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    const bool tracked = c->hasLvMaps && c->lvOwnedMap.page != 0 && c->lvFreeMap.page != 0;
    for (uint32_t page : pages) reclaim(page, c->lvOwnedMap, c->lvFreeMap, tracked, true);
  }
}

void TableWriter::remove(RowPointer at) {
  checkWritable();
  RowValues values = readRow(at);
  keysOf(values);
  const std::vector<std::string>& keys = buffers_.keys;
  // No savepoint, as for inserts: the row has been read whole, so a failure
  // from here on means a damaged file (or a full disk), and the transaction
  // refuses to commit until it is rolled back past the row (an SQL
  // statement by its own savepoint). A savepoint per row wrote every
  // changed index node back to its page at each row.
  try {
    for (size_t i = 0; i < def_.realIndexes.size(); ++i)
      if (!keys[i].empty()) indexCache_.holdRemoval(pager_, IndexTarget(def_, i), keys[i], at);
    releaseLongValues(at);
    DataPageView page = dataPage(pager_, at.page);
    RowSlot slot = page.slot(at.row, pager_.path());
    std::optional<uint32_t> targetPage;
    if (slot.overflow() && !slot.deleted()) {
      RowPointer target = RowPointer::fromLe(page.bytes + slot.start);
      removeRow(pager_, target.page, target.row);
      targetPage = target.page;
    }
    removeRow(pager_, at.page, at.row);
    reclaim(at.page, def_.ownedMap, def_.freeMap, true, false);
    if (targetPage && *targetPage != at.page) reclaim(*targetPage, def_.ownedMap, def_.freeMap, true, false);
    uint8_t* tdef = pager_.change(def_.tdefPage);
    put32(tdef + 16, le32(tdef + 16) - 1);
  } catch (const std::exception& e) {
    pager_.noteStoppedHalfWay(e.what());  // its index entries are already held for removal
    throw;
  }
}

}  // namespace jet
