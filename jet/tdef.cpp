/*
 * Reads a table definition from its chain of tdef pages into a TableDef. readChain follows each
 * page's next-page link, joining the first page whole and bytes 8 onward of every continuation,
 * and refuses loops and pages of another type. TdefReader owns those joined bytes and checks the
 * bounds of every read, so a short definition raises an error naming the file, the first page and
 * the table. readTableDef reads the blocks in their fixed order: header counts, real-index counts,
 * column blocks, column names, real-index blocks, logical-index blocks and names, then the
 * long-value map list. It records where the page-naming blocks start and ends with consistency
 * checks.
 */
#include "tdef.h"

#include <algorithm>
#include <unordered_set>

#include "data_page.h"
#include "error.h"
#include "text_codec.h"

namespace jet {

// Binary, Text, Memo, OLE and the unknown types fall to the default and give 0, which readTableDef
// takes as no minimum stored length.
size_t fixedTypeSize(ColumnType type) {
  switch (type) {
    case ColumnType::Boolean:
    case ColumnType::Byte: return 1;
    case ColumnType::Integer: return 2;
    case ColumnType::Long:
    case ColumnType::Single: return 4;
    case ColumnType::Currency:
    case ColumnType::Double:
    case ColumnType::DateTime: return 8;
    case ColumnType::Guid: return 16;
    case ColumnType::Decimal: return 17;
    default: return 0;
  }
}

// The type is cast straight from a stored byte, so the return after the switch covers a byte that
// matches no enumerator.
const char* columnTypeName(ColumnType type) {
  switch (type) {
    case ColumnType::Boolean: return "BOOLEAN";
    case ColumnType::Byte: return "BYTE";
    case ColumnType::Integer: return "INT";
    case ColumnType::Long: return "LONG";
    case ColumnType::Currency: return "MONEY";
    case ColumnType::Single: return "FLOAT";
    case ColumnType::Double: return "DOUBLE";
    case ColumnType::DateTime: return "SHORT_DATE_TIME";
    case ColumnType::Binary: return "BINARY";
    case ColumnType::Text: return "TEXT";
    case ColumnType::Ole: return "OLE";
    case ColumnType::Memo: return "MEMO";
    case ColumnType::Guid: return "GUID";
    case ColumnType::Decimal: return "NUMERIC";
    case ColumnType::Unknown0D: return "UNKNOWN_0D";
    case ColumnType::Unknown11: return "UNKNOWN_11";
  }
  return "UNKNOWN";
}


// Linear search that returns the first column with that number, or nullptr; readTableDef relies on
// the nullptr to refuse indexes on missing columns.
const Column* TableDef::columnByNumber(uint16_t number) const {
  for (const Column& c : columns)
    if (c.number == number) return &c;
  return nullptr;
}

// Returns the first match in tdef order when two names compare equal, or nullptr when none does.
const Column* TableDef::columnByName(const std::string& n) const {
  for (const Column& c : columns)
    if (equalsIgnoreCase(c.name, n)) return &c;
  return nullptr;
}

// stable_sort keeps tdef order among columns that share a number. The pointers stay valid only
// while `columns` is not resized.
std::vector<const Column*> TableDef::columnsByNumber() const {
  std::vector<const Column*> out;
  for (const Column& c : columns) out.push_back(&c);
  std::stable_sort(out.begin(), out.end(),
                   [](const Column* a, const Column* b) { return a->number < b->number; });
  return out;
}

// Returns the first logical index of kind PrimaryKey, or nullptr when the table has none.
const LogicalIndex* TableDef::primaryKey() const {
  for (const LogicalIndex& l : logicalIndexes)
    if (l.kind == IndexKind::PrimaryKey) return &l;
  return nullptr;
}

namespace {

// Bounds-checked reads over the logical tdef bytes.
class TdefReader {
 public:
  // Keeps references to `file` and `name`, so those strings must outlive the reader.
  TdefReader(std::vector<uint8_t> bytes, const std::string& file, uint32_t page, const std::string& name)
      : b_(std::move(bytes)), file_(file), page_(page), name_(name) {}

