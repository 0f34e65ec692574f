/*
 * Creates and drops tables, and writes a new database file from nothing. createTable checks a
 * TableSpec, lays out its definition byte by byte on fresh pages, adds a holder page of usage-map
 * rows and an empty root page for each index, then records the table in MSysObjects with its
 * definition page as its Id and copies the Tables container's permission rows. createDatabase
 * writes a header page and a global-map page, then inside one transaction builds the catalog on
 * page 2, its container rows and the other system tables. dropTable removes a table's catalog and
 * permission rows and frees the pages its definition and maps name. accessNameFault and accessName
 * check names or mend them.
 */
#include "schema.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "data_page.h"
#include "database.h"
#include "error.h"
#include "header.h"
#include "index_page.h"
#include "page_alloc.h"
#include "text_codec.h"
#include "usage_map.h"

namespace jet {

namespace {

constexpr size_t kMapRow = 69;  // 5 + 64 bytes: an inline map of 512 pages, or 17 reference slots
constexpr int32_t kTablesId = 0x0F000001;
constexpr uint32_t kSystemFlags = 0x80000000u;

// Whole seconds are turned into an Access date: days plus 25569, with the time of day as the
// fraction. For example, 43200 s becomes 0.5 + 25569 = 25569.5.
double now() {
  using namespace std::chrono;
  double seconds = static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
  return std::floor(seconds) / 86400.0 + 25569.0;
}

// A little-endian byte builder. name() writes the UTF-16 length in bytes and then the units, so
// "Id" gives 04 00 followed by four bytes.
struct Bytes8 {
  std::vector<uint8_t> b;
  void u8(uint8_t v) { b.push_back(v); }
  void u16(uint16_t v) { b.push_back(static_cast<uint8_t>(v)); b.push_back(static_cast<uint8_t>(v >> 8)); }
  void u32(uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i))); }
  // A row pointer takes four bytes: the row number, then the low three bytes of the page number. A
  // page number's top byte is dropped.
  void ptr(RowPointer p) { u8(p.row); u8(static_cast<uint8_t>(p.page)); u8(static_cast<uint8_t>(p.page >> 8)); u8(static_cast<uint8_t>(p.page >> 16)); }
  void name(const std::string& s) {
    std::u16string u = utf8ToUtf16(s);
    u16(static_cast<uint16_t>(u.size() * 2));
    for (char16_t c : u) u16(static_cast<uint16_t>(c));
  }
  void zeros(size_t n) { b.insert(b.end(), n, 0); }
};

// Refused are units below 0x20 and the five punctuation marks; accessNameFault and accessName
// share this set.
bool refusedInNames(char16_t c) {
  return c < 0x20 || c == '.' || c == '!' || c == '`' || c == '[' || c == ']';
}

// Throws at the first fault, so nothing is written for a spec that fails. Names are compared
// without regard to case, so "Id" and "ID" clash.
void checkSpec(const Database& db, const TableSpec& spec) {
  auto bad = [&](const std::string& what) { throw Error("cannot create table '" + spec.name + "': " + what); };
  if (std::string fault = accessNameFault(spec.name); !fault.empty()) bad("the table name " + fault);
  if (db.catalog().find(spec.name)) bad("a table of that name exists");
  if (spec.columns.empty()) bad("a table needs a column");
  if (spec.columns.size() > 255) bad("a table has at most 255 columns");
  std::vector<std::string> seen;
  for (const ColumnSpec& c : spec.columns) {
    if (std::string fault = accessNameFault(c.name); !fault.empty()) bad("column name '" + c.name + "' " + fault);
    for (const std::string& s : seen)
      if (equalsIgnoreCase(s, c.name)) bad("two columns are named '" + c.name + "'");
    seen.push_back(c.name);
    // Text lengths count characters and Binary lengths count bytes, each 1 to 255; writeDefinition
    // doubles a text length into bytes.
    if (c.type == ColumnType::Text && (c.length < 1 || c.length > 255)) bad("text column '" + c.name + "' needs a length of 1 to 255");
    if (c.type == ColumnType::Binary && (c.length < 1 || c.length > 255)) bad("binary column '" + c.name + "' needs a length of 1 to 255");
    if (c.autoNumber && c.type != ColumnType::Long && c.type != ColumnType::Guid) bad("only Long and GUID columns can be autonumbers");
  }
  if (spec.indexes.size() > 32) bad("a table has at most 32 indexes");
  std::vector<std::string> indexNames;
  for (const IndexSpec& ix : spec.indexes) {
    if (std::string fault = accessNameFault(ix.name); !fault.empty()) bad("index name '" + ix.name + "' " + fault);
    for (const std::string& n : indexNames)
      if (equalsIgnoreCase(n, ix.name)) bad("two indexes are named '" + ix.name + "'");
    indexNames.push_back(ix.name);
    if (ix.columns.empty() || ix.columns.size() > 10) bad("index '" + ix.name + "' needs 1 to 10 columns");
    for (const auto& indexColumn : ix.columns) {
      const std::string& name = indexColumn.first;
      auto it = std::find_if(spec.columns.begin(), spec.columns.end(), [&](const ColumnSpec& c) { return equalsIgnoreCase(c.name, name); });
      if (it == spec.columns.end()) bad("index '" + ix.name + "' names missing column '" + name + "'");
      // Each index column must name a column of this spec, found without regard to case; Ole and
      // Memo columns are refused.
      if (it->type == ColumnType::Ole || it->type == ColumnType::Memo) bad("index '" + ix.name + "' cannot hold a long-value column");
    }
  }
}

