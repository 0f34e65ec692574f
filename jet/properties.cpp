/*
 * Decodes a table's property blob into named values for each object. A Reader walks the blob with
 * its bounds checked and hands out a sub-reader for each block, object name and entry, so a length
 * that overruns its container spends only that part. parsePropertyBlob gathers names from the
 * names blocks, then pairs each later entry's name number with a value converted by propertyValue
 * according to its type byte. tableProperties finds the table's catalog row by Id and passes its
 * LvProp bytes to the parser. Both find methods match names without regard to case and return the
 * first match.
 */
#include "properties.h"

#include <cstring>

#include "bytes.h"
#include "database.h"
#include "table.h"
#include "text_codec.h"

namespace jet {

namespace {

// Kind of the block that lists property names; entries refer to those names by their position in
// the list.
constexpr uint16_t kNamesBlock = 0x80;

// Reads the fields of a blob; any read past `end` marks it as spent.
struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  // Once false it stays false: has() then fails, so every later read yields 0 or an empty part.
  bool ok = true;

  bool has(size_t n) const { return ok && static_cast<size_t>(end - p) >= n; }
  uint16_t u16() {
    if (!has(2)) {
      ok = false;
      return 0;
    }
    // Little-endian: bytes 34 12 read as 0x1234.
    const uint16_t v = static_cast<uint16_t>(p[0] | p[1] << 8);
    p += 2;
    return v;
  }
  uint32_t u32() {
    if (!has(4)) {
      ok = false;
      return 0;
    }
    const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                       static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    p += 4;
    return v;
  }
  // A part of `n` bytes, read on its own; this reader goes past it.
  Reader part(size_t n) {
    if (!has(n)) {
      ok = false;
      // On failure the outer reader does not advance, and the part it returns is empty and spent.
      return Reader{p, p, false};
    }
    Reader r{p, p + n};
    p += n;
    return r;
  }
  std::string text(size_t n) {
    Reader r = part(n);
    // A blob too short for n bytes gives "" and marks this reader spent.
    return r.ok ? decodeText(r.p, n) : std::string();
  }
};

// Boolean is true when its first byte is nonzero, and a zero-length Boolean is false. Types not
// listed go through decodeFixed with a column of length n, and any exception falls back to the raw
// bytes.
Value propertyValue(uint8_t type, const uint8_t* bytes, size_t n) {
  switch (static_cast<ColumnType>(type)) {
    case ColumnType::Boolean: return n >= 1 && bytes[0] != 0;
    case ColumnType::Text:
    case ColumnType::Memo: return decodeText(bytes, n);
    case ColumnType::Binary:
    case ColumnType::Ole: return Bytes(bytes, bytes + n);
    default: {
      Column c;
      c.type = static_cast<ColumnType>(type);
      c.length = static_cast<uint16_t>(n);
      try {
        return decodeFixed(c, bytes, n);
      } catch (const std::exception&) {
        return Bytes(bytes, bytes + n);  // a type or length this reader does not know
      }
    }
  }
}

}  // namespace

const Value* ObjectProperties::find(const std::string& name) const {
  for (const auto& [n, v] : values)
    if (equalsIgnoreCase(n, name)) return &v;
  return nullptr;
}

const ObjectProperties* PropertyBlob::find(const std::string& object) const {
  for (const ObjectProperties& o : objects)
    if (equalsIgnoreCase(o.object, object)) return &o;
  return nullptr;
}

PropertyBlob parsePropertyBlob(const uint8_t* data, size_t size) {
  PropertyBlob blob;
  // Both literals are compared with their terminating zero, four bytes in all.
  if (size < 4 || (std::memcmp(data, "MR2", 4) != 0 && std::memcmp(data, "KKD", 4) != 0)) return blob;
  Reader in{data + 4, data + size};
  std::vector<std::string> names;
  // Trailing bytes too few for a block header, six or fewer, are ignored.
  while (in.has(6)) {
    const uint32_t length = in.u32();
    const uint16_t kind = in.u16();
    // The length counts its own 6-byte header, so a length of 20 leaves a 14-byte body and
    // anything below 6 ends the reading.
    if (length < 6) break;
    Reader block = in.part(length - 6);
    if (!block.ok) break;
    // Names from several names blocks pile up in order. An entry whose number is past the names
    // read so far is dropped.
    if (kind == kNamesBlock) {
      while (block.has(2)) names.push_back(block.text(block.u16()));
      continue;
    }
    ObjectProperties object;
    const uint32_t namePart = block.u32();
    // The name part counts its own u32 length, so a value below 4 is damage.
    if (namePart < 4) break;
    Reader name = block.part(namePart - 4);
    object.object = name.text(name.u16());
    // An entry needs at least 8 bytes; a smaller remainder ends the object.
    while (block.has(8)) {
      const uint16_t entryLength = block.u16();
      if (entryLength < 2) break;
      Reader entry = block.part(entryLength - 2);
      // The flag byte is skipped and a missing type becomes 0.
      entry.p += entry.has(1) ? 1 : 0;  // DDL flag
      const uint8_t type = entry.has(1) ? *entry.p++ : 0;
      const uint16_t nameNumber = entry.u16();
      const uint16_t valueLength = entry.u16();
      Reader value = entry.part(valueLength);
      // The entry part has already consumed its whole length, so a damaged entry skips only
      // itself.
      if (!value.ok || nameNumber >= names.size()) continue;  // this entry only
      object.values.emplace_back(names[nameNumber], propertyValue(type, value.p, valueLength));
    }
    // An object is kept even when none of its entries decoded.
    blob.objects.push_back(std::move(object));
  }
  return blob;
}

PropertyBlob tableProperties(const Database& db, const CatalogEntry& table) {
  const Table objects(db.pager(), readTableDef(db.pager(), kMSysObjectsPage, "MSysObjects"));
  const Column* id = objects.def().columnByName("Id");
  const Column* lvProp = objects.def().columnByName("LvProp");
  if (!id || !lvProp) return {};
  for (RowCursor c = objects.scan(); c.next();) {
    const Value v = c.value(*id);
    // Rows whose Id is not an integer, or not this table's id, are passed over.
    if (const int64_t* n = std::get_if<int64_t>(&v); !n || *n != table.id) continue;
    std::vector<uint8_t> bytes;
    // The first matching row decides; if its long value cannot be read, the result is empty.
    if (!c.appendBytes(*lvProp, bytes)) return {};
    return parsePropertyBlob(bytes.data(), bytes.size());
  }
  return {};
}

}  // namespace jet