  const uint8_t* at(size_t offset, size_t length) const {
    // Testing offset > size before length > size - offset keeps offset + length from overflowing.
    // For example, with size 4096, offset 4090 and length 25, the read fails and the message says
    // byte 4115 is needed.
    if (offset > b_.size() || length > b_.size() - offset)
      failPage(file_, page_, "table definition of '" + name_ + "' is truncated (needs byte " +
                                 std::to_string(offset + length) + ", has " + std::to_string(b_.size()) + ")");
    return b_.data() + offset;
  }
  uint8_t u8(size_t o) const { return *at(o, 1); }
  uint16_t u16(size_t o) const { return le16(at(o, 2)); }
  uint32_t u32(size_t o) const { return le32(at(o, 4)); }
  RowPointer ptr(size_t o) const { return RowPointer::fromLe(at(o, 4)); }
  // A 2-byte byte count followed by UTF-16LE text. An odd count or one over 128 is refused, and
  // `o` advances past both parts: a count of 10 means 5 code units and o += 12.
  std::string name(size_t& o) const {
    uint16_t len = u16(o);
    if (len % 2 != 0 || len > 128)
      failPage(file_, page_, "table definition of '" + name_ + "' has a name of impossible length " +
                                 std::to_string(len));
    std::string s;
    utf16leToUtf8(at(o + 2, len), len, s);
    o += 2 + static_cast<size_t>(len);
    return s;
  }
  size_t size() const { return b_.size(); }
  [[noreturn]] void fail(const std::string& what) const {
    failPage(file_, page_, "table definition of '" + name_ + "' " + what);
  }