// One usage-map row on the holder page; a full holder gives way to a new one.
RowPointer addMapRow(Pager& pager, uint32_t& holder, bool reference, uint32_t start, int64_t bit) {
  // holder is updated through the reference, so the rows that follow go to the new page too.
  if (!hasRoomFor(dataPage(pager, holder), kMapRow)) {
    holder = allocatePage(pager);
    initDataPage(pager.change(holder), 0);
  }
  uint8_t row[kMapRow] = {};
  // A reference row sets only its first byte. An inline row holds its start page in bytes 1 to 4
  // and at most one set bit: root page 83 gives start 80 and bit 3, so byte 5 is 0x08.
  row[0] = reference ? 1 : 0;
  if (!reference) {
    put32(row + 1, start);
    if (bit >= 0) row[5 + bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
  }
  return RowPointer{holder, addRow(pager, holder, row, sizeof row)};
}

}  // namespace

// Every page is allocated here, before the definition is written, so their numbers can go into it.
// Map rows are added in order: the owned map as a reference row, an empty free map, one inline map
// per index marking only its root, then an owned and free pair per long-value column.
DefinitionPages allocateDefinitionPages(Pager& pager, uint32_t tdef, size_t indexes, size_t longValueColumns) {
  DefinitionPages out;
  uint32_t holder = allocatePage(pager);
  initDataPage(pager.change(holder), 0);
  for (size_t i = 0; i < indexes; ++i) {
    uint32_t root = allocatePage(pager);
    uint8_t* p = pager.change(root);
    // Each root starts as an empty leaf: its free space is all of the page after
    // kIndexEntriesStart, and bytes 4 to 7 hold the definition page.
    p[0] = kPageIndexLeaf;
    p[1] = 0x01;
    put16(p + 2, static_cast<uint16_t>(kPageSize - kIndexEntriesStart));
    put32(p + 4, tdef);
    out.roots.push_back(root);
  }
  out.ownedMap = addMapRow(pager, holder, true, 0, -1);
  out.freeMap = addMapRow(pager, holder, false, 0, -1);
  for (uint32_t root : out.roots) out.indexMaps.push_back(addMapRow(pager, holder, false, root / 8 * 8, root % 8));
  for (size_t i = 0; i < longValueColumns; ++i) {
    RowPointer owned = addMapRow(pager, holder, false, 0, -1);
    out.longValueMaps.emplace_back(owned, addMapRow(pager, holder, false, 0, -1));
  }
  return out;
}

// On the first page the definition's bytes 0 to 7 are overwritten by the page type, the free space
// and the next-page field; writeDefinition leaves those bytes for this.
void writeDefinitionChain(Pager& pager, uint32_t tdef, const std::vector<uint8_t>& bytes) {
  // The first page holds bytes 0..4095, each continuation page 4088 more
  // after its own 8-byte header.
  size_t at = 0;
  uint32_t page = tdef;
  for (;;) {
    uint8_t* p = pager.change(page);
    std::memset(p, 0, kPageSize);
    size_t header = page == tdef ? 0 : 8;
    size_t take = std::min(bytes.size() - at, kPageSize - header);
    std::memcpy(p + header, bytes.data() + at, take);
    p[0] = kPageTdef;
    p[1] = 0x01;
    at += take;
    // A 5000-byte definition fills the first page and puts 904 bytes on a second page, whose free
    // space is 4096 - 8 - 904 = 3184.
    put16(p + 2, static_cast<uint16_t>(kPageSize - header - take));
    if (at >= bytes.size()) {
      put32(p + 4, 0);
      break;
    }
    uint32_t next = allocatePage(pager);
    p = pager.change(page);
    put32(p + 4, next);
    page = next;
  }
}

