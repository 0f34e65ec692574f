/*
 * Builds index keys whose unsigned byte order matches the column's sort order. appendKeyPart
 * writes a flag byte and then dispatches on column type. Integers and floats go to big-endian
 * encoders with the sign bit flipped. Text goes to appendTextKey, which builds a General (legacy)
 * key in sections from kGeneralLegacy. GUIDs and raw bytes go to an 8-byte grouped form.
 * Descending parts are bitwise inverted, either at the end of appendKeyPart or by the encoders
 * that handle direction themselves. encodeKey joins one part per index column, and canEncodeKeys
 * tells beforehand whether a text column's sort order blocks this.
 */
#include "index_key.h"

#include <cstring>

#include "collation.h"
#include "error.h"
#include "text_codec.h"

namespace jet {

namespace {

// Inverting reverses unsigned byte order, which turns an ascending encoding into a descending one.
void appendInverted(std::string& out, size_t from) {
  for (size_t i = from; i < out.size(); ++i) out[i] = static_cast<char>(~static_cast<unsigned char>(out[i]));
}

// Writes the low `bytes` bytes of v, most significant first: v=0x1234 with bytes=2 gives 12 34.
void appendBigEndian(std::string& out, uint64_t v, int bytes) {
  char b[8];
  for (int i = 0; i < bytes; ++i) b[i] = static_cast<char>((v >> (8 * (bytes - 1 - i))) & 0xFF);
  out.append(b, static_cast<size_t>(bytes));
}

// Two's complement, big-endian, top bit flipped.
void appendSigned(std::string& out, int64_t v, int bytes) {
  // Integer example (2 bytes): -1 is FFFF and becomes 7F FF; 1 is 00 01 and becomes 80 01, so -1
  // sorts below 1. Bits above `bytes` are dropped by appendBigEndian.
  uint64_t u = static_cast<uint64_t>(v);
  u ^= uint64_t{1} << (8 * bytes - 1);
  appendBigEndian(out, u, bytes);
}

// IEEE big-endian: positive values get the sign bit set, negative values are
// inverted, so byte order follows numeric order.
void appendFloating(std::string& out, uint64_t bits, int bytes) {
  // Example: 1.0 as a double starts 3F F0 and becomes BF F0. -1.0 starts BF F0 and is inverted to
  // 40 0F FF.., which sorts below it. A more negative value has a larger magnitude and so inverts
  // to smaller bytes.
  size_t start = out.size();
  appendBigEndian(out, bits, bytes);
  if (static_cast<unsigned char>(out[start]) & 0x80)
    appendInverted(out, start);
  else
    out[start] = static_cast<char>(static_cast<unsigned char>(out[start]) | 0x80);
}

// Binary: 8-byte groups, 09 after each full group that is not last, the
// last group zero-padded and followed by its length. Descending inverts all
// but the 09 markers.
void appendBinary(std::string& out, const uint8_t* p, size_t n, bool ascending) {
  // Example: 10 bytes give 8 data bytes and 09, then 2 data bytes, 6 zero bytes and 02, 18 bytes
  // in all. An empty value appends nothing.
  size_t i = 0;
  while (i < n) {
    size_t take = std::min<size_t>(8, n - i);
    size_t start = out.size();
    out.append(reinterpret_cast<const char*>(p + i), take);
    out.append(8 - take, '\0');
    bool last = i + take >= n;
    out.push_back(static_cast<char>(last ? take : 9));
    if (!ascending) {
      // The 09 marker of a non-final group is left as is; the final group's length byte is
      // inverted with its data.
      size_t end = last ? out.size() : out.size() - 1;
      for (size_t k = start; k < end; ++k) out[k] = static_cast<char>(~static_cast<unsigned char>(out[k]));
    }
    i += take;
  }
}

// Surrogates bypass the table. High ones (below DC00) are shifted by a fixed amount; low ones are
// shifted by an amount chosen by their offset within a 1024-unit block. Example: DC05 has offset
// 5, so k is 9992 and v is B4FD, giving inline B4 FD and extra 3F.
CollationEntry surrogateEntry(char16_t c) {
  CollationEntry e{};
  e.kind = 'I';
  uint32_t v;
  if (c < 0xDC00) {
    v = static_cast<uint32_t>(c) - 10238;
  } else {
    uint32_t o = (static_cast<uint32_t>(c) - 0xDC00) % 1024;
    uint32_t k = o < 8 ? 9992 : o < 262 ? 9990 : o < 516 ? 9988 : o < 770 ? 9986 : 9984;
    v = static_cast<uint32_t>(c) - k;
  }
  e.inlineLength = 2;
  e.inlineBytes[0] = static_cast<uint8_t>(v >> 8);
  e.inlineBytes[1] = static_cast<uint8_t>(v);
  e.extraLength = 1;
  e.extraBytes[0] = 0x3F;
  return e;
}

}  // namespace

std::string encodeTextKey(std::u16string_view text, bool ascending) {
  std::string out;
  appendTextKey(out, text, ascending);
  return out;
}

void appendTextKey(std::string& out, std::u16string_view full, bool ascending) {
  // Only the first 255 UTF-16 units count, and trailing spaces are dropped, so 'ab' and 'ab  '
  // give the same key.
  std::u16string_view s = full.substr(0, 255);
  while (!s.empty() && s.back() == u' ') s.remove_suffix(1);

  // The inline bytes go straight to `out`; the other parts follow them.
  const size_t start = out.size();
  // The key is: inline bytes, 01, the extra section, and, when 'U' or 'Z' characters occur, 01 01,
  // the packed crazy values and the unprint records.
  std::string extra, unprint, crazy;
  bool haveExtra = false, haveUnprint = false, haveCrazy = false;
  // pos counts the characters that wrote inline bytes; extraChars is how many of those positions
  // the extra section covers so far.
  size_t extraChars = 0, pos = 0;
  int unprintPrefix = 0;
  for (char16_t c : s) {
    CollationEntry e = (c >= 0xD800 && c <= 0xDFFF) ? surrogateEntry(c) : kGeneralLegacy[c];
    // 'X' entries add nothing and take no position.
    if (e.kind == 'X') continue;
    size_t here = pos;
    if (e.inlineLength > 0) {
      out.append(reinterpret_cast<const char*>(e.inlineBytes), e.inlineLength);
      ++pos;
    }
    if (e.kind == 'S') continue;
    if (e.extraLength > 0 || e.kind == 'P') {
      if (!haveExtra) {
        haveExtra = true;
        extraChars = 0;
      }
      // Positions without extra bytes are padded with 02, so each extra byte lines up with its
      // character; trailing padding is trimmed later.
      if (extraChars < here) {
        extra.append(here - extraChars, '\x02');
        extraChars = here;
      }
      if (e.extraLength > 0) {
        extra.append(reinterpret_cast<const char*>(e.extraBytes), e.extraLength);
        ++extraChars;
      } else if (!extra.empty()) {
        extra.back() = static_cast<char>(static_cast<unsigned char>(extra.back()) + e.code);
      } else {
        extra.push_back(static_cast<char>(e.code));
        unprintPrefix = 1;
      }
    }
    if (e.kind == 'U') {
      haveUnprint = true;
      size_t o = here;
      // Example without extra: the third counted character (here 2) gives 7+8=15, or 800F with the
      // top bit, so its record is 80 0F 06 code.
      if (haveExtra) o = extra.size() + (here - extraChars) - static_cast<size_t>(unprintPrefix);
      uint32_t v = static_cast<uint32_t>(7 + 4 * o) | 0x8000;
      unprint.push_back(static_cast<char>((v >> 8) & 0xFF));
      unprint.push_back(static_cast<char>(v & 0xFF));
      unprint.push_back('\x06');
      unprint.push_back(static_cast<char>(e.code));
    }
    if (e.kind == 'Z') {
      haveCrazy = true;
      crazy.push_back(static_cast<char>(e.crazy));
    }
  }

  out.push_back('\x01');
  // Trailing bytes of 2 or less are trimmed from the extra section, which drops the 02 padding
  // after the last real extra byte.
  if (haveExtra)
    while (!extra.empty() && static_cast<unsigned char>(extra.back()) <= 2) extra.pop_back();
  if (!extra.empty() || haveUnprint || haveCrazy) {
    out += extra;
    if (haveUnprint || haveCrazy) {
      out += "\x01\x01";
      if (haveCrazy) {
        while (!crazy.empty() && crazy.back() == 3) crazy.pop_back();
        for (size_t i = 0; i < crazy.size(); i += 3) {
          unsigned c1 = static_cast<unsigned char>(crazy[i]);
          unsigned c2 = i + 1 < crazy.size() ? static_cast<unsigned char>(crazy[i + 1]) : 0;
          unsigned c3 = i + 2 < crazy.size() ? static_cast<unsigned char>(crazy[i + 2]) : 0;
          out.push_back(static_cast<char>(0x80 | (c1 << 4) | (c2 << 2) | c3));
        }
        out += "\xFF\x02\x80\xFF\x80";
        if (haveUnprint) out.push_back('\xFF');
      }
      if (haveUnprint) {
        out.push_back('\x01');
        out += unprint;
      }
    }
  }
  // Descending: a 00 is added and everything from `start` is inverted, so it ends as FF; the
  // uninverted 00 after it ends every key.
  if (!ascending) {
    out.push_back('\0');
    appendInverted(out, start);
  }
  out.push_back('\0');
}

namespace {

[[noreturn]] void wrongType(const Column& c) { throw Error("column '" + c.name + "' holds a value its type cannot have"); }

// The value as the column's type holds it; a damaged row can give another
// type (a fixed column shorter than its type reads as bytes).
template <typename T>
const T& valueOf(const Value& v, const Column& c) {
  // wrongType never returns, so no return is needed after it.
  if (const T* x = std::get_if<T>(&v)) return *x;
  wrongType(c);
}

}  // namespace

void appendKeyPart(std::string& out, const Column& c, bool asc, const Value& v) {
  // Booleans have no null flag; a null or non-bool value counts as false. Ascending gives true 7F
  // 00 and false 7F FF; descending gives true 80 FF and false 80 00.
  if (c.type == ColumnType::Boolean) {
    bool b = std::holds_alternative<bool>(v) && std::get<bool>(v);
    out.push_back(asc ? '\x7F' : '\x80');
    out.push_back((b == asc) ? '\x00' : '\xFF');
    return;
  }
  // A null part is one byte: 00 ascending sorts before any 7F-flagged value, and FF descending
  // sorts after any 80-flagged one.
  if (isNull(v)) {
    out.push_back(asc ? '\x00' : '\xFF');
    return;
  }
  out.push_back(asc ? '\x7F' : '\x80');
  size_t start = out.size();
  // Encoders that apply the direction themselves clear this, so the inversion at the end is
  // skipped.
  bool invertForDescending = true;
  switch (c.type) {
    // One unsigned byte needs no sign flip.
    case ColumnType::Byte: out.push_back(static_cast<char>(valueOf<int64_t>(v, c) & 0xFF)); break;
    case ColumnType::Integer: appendSigned(out, valueOf<int64_t>(v, c), 2); break;
    case ColumnType::Long: appendSigned(out, valueOf<int64_t>(v, c), 4); break;
    case ColumnType::Currency: appendSigned(out, valueOf<Currency>(v, c).scaled, 8); break;
    case ColumnType::Single: {
      float f = valueOf<float>(v, c);
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      appendFloating(out, bits, 4);
      break;
    }
    case ColumnType::Double:
    case ColumnType::DateTime: {
      double d = c.type == ColumnType::Double ? valueOf<double>(v, c) : valueOf<DateTime>(v, c).days;
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      appendFloating(out, bits, 8);
      break;
    }
    case ColumnType::Text:
    case ColumnType::Memo:
      // Text may arrive as UTF-16 units or in another text form, which textUnits turns into units.
      if (const auto* units = std::get_if<std::u16string>(&v)) {
        appendTextKey(out, *units, asc);
      } else {
        if (!isText(v)) wrongType(c);
        appendTextKey(out, textUnits(v), asc);
      }
      invertForDescending = false;  // the text encoder inverts itself
      break;
    case ColumnType::Guid: {
      const auto& b = valueOf<Guid>(v, c).bytes;
      // The first three groups are byte-reversed and the last eight bytes kept, then the 16 bytes
      // are keyed as binary.
      uint8_t text[16] = {b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6],
                          b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]};
      appendBinary(out, text, 16, asc);
      invertForDescending = false;
      break;
    }
    case ColumnType::Decimal: {
      const Decimal& d = valueOf<Decimal>(v, c);
      // The sign byte (00 negative, FF otherwise) is the same in both directions; the 16-byte
      // magnitude follows big-endian.
      out.push_back(d.negative ? '\x00' : '\xFF');
      size_t magStart = out.size();
      for (int i = 15; i >= 0; --i) out.push_back(static_cast<char>((d.magnitude >> (8 * i)) & 0xFF));
      // Jet 4 inverts the magnitude of negative values ascending and of
      // positive values descending.
      if (d.negative == asc) appendInverted(out, magStart);
      invertForDescending = false;
      break;
    }
    // Every other type must hold raw bytes; any other value kind cannot be keyed.
    default: {
      const Bytes* b = std::get_if<Bytes>(&v);
      if (!b) throw Error("column '" + c.name + "' holds a value its index cannot encode");
      appendBinary(out, b->data(), b->size(), asc);
      invertForDescending = false;
      break;
    }
  }
  if (!asc && invertForDescending) appendInverted(out, start);
}