 private:
  std::vector<uint8_t> b_;
  const std::string& file_;
  uint32_t page_;
  const std::string& name_;
};

// The next-page link is at bytes 4..7, and 0 ends the chain. Taking continuations from byte 8
// means a chain of two pages yields 4096 + 4088 = 8184 bytes, and offsets past the first page keep
// running on.
std::vector<uint8_t> readChain(const Pager& pager, uint32_t first, const std::string& name,
                               std::vector<uint32_t>& pages) {
  std::vector<uint8_t> bytes;
  std::unordered_set<uint32_t> seen;
  uint32_t page = first;
  while (page != 0) {
    if (!seen.insert(page).second)
      failPage(pager.path(), page, "table definition chain of '" + name + "' loops back to this page");
    const uint8_t* p = pager.page(page);
    if (p[0] != kPageTdef)
      failPage(pager.path(), page, "is not a table definition page (expected for '" + name + "')");
    pages.push_back(page);
    if (page == first)
      bytes.insert(bytes.end(), p, p + kPageSize);
    else
      bytes.insert(bytes.end(), p + 8, p + kPageSize);
    page = le32(p + 4);
  }
  return bytes;
}

}  // namespace

std::vector<uint8_t> readTableDefBytes(const Pager& pager, uint32_t page, const std::string& name) {
  std::vector<uint32_t> pages;
  std::vector<uint8_t> bytes = readChain(pager, page, name, pages);
  // A chain starting at page 0 reads nothing, so length falls to 0. Bytes are cut only when the
  // recorded length covers at least the 63-byte header and is shorter than what was read.
  const size_t length = bytes.size() >= 12 ? le32(bytes.data() + 8) : 0;
  if (length >= 63 && length < bytes.size()) bytes.resize(length);
  return bytes;
}

TableDef readTableDef(const Pager& pager, uint32_t firstPage, const std::string& name) {
  TableDef t;
  t.name = name;
  t.tdefPage = firstPage;
  // The chain's page numbers land in t.pages as it is read.
  TdefReader r(readChain(pager, firstPage, name, t.pages), pager.path(), firstPage, name);

  t.rowCount = r.u32(16);
  t.autoNumber = r.u32(20);
  t.tableType = r.u8(40);
  t.maxCols = r.u16(41);
  t.numVarCols = r.u16(43);
  const uint16_t numCols = r.u16(45);
  const uint32_t numLogical = r.u32(47);
  const uint32_t numReal = r.u32(51);
  t.ownedMap = r.ptr(55);
  t.freeMap = r.ptr(59);
  // Both counts are capped before they size the vectors, so a damaged count cannot make resize
  // allocate billions of entries.
  if (numReal > 64 || numLogical > 64)
    r.fail("lists " + std::to_string(numReal) + " real and " + std::to_string(numLogical) +
           " logical indexes, more than a table can have");

  // The 12-byte real-index count blocks follow the 63-byte header. Only the distinct count at +4
  // is kept, and each index is numbered by its position.
  size_t o = 63;
  t.realIndexes.resize(numReal);
  for (uint32_t i = 0; i < numReal; ++i) {
    t.realIndexes[i].number = i;
    t.realIndexes[i].distinctCount = r.u32(o + 4);
    o += 12;
  }

  t.columns.resize(numCols);
  for (Column& c : t.columns) {
    // Bytes 11 and 12 are read twice, as the sort order's LCID and as precision and scale, because
    // which of them applies depends on the column type.
    const uint8_t* b = r.at(o, 25);
    c.type = static_cast<ColumnType>(b[0]);
    c.number = le16(b + 5);
    c.varIndex = le16(b + 7);
    c.sortOrder.lcid = le16(b + 11);
    c.sortOrder.version = b[14];
    c.precision = b[11];
    c.scale = b[12];
    c.flags = b[15];
    c.extFlags = b[16];
    c.fixedOffset = le16(b + 21);
    c.length = le16(b + 23);
    o += 25;
  }
  // The names follow all the column blocks, one per column and in the same order.
  for (Column& c : t.columns) c.name = r.name(o);
  // A fixed-size type stored shorter than the type would be read past its
  // bytes (and decoded as another type): the definition is damaged. A
  // Boolean's value is its null-mask bit, whatever length is stored.
  for (const Column& c : t.columns)
    if (const size_t size = fixedTypeSize(c.type); size && c.type != ColumnType::Boolean && c.length < size)
      failPage(pager.path(), firstPage, "table definition of '" + name + "': column '" + c.name + "' of type " +
                               columnTypeName(c.type) + " is " + std::to_string(c.length) + " bytes long, not " +
                               std::to_string(size));

  // The first 0xFFFF marks an unused column slot and is skipped; a nonzero order byte means
  // ascending.
  t.realIndexOffset = o;
  for (RealIndex& ix : t.realIndexes) {
    const uint8_t* b = r.at(o, 52);
    for (int k = 0; k < 10; ++k) {
      uint16_t col = le16(b + 4 + 3 * k);
      if (col == 0xFFFF) continue;
      ix.columns.push_back(IndexColumn{col, b[4 + 3 * k + 2] != 0});
    }
    ix.ownedMap = RowPointer::fromLe(b + 34);
    ix.rootPage = le32(b + 38);
    ix.flags = b[46];
    o += 52;
  }

  // A realIndex below numReal is required, so later lookups into realIndexes stay in range.
  t.logicalIndexOffset = o;
  t.logicalIndexes.resize(numLogical);
  for (LogicalIndex& l : t.logicalIndexes) {
    const uint8_t* b = r.at(o, 28);
    l.number = le32(b + 4);
    l.realIndex = le32(b + 8);
    l.foreignKeySide = b[12];
    l.kind = static_cast<IndexKind>(b[23]);
    if (l.realIndex >= numReal)
      r.fail("has logical index " + std::to_string(l.number) + " naming missing real index " +
             std::to_string(l.realIndex));
    o += 28;
  }
  for (LogicalIndex& l : t.logicalIndexes) l.name = r.name(o);

  // Long-value column maps, up to an FF FF terminator (absent in some files).
  size_t limit = r.u32(8);
  if (limit < o || limit > r.size()) limit = r.size();
  t.longValueMapsOffset = o;
  // Entries are 10 bytes long, and a partial one ends the list. Every Memo or OLE column with the
  // entry's number gets its maps, and longValueMapCount also counts entries that match no column.
  while (o + 2 <= limit) {
    uint16_t col = r.u16(o);
    if (col == 0xFFFF) break;
    if (o + 10 > limit) break;
    for (Column& c : t.columns) {
      if (c.number == col && isLongValue(c.type)) {
        c.lvOwnedMap = r.ptr(o + 2);
        c.lvFreeMap = r.ptr(o + 6);
        c.hasLvMaps = true;
      }
    }
    o += 10;
    ++t.longValueMapCount;
  }

  // Structural sanity: every index column must exist, every column must
  // fit the row layout the tdef declares.
  for (const RealIndex& ix : t.realIndexes)
    for (const IndexColumn& ic : ix.columns)
      if (!t.columnByNumber(ic.columnNumber))
        r.fail("has an index on missing column number " + std::to_string(ic.columnNumber));
  // The column number must fit below maxCols because it is a null-mask bit. A variable column's
  // slot must be below numVarCols. Booleans are exempt from the slot check because their value is
  // the null-mask bit.
  for (const Column& c : t.columns) {
    if (c.number >= t.maxCols)
      r.fail("has column '" + c.name + "' numbered " + std::to_string(c.number) + " beyond max_cols " +
             std::to_string(t.maxCols));
    if (c.type != ColumnType::Boolean && !c.isFixed() && c.varIndex >= t.numVarCols)
      r.fail("has variable column '" + c.name + "' in slot " + std::to_string(c.varIndex) +
             " beyond the " + std::to_string(t.numVarCols) + " slots rows carry");
  }
  return t;
}

}  // namespace jet