namespace {

// Writes the definition of a new table; returns its first page.
uint32_t writeDefinition(Pager& pager, const TableSpec& spec) {
  uint32_t tdef = allocatePage(pager);
  size_t longValues = 0;
  for (const ColumnSpec& c : spec.columns) longValues += isLongValue(c.type) ? 1 : 0;
  // Each long-value column gets a pair of maps in column order; the loop near the end matches them
  // through longValue.
  const DefinitionPages pages = allocateDefinitionPages(pager, tdef, spec.indexes.size(), longValues);

  // Column positions.
  uint16_t fixedOffset = 0, varIndex = 0;
  std::vector<uint16_t> offsets(spec.columns.size()), vars(spec.columns.size());
  for (size_t i = 0; i < spec.columns.size(); ++i) {
    const ColumnSpec& c = spec.columns[i];
    // Booleans get neither a fixed offset nor a variable number. Fixed columns are laid out in
    // spec order, so sizes 4 then 8 give offsets 0 and 4. The others are numbered 0, 1, ... as
    // variable columns.
    if (c.type == ColumnType::Boolean) continue;
    if (fixedTypeSize(c.type) != 0) {
      offsets[i] = fixedOffset;
      fixedOffset = static_cast<uint16_t>(fixedOffset + fixedTypeSize(c.type));
    } else {
      vars[i] = varIndex++;
    }
  }

  // The layout is a 63-byte header, 12 bytes per index, the column records, the column names, the
  // index records, the second per-index records, the index names and the long-value entries. The
  // total length goes in at byte 8 once everything is appended.
  Bytes8 t;
  t.zeros(63);
  t.b[0] = kPageTdef;
  t.b[1] = 0x01;
  put32(t.b.data() + 12, 0x659);
  t.b[24] = 0x01;
  t.b[40] = spec.system ? 0x53 : 0x4E;
  // The column count goes at 41 and 45, the variable-column count at 43, the index count at 47 and
  // 51, and the table's owned and free map pointers at 55 and 59.
  put16(t.b.data() + 41, static_cast<uint16_t>(spec.columns.size()));
  put16(t.b.data() + 43, varIndex);
  put16(t.b.data() + 45, static_cast<uint16_t>(spec.columns.size()));
  put32(t.b.data() + 47, static_cast<uint32_t>(spec.indexes.size()));
  put32(t.b.data() + 51, static_cast<uint32_t>(spec.indexes.size()));
  pages.ownedMap.toLe(t.b.data() + 55);
  pages.freeMap.toLe(t.b.data() + 59);
  t.zeros(12 * spec.indexes.size());
  // Each column record holds the type, a constant, the column number, the variable number (0 when
  // fixed), the column number again, four bytes that depend on the type, the flags, a compression
  // byte, four zeros, the fixed offset and the length.
  for (size_t i = 0; i < spec.columns.size(); ++i) {
    const ColumnSpec& c = spec.columns[i];
    bool fixed = fixedTypeSize(c.type) != 0;
    bool text = c.type == ColumnType::Text || c.type == ColumnType::Memo;
    t.u8(static_cast<uint8_t>(c.type));
    t.u32(0x659);
    t.u16(static_cast<uint16_t>(i));
    t.u16(fixed ? 0 : vars[i]);
    t.u16(static_cast<uint16_t>(i));
    if (text) {
      t.u16(1033);
      t.u8(0);
      t.u8(0);
    } else if (c.type == ColumnType::Decimal) {
      t.u8(c.precision);
      t.u8(c.scale);
      t.u16(0);
    } else {
      t.u32(0);
    }
    // Fixed columns carry kColumnFixed and system tables an extra bit; Guid and Long autonumbers
    // each take a flag of their own.
    uint8_t flags = static_cast<uint8_t>((fixed ? kColumnFixed : 0) | 0x02 | (spec.system ? 0x10 : 0));
    if (c.autoNumber) flags = static_cast<uint8_t>(flags | (c.type == ColumnType::Guid ? kColumnAutoGuid : kColumnAutoLong));
    t.u8(flags);
    // Only Text and Memo columns can be marked compressed.
    t.u8(text && c.compressed ? kColumnCompressed : 0);
    t.u32(0);
    t.u16(fixed ? offsets[i] : 0);
    // The Text length is stored in bytes of UTF-16, so 50 becomes 100. Binary keeps its byte count
    // and the other types their fixed size.
    uint16_t length = c.type == ColumnType::Text ? static_cast<uint16_t>(c.length * 2)
                      : c.type == ColumnType::Binary ? c.length
                      : static_cast<uint16_t>(fixedTypeSize(c.type));
    t.u16(length);
  }
  for (const ColumnSpec& c : spec.columns) t.name(c.name);
  // Each index record has ten slots of a column number and its flag written as 1 or 0; unused
  // slots are 0xFFFF and 0. The column number is the column's position in the spec, which
  // checkSpec made sure exists. Then come the index's map row, its root page and its flags.
  for (size_t i = 0; i < spec.indexes.size(); ++i) {
    const IndexSpec& ix = spec.indexes[i];
    t.u32(0x783);
    for (size_t k = 0; k < 10; ++k) {
      if (k < ix.columns.size()) {
        auto it = std::find_if(spec.columns.begin(), spec.columns.end(),
                               [&](const ColumnSpec& c) { return equalsIgnoreCase(c.name, ix.columns[k].first); });
        t.u16(static_cast<uint16_t>(it - spec.columns.begin()));
        t.u8(ix.columns[k].second ? 1 : 0);
      } else {
        t.u16(0xFFFF);
        t.u8(0);
      }
    }
    t.ptr(pages.indexMaps[i]);
    t.u32(pages.roots[i]);
    t.u32(0);
    // Unique and primary indexes get kIndexUnique; a primary index also gets kIndexRequired.
    uint8_t flags = 0x80;
    if (ix.unique || ix.primary) flags |= kIndexUnique;
    if (ix.ignoreNulls) flags |= kIndexIgnoreNulls;
    if (ix.primary) flags |= kIndexRequired;
    t.u8(flags);
    t.zeros(5);
  }
  // A second record per index gives its number twice and sets its last flag byte to 1 only for a
  // primary index.
  for (size_t i = 0; i < spec.indexes.size(); ++i) {
    t.u32(0x659);
    t.u32(static_cast<uint32_t>(i));
    t.u32(static_cast<uint32_t>(i));
    t.u8(0);
    t.u32(0xFFFFFFFFu);
    t.u32(0);
    t.u8(0);
    t.u8(0);
    t.u8(spec.indexes[i].primary ? 1 : 0);
    t.u32(0);
  }
  for (const IndexSpec& ix : spec.indexes) t.name(ix.name);
  size_t longValue = 0;
  // For each long-value column: its number, then its owned and free map pointers in the order
  // allocateDefinitionPages made them. 0xFFFF ends the list.
  for (size_t i = 0; i < spec.columns.size(); ++i) {
    if (!isLongValue(spec.columns[i].type)) continue;
    t.u16(static_cast<uint16_t>(i));
    t.ptr(pages.longValueMaps[longValue].first);
    t.ptr(pages.longValueMaps[longValue].second);
    ++longValue;
  }
  t.u16(0xFFFF);
  // The length is written last, so it counts the terminator as well.
  put32(t.b.data() + 8, static_cast<uint32_t>(t.b.size()));
  writeDefinitionChain(pager, tdef, t.b);
  return tdef;
}

// Returns catalog values that depend only on the object; any column not named here stays null.
Value columnValue(const std::string& name, int64_t id, int32_t parent, int16_t type, uint32_t flags, double date) {
  if (name == "Id") return int64_t{id};
  if (name == "ParentId") return int64_t{parent};
  if (name == "Type") return int64_t{type};
  // Flags pass through int32, so kSystemFlags, 0x80000000, is stored as -2147483648.
  if (name == "Flags") return int64_t{static_cast<int32_t>(flags)};
  if (name == "DateCreate" || name == "DateUpdate") return DateTime{date};
  if (name == "Owner") return Bytes{0xA6, 0x33};
  return std::monostate{};
}

// Builds one value per catalog column, in the table's column order, whatever columns its
// definition has.
void addCatalogRow(Database& db, const Table& objects, const std::string& name, int64_t id, int32_t parent, int16_t type,
                   uint32_t flags) {
  RowValues values;
  // DateCreate and DateUpdate both take this same moment.
  double date = now();
  for (const Column& c : objects.def().columns)
    values.push_back(c.name == "Name" ? Value{name} : columnValue(c.name, id, parent, type, flags, date));
  db.insertRow(objects, std::move(values));
}

// While createDatabase writes its first rows, the catalog does not yet list MSysObjects, so the
// table is opened from its definition page instead.
const Table& catalogTable(Database& db) {
  const CatalogEntry* e = db.catalog().find("MSysObjects");
  if (e) return db.table(*e);
  return db.bootstrapTable(kMSysObjectsPage, "MSysObjects");
}

// A new object's permissions: the Tables container's, copied.
void copyTablesPermissions(Database& db, int64_t objectId) {
  // With no MSysACEs table, or no ObjectId column in it, nothing is copied.
  const CatalogEntry* aces = db.catalog().find("MSysACEs");
  if (!aces) return;
  const Table& t = db.table(*aces);
  const Column* object = t.def().columnByName("ObjectId");
  std::vector<RowValues> copies;
  RowCursor cur = t.scan();
  while (object && cur.next()) {
    // Only rows of the Tables container are copied; each copy keeps the other columns and takes
    // the new object's id.
    if (cur.value(*object) != Value{int64_t{kTablesId}}) continue;
    RowValues row;
    for (const Column& c : t.def().columns) row.push_back(&c == object ? Value{objectId} : cur.value(c));
    copies.push_back(std::move(row));
  }
  // The rows are inserted after the scan has ended, so the scan runs over the table as it stood.
  for (RowValues& row : copies) db.insertRow(t, std::move(row));
}

// The catalog's own spec. createDatabase requires its definition to land on kMSysObjectsPage.
TableSpec systemObjects() {
  TableSpec s{"MSysObjects", {}, {}, true};
  auto col = [&](const char* n, ColumnType t, uint16_t len = 0) { s.columns.push_back(ColumnSpec{n, t, len, false, false}); };
  col("Id", ColumnType::Long);
  col("ParentId", ColumnType::Long);
  col("Name", ColumnType::Text, 255);
  col("Type", ColumnType::Integer);
  col("DateCreate", ColumnType::DateTime);
  col("DateUpdate", ColumnType::DateTime);
  col("Owner", ColumnType::Binary, 255);
  col("Flags", ColumnType::Long);
  col("Database", ColumnType::Memo);
  col("Connect", ColumnType::Memo);
  col("ForeignName", ColumnType::Text, 255);
  col("RmtInfoShort", ColumnType::Binary, 255);
  col("RmtInfoLong", ColumnType::Ole);
  col("Lv", ColumnType::Ole);
  col("LvProp", ColumnType::Ole);
  col("LvModule", ColumnType::Ole);
  col("LvExtra", ColumnType::Ole);
  s.indexes.push_back(IndexSpec{"ParentIdName", {{"ParentId", true}, {"Name", true}}, false, true, false});
  s.indexes.push_back(IndexSpec{"Id", {{"Id", true}}, true, true, false});
  return s;
}

// These are the tables createDatabase makes with createTable once the catalog is loaded.
std::vector<TableSpec> otherSystemTables() {
  auto c = [](const char* n, ColumnType t, uint16_t len = 0) { return ColumnSpec{n, t, len, false, false}; };
  TableSpec aces{"MSysACEs",
                 {c("ObjectId", ColumnType::Long), c("SID", ColumnType::Binary, 255), c("ACM", ColumnType::Long),
                  c("FInheritable", ColumnType::Boolean)},
                 {IndexSpec{"ObjectId", {{"ObjectId", true}}, false, false, false}},
                 true};
  TableSpec queries{"MSysQueries",
                    {c("ObjectId", ColumnType::Long), c("Attribute", ColumnType::Byte), c("Order", ColumnType::Binary, 255),
                     c("Name1", ColumnType::Text, 255), c("Name2", ColumnType::Text, 255), c("Expression", ColumnType::Memo),
                     c("Flag", ColumnType::Integer), c("LvExtra", ColumnType::Long)},
                    {IndexSpec{"ObjectIdAttribute", {{"ObjectId", true}, {"Attribute", true}, {"Order", true}}, true, true, false}},
                    true};
  TableSpec relationships{"MSysRelationships",
                          {c("szRelationship", ColumnType::Text, 255), c("grbit", ColumnType::Long),
                           c("ccolumn", ColumnType::Long), c("icolumn", ColumnType::Long), c("szObject", ColumnType::Text, 255),
                           c("szColumn", ColumnType::Text, 255), c("szReferencedObject", ColumnType::Text, 255),
                           c("szReferencedColumn", ColumnType::Text, 255)},
                          {IndexSpec{"szRelationship", {{"szRelationship", true}}, false, false, true},
                           IndexSpec{"szObject", {{"szObject", true}}, false, false, true},
                           IndexSpec{"szReferencedObject", {{"szReferencedObject", true}}, false, false, true}},
                          true};
  return {aces, queries, relationships};
}

// Fields are written in plain form, then bytes 0x18 to 0x97 are XORed with headerMask(), so every
// field in that range is stored masked.
std::vector<uint8_t> headerPage(double created) {
  std::vector<uint8_t> p(kPageSize, 0);
  p[0] = 0x00;
  p[1] = 0x01;
  // Copied with its terminating zero: 15 characters, 16 bytes.
  std::memcpy(p.data() + 4, "Standard Jet DB", 16);
  p[0x14] = 0x01;
  const uint8_t fixed[24] = {0, 1, 0, 0, 1, 1, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0};
  std::memcpy(p.data() + 0x18, fixed, sizeof fixed);
  put16(p.data() + 0x3C, 1252);
  // No password: the 40 password bytes are the creation day repeated.
  int32_t day = static_cast<int32_t>(created);
  for (int i = 0; i < 40; ++i) p[0x42 + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(day) >> (8 * (i % 4)));
  put16(p.data() + 0x6E, 1033);
  uint64_t bits;
  // The raw bits of the creation time's double, stored at 0x72 inside the masked range.
  std::memcpy(&bits, &created, 8);
  put64(p.data() + 0x72, bits);
  const uint8_t* mask = headerMask();
  for (size_t i = 0; i < 128; ++i) p[0x18 + i] ^= mask[i];
  put32(p.data() + 0x98, 0x654);
  // Three characters and a zero byte.
  std::memcpy(p.data() + 0x9C, "4.0", 4);
  return p;
}

std::vector<uint8_t> globalMapPage() {
  std::vector<uint8_t> p(kPageSize);
  initDataPage(p.data(), 1);
  // Row 0: inline global map of 8,192 pages (pages 0 and 1 in use, the rest
  // not yet in the file, so not free either); row 1: the 69-byte map Access
  // also keeps there.
  const size_t rows[2] = {5 + 1024, kMapRow};
  // Rows are placed from the page's end downward: row 0 at 4096 - 1029 = 3067 and row 1 at 3067 -
  // 69 = 2998. Their offsets go in the slot table from byte 14.
  size_t start = kPageSize;
  for (int i = 0; i < 2; ++i) {
    start -= rows[i];
    put16(p.data() + 14 + 2 * static_cast<size_t>(i), static_cast<uint16_t>(start));
  }
  put16(p.data() + 12, 2);
  // The free space is the page less its 14-byte header, two 2-byte slots and both rows: 4096 - 14
  // - 4 - 1029 - 69 = 2980.
  put16(p.data() + 2, static_cast<uint16_t>(kPageSize - 14 - 4 - rows[0] - rows[1]));
  return p;
}

}  // namespace