SortOrder effectiveSortOrder(const Column& c, SortOrder databaseDefault) {
  // A column with lcid 0 inherits the database's order.
  if (c.sortOrder.lcid == 0) return databaseDefault;
  return c.sortOrder;
}

bool canEncodeKeys(const TableDef& def, const RealIndex& index, SortOrder databaseDefault, std::string* why) {
  // Only text and memo columns depend on the sort order. Columns missing from the definition are
  // skipped here; encodeKey raises for them.
  for (const IndexColumn& ic : index.columns) {
    const Column* c = def.columnByNumber(ic.columnNumber);
    if (!c) continue;
    if (c->type != ColumnType::Text && c->type != ColumnType::Memo) continue;
    SortOrder order = effectiveSortOrder(*c, databaseDefault);
    if (!order.isGeneralLegacy()) {
      if (why)
        *why = "index on '" + c->name + "' of table '" + def.name + "' uses sort order " + std::to_string(order.lcid) +
               " version " + std::to_string(order.version) +
               "; only General (legacy) text keys can be computed";
      return false;
    }
  }
  return true;
}

std::string encodeKey(const TableDef& def, const RealIndex& index, const std::vector<Value>& values) {
  std::string out;
  for (size_t i = 0; i < index.columns.size(); ++i) {
    const Column* c = def.columnByNumber(index.columns[i].columnNumber);
    if (!c) throw Error("index of table '" + def.name + "' names a missing column");
    // When `values` is shorter than the index, the later columns are keyed with a
    // default-constructed Value.
    appendKeyPart(out, *c, index.columns[i].ascending, i < values.size() ? values[i] : Value{});
  }
  return out;
}

}  // namespace jet