// Counts UTF-16 units, so a character outside the basic plane counts twice toward 64. An empty
// result means the name has no fault, and callers test for that.
std::string accessNameFault(const std::string& name) {
  const std::u16string units = utf8ToUtf16(name);
  if (units.empty() || units.size() > 64) return "needs 1 to 64 characters";
  if (units.front() == ' ') return "starts with a blank";
  if (units.back() == ' ') return "ends with a blank";
  for (char16_t c : units)
    if (refusedInNames(c)) return "holds a character Access refuses in names (. ! ` [ ] or a control character)";
  return "";
}

// Mends a name instead of refusing it. Refused characters become '_', leading blanks go, the rest
// is cut to 64 units and trailing blanks go, so " a.b " gives "a_b" and a name of blanks only
// gives "_".
std::string accessName(const std::string& name) {
  std::u16string units = utf8ToUtf16(name);
  for (char16_t& c : units)
    if (refusedInNames(c)) c = u'_';
  // When every unit is a blank, find_first_not_of gives npos, and the min then erases the whole
  // string.
  units.erase(0, std::min(units.find_first_not_of(u' '), units.size()));
  if (units.size() > 64) units.resize(64);
  while (!units.empty() && units.back() == u' ') units.pop_back();
  return units.empty() ? "_" : utf16ToUtf8(units);
}

// The definition pages exist before the catalog row names them, and the row's Id is the definition
// page. The catalog is reloaded last, so later lookups find the new table.
void createTable(Database& db, const TableSpec& spec) {
  checkSpec(db, spec);
  uint32_t tdef = writeDefinition(db.pager(), spec);
  const Table& objects = catalogTable(db);
  // ParentId is the Tables container and Type is 1; system tables take kSystemFlags.
  addCatalogRow(db, objects, spec.name, tdef, kTablesId, 1, spec.system ? kSystemFlags : 0);
  copyTablesPermissions(db, tdef);
  db.reloadCatalog();
}

void createLinkedTable(Database& db, const std::string& name, const std::string& database,
                       const std::string& remoteTable) {
  if (std::string fault = accessNameFault(name); !fault.empty())
    throw Error("cannot link table '" + name + "': the name " + fault);
  if (db.catalog().find(name)) throw Error("cannot link table '" + name + "': a table of that name exists");
  const Table& objects = catalogTable(db);
  // Objects without pages are numbered up from the lowest Id, as Access
  // numbers its containers and queries.
  int64_t id = std::numeric_limits<int32_t>::min();
  // Negative Ids are objects without pages. The new Id is one above the highest of them, so -5 and
  // -3 give -2, and with none it stays at the lowest int32.
  if (const Column* idColumn = objects.def().columnByName("Id")) {
    RowCursor cur = objects.scan();
    while (cur.next()) {
      Value v = cur.value(*idColumn);
      if (const auto* n = std::get_if<int64_t>(&v); n && *n < 0) id = std::max(id, *n + 1);
    }
  }
  // A highest negative Id of -1 would give 0, and that is refused.
  if (id >= 0) throw Error("cannot link table '" + name + "': the catalog has no free object number");
  RowValues values;
  double date = now();
  for (const Column& c : objects.def().columns) {
    // A link row has Type 6 and flags 0, with the database argument in Database and the remote
    // table's name in ForeignName.
    if (c.name == "Name") values.push_back(Value{name});
    else if (c.name == "Database") values.push_back(Value{database});
    else if (c.name == "ForeignName") values.push_back(Value{remoteTable});
    else values.push_back(columnValue(c.name, id, kTablesId, 6, 0, date));
  }
  db.insertRow(objects, std::move(values));
  copyTablesPermissions(db, id);
  db.reloadCatalog();
}

void dropTable(Database& db, const std::string& name) {
  const CatalogEntry* e = db.catalog().find(name);
  if (!e) throw Error("table '" + name + "' does not exist");
  // System tables are refused before anything is removed.
  if (e->isSystem()) throw Error("table '" + name + "' is a system table and cannot be dropped");
  // A link owns no pages: its catalog and permission rows are all of it.
  const TableDef* def = e->kind == CatalogEntry::Kind::Table ? &db.table(*e).def() : nullptr;
  const int32_t id = e->id;
  Pager& pager = db.pager();

  // Catalog and permission rows.
  for (const char* system : {"MSysObjects", "MSysACEs"}) {
    const CatalogEntry* s = db.catalog().find(system);
    if (!s) continue;
    const Table& t = db.table(*s);
    // MSysObjects rows match by Id, MSysACEs rows by ObjectId. Positions are gathered during the
    // scan and deleted after it.
    const Column* idColumn = t.def().columnByName(std::string(system) == "MSysObjects" ? "Id" : "ObjectId");
    std::vector<RowPointer> rows;
    RowCursor cur = t.scan();
    while (idColumn && cur.next())
      if (cur.value(*idColumn) == Value{int64_t{id}}) rows.push_back(cur.position());
    for (RowPointer r : rows) db.deleteRow(t, r);
  }

  // The catalog's index changes reach their pages before the cache, which
  // may hold the dropped table's pages, is emptied below.
  pager.flushPending();

  // Only a real table has pages to free.
  if (def) {
    // Every page the table used.
    std::set<uint32_t> pages(def->pages.begin(), def->pages.end());
    // The owned and free maps count among the map rows looked for on holder pages. addMap adds
    // each map's bitmap pages, and for owned maps also the pages they mark.
    std::vector<RowPointer> maps{def->ownedMap, def->freeMap};
    auto addMap = [&](RowPointer where, bool owned) {
      // A map pointer on page 0 means there is no such map.
      if (where.page == 0) return;
      maps.push_back(where);
      UsageMap m = readUsageMap(pager, where);
      pages.insert(m.bitmapPages.begin(), m.bitmapPages.end());
      if (owned) pages.insert(m.pages.begin(), m.pages.end());
    };
    addMap(def->ownedMap, true);
    for (const RealIndex& ix : def->realIndexes) addMap(ix.ownedMap, true);
    for (const Column& c : def->columns)
      if (c.hasLvMaps) {
        addMap(c.lvOwnedMap, true);
        addMap(c.lvFreeMap, false);
      }
    // A holder page goes too when every row on it is one of this table's maps.
    std::set<uint32_t> holders;
    for (RowPointer m : maps) holders.insert(m.page);
    for (uint32_t h : holders) {
      DataPageView view = dataPage(pager, h);
      size_t mine = 0;
      for (RowPointer m : maps) mine += m.page == h ? 1 : 0;
      size_t live = 0;
      // Deleted slots are not counted as live rows.
      for (unsigned i = 0; i < view.rowCount(); ++i) live += view.slot(i, pager.path()).deleted() ? 0 : 1;
      // A holder is freed only above page 2, with no owner, and only when its live rows are no
      // more than this table's map rows on it. Pages 0 to 2 are never freed, here or in the loop
      // below.
      if (h > 2 && view.owner() == 0 && mine >= live) pages.insert(h);
    }
    for (uint32_t p : pages)
      if (p > 2 && pager.contains(p)) freePage(pager, p);
    db.indexCache().clear();  // its index pages are free now
  }
  db.forgetTable(id);
  db.reloadCatalog();
}

// Writes pages 0 and 1 in a single write and syncs them. Create refuses an existing path through
// O_EXCL. Otherwise the path must already be an empty regular file, opened without following a
// symbolic link, and any other file is reported as EEXIST.
void startDatabaseFile(const std::string& path, const uint8_t* header, FileStart start) {
  const bool create = start == FileStart::Create;
  int fd = create ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                  : ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) failFile(path, std::string("cannot create: ") + std::strerror(errno));
  struct stat st {};
  if (!create && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)) {
    ::close(fd);
    failFile(path, std::string("cannot create: ") + std::strerror(EEXIST));
  }
  std::vector<uint8_t> bytes(header, header + kPageSize);
  std::vector<uint8_t> map = globalMapPage();
  bytes.insert(bytes.end(), map.begin(), map.end());
  // errno is cleared first, so a short write that sets none is reported as ENOSPC.
  errno = 0;
  std::string cause;
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    cause = std::strerror(errno ? errno : ENOSPC);  // a short write: the disk is full
  else if (::fsync(fd) != 0)
    cause = std::strerror(errno);
  ::close(fd);
  if (!cause.empty()) {
    // Only a file that this call created is removed; an existing empty file is left in place.
    if (create) ::unlink(path.c_str());
    failFile(path, "cannot write the new database: " + cause);
  }
}

// The catalog definition is written first, so it takes the first page allocated after pages 0 and
// 1. Then come the container rows, MSysDb and the catalog's own row. The catalog is reloaded
// before the other system tables are made, because createTable looks names up in it. Everything
// happens in one transaction, committed at the end.
void createDatabase(const std::string& path, FileStart start) {
  double created = now();
  startDatabaseFile(path, headerPage(created).data(), start);
  try {
    Database db(path, Database::Bootstrap{});
    db.begin();
    if (writeDefinition(db.pager(), systemObjects()) != kMSysObjectsPage)
      failFile(path, "the catalog did not land on page 2");
    const Table& objects = catalogTable(db);
    const int32_t top = kTopContainerId;
    addCatalogRow(db, objects, "Tables", kTablesId, top, 3, kSystemFlags);
    addCatalogRow(db, objects, "Databases", 0x0F000002, top, 3, kSystemFlags);
    addCatalogRow(db, objects, "Relationships", 0x0F000003, top, 3, kSystemFlags);
    // MSysDb's parent is the Databases container.
    addCatalogRow(db, objects, "MSysDb", 0x10000000, 0x0F000002, 2, kSystemFlags);
    // The catalog's own row takes its definition page as its Id, as every table createTable
    // records does.
    addCatalogRow(db, objects, "MSysObjects", kMSysObjectsPage, kTablesId, 1, kSystemFlags);
    db.reloadCatalog();
    for (const TableSpec& spec : otherSystemTables()) createTable(db, spec);
    db.commit();
  } catch (...) {
    // Any failure removes a file this call created and rethrows; with any other FileStart the file
    // is left as it is.
    if (start == FileStart::Create) ::unlink(path.c_str());
    throw;
  }
}

}  // namespace jet
