/*
 * Writes a text dump of a database: a FORMAT line, then every non-system catalog entry in
 * case-folded name order. A local table becomes its column lines, sorted index lines, a ROWS
 * header and one tab-separated line per row; a link becomes one line. Output goes through
 * DumpSink, which either appends to a caller's string or buffers and writes a file in pieces of
 * about 64 KiB. Rows are ordered by the first primary-key column, with ties and keyless tables
 * ordered by their rendered line. Text is compared in UTF-16 code-unit order, so the dump's order
 * does not follow where rows sit in the file.
 */
#include "dump.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "error.h"
#include "text_codec.h"

namespace jet {

namespace {

// Byte order of UTF-8 equals code point order except that UTF-16 puts
// U+E000..U+FFFF after the supplementary planes; the dump orders text as
// UTF-16 code units.
bool lessUtf16Order(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    // Lead bytes 0xEE and 0xEF start U+E000..U+FFFF; raising them to 0xF6 and 0xF7 puts them after
    // 0xF0..0xF4, which start the supplementary planes.
    auto rank = [](unsigned char c) -> unsigned { return (c == 0xEE || c == 0xEF) ? c + 8u : c; };
    return rank(x) < rank(y);
  }
  // With equal bytes up to the shorter length, the shorter string sorts first.
  return a.size() < b.size();
}

void escapeText(std::string& out, const std::string& s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        // Other control bytes become \xHH; bytes from 0x80 up pass through, so UTF-8 text stays as
        // it is.
        if (c < 0x20) {
          char tmp[8];
          std::snprintf(tmp, sizeof tmp, "\\x%02X", c);
          out += tmp;
        } else {
          out.push_back(ch);
        }
    }
  }
}

template <typename F>
void appendShortest(std::string& out, F v) {
  char tmp[400];
  // Fixed format without a precision writes the shortest digits that read back to the same value;
  // 400 bytes leaves room for the longest fixed-notation double, whose digits run past 300.
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed);
  out.append(tmp, r.ptr);
}

void appendHex(std::string& out, const Bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  out += "0x";
  for (uint8_t x : b) {
    out.push_back(digits[x >> 4]);
    out.push_back(digits[x & 15]);
  }
}

void appendDate(std::string& out, double days) {
  std::string text = dateText(days, 'T');
  // When dateText gives no text, the raw day count is written instead, and appending the empty
  // text then adds nothing.
  if (text.empty()) appendShortest(out, days);
  out += text;
}

std::string columnLine(const Column& c) {
  std::string s = "COLUMN " + c.name + " " + columnTypeName(c.type);
  // The stored length is halved, so a length of 100 prints as (50).
  if (c.type == ColumnType::Text) s += "(" + std::to_string(c.length / 2) + ")";
  if (c.isAutoNumber()) s += " AUTONUMBER";
  if (c.type == ColumnType::Text || c.type == ColumnType::Memo)
    s += c.isCompressible() ? " COMPRESSED" : " UNCOMPRESSED";
  return s;
}

std::vector<std::string> indexLines(const TableDef& def) {
  std::vector<std::string> lines;
  for (const LogicalIndex& l : def.logicalIndexes) {
    const RealIndex& ix = def.realIndexes[l.realIndex];
    std::string s = "INDEX " + l.name + " (";
    for (size_t i = 0; i < ix.columns.size(); ++i) {
      if (i) s += ", ";
      const Column* c = def.columnByNumber(ix.columns[i].columnNumber);
      // A column number with no matching column prints as "?".
      s += c ? c->name : "?";
      if (!ix.columns[i].ascending) s += " DESC";
    }
    s += ")";
    if (l.kind == IndexKind::PrimaryKey) s += " PRIMARY";
    if (ix.unique()) s += " UNIQUE";
    if (ix.ignoreNulls()) s += " IGNORENULLS";
    if (l.kind == IndexKind::ForeignKey) s += " FOREIGN";
    lines.push_back(std::move(s));
  }
  // Sorting makes the index lines' order independent of their order in the definition.
  std::sort(lines.begin(), lines.end(), lessUtf16Order);
  return lines;
}

// Sort key of a row: the first primary-key column's value.
struct SortKey {
  // Kinds are compared by rank first, so nulls come before numbers and numbers before text.
  int rank = 0;  // 0 null, 1 number, 2 text or other
  double number = 0;
  std::string text;
};

SortKey sortKeyOf(const Value& v, const std::string& rendered) {
  SortKey k;
  if (isNull(v)) return k;
  if (auto p = std::get_if<int64_t>(&v)) { k.rank = 1; k.number = static_cast<double>(*p); return k; }
  if (auto p = std::get_if<double>(&v)) { k.rank = 1; k.number = *p; return k; }
  if (auto p = std::get_if<float>(&v)) { k.rank = 1; k.number = *p; return k; }
  // Currency compares by its scaled integer, which shares one scale across values.
  if (auto p = std::get_if<Currency>(&v)) { k.rank = 1; k.number = static_cast<double>(p->scaled); return k; }
  if (auto p = std::get_if<DateTime>(&v)) { k.rank = 1; k.number = p->days; return k; }
  if (auto p = std::get_if<std::string>(&v)) { k.rank = 2; k.text = *p; return k; }
  // Values with no numeric or text case (bool, bytes, GUID, decimal and others) compare by their
  // rendered text.
  k.rank = 2;
  k.text = rendered;
  return k;
}

// Where the dump goes: a string, or a file in pieces (a dump can be larger
// than memory).
class DumpSink {
 public:
  explicit DumpSink(std::FILE* file) : file_(file) {}
  explicit DumpSink(std::string& whole) : whole_(&whole) {}
  std::string& text() { return whole_ ? *whole_ : buffer_; }
  void flushIfFull() {
    // Only a file sink flushes, once 65536 bytes are waiting; a string sink keeps growing.
    if (!whole_ && buffer_.size() >= (size_t{1} << 16)) flush();
  }
  void flush() {
    if (whole_ || buffer_.empty()) return;
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
      throw Error(std::string("cannot write the dump: ") + std::strerror(errno ? errno : EIO));
    buffer_.clear();
  }

 private:
  std::FILE* file_ = nullptr;
  std::string* whole_ = nullptr;
  std::string buffer_;
};

bool lessKey(const SortKey& a, const SortKey& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.rank == 1) return a.number < b.number;
  if (a.rank == 2) return lessUtf16Order(a.text, b.text);
  // Two nulls compare equal, leaving their order to the tie-break on rendered lines.
  return false;
}

std::string rowLine(const RowCursor& cur, const std::vector<const Column*>& cols) {
  std::string line;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i) line.push_back('\t');
    line += dumpValue(*cols[i], cur.value(*cols[i]));
  }
  return line;
}

void dumpTable(const Table& table, DumpSink& sink) {
  const TableDef& def = table.def();
  std::vector<const Column*> cols = def.columnsByNumber();
  std::string& out = sink.text();
  out += "TABLE " + def.name + "\n";
  for (const Column* c : cols) out += columnLine(*c) + "\n";
  for (const std::string& l : indexLines(def)) out += l + "\n";

  const Column* pkColumn = nullptr;
  if (const LogicalIndex* pk = def.primaryKey()) {
    const RealIndex& ix = def.realIndexes[pk->realIndex];
    if (!ix.columns.empty()) pkColumn = def.columnByNumber(ix.columns[0].columnNumber);
  }

  // Only the key and where the row is are held; rows are read again in order
  // and written as they come, so memory does not grow with the rows' size.
  struct Place {
    SortKey key;
    RowPointer row;
  };
  std::vector<Place> places;
  RowCursor cur = table.scan();
  while (cur.next()) {
    Place p{SortKey{}, cur.position()};
    if (pkColumn) {
      const Value v = cur.value(*pkColumn);
      // Text keys come from the value itself, so rendering is skipped for strings and done only
      // for kinds that fall back to text.
      p.key = sortKeyOf(v, std::holds_alternative<std::string>(v) ? std::string() : dumpValue(*pkColumn, v));
    }
    places.push_back(std::move(p));
  }
  // std::sort is not stable; rows with equal keys are put in order below.
  std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return lessKey(a.key, b.key); });

  out += "ROWS " + std::to_string(places.size());
  if (pkColumn) out += " BY " + pkColumn->name;
  out += "\n";
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i) out.push_back('\t');
    out += cols[i]->name;
  }
  out += "\n";
  // Rows of equal keys (all of them without a key) go by their text.
  std::vector<std::string> tied;
  for (size_t i = 0; i < places.size();) {
    size_t j = i + 1;
    while (j < places.size() && !lessKey(places[i].key, places[j].key)) ++j;
    tied.clear();
    for (size_t k = i; k < j; ++k) {
      // Only positions were kept, so each row is read again; a position that no longer holds a row
      // stops the dump with its page.
      if (!cur.moveTo(places[k].row)) failPage(table.pager().path(), places[k].row.page, "a row moved during the dump");
      tied.push_back(rowLine(cur, cols));
    }
    // Equal keys, and every row of a table without a key, fall back to ordering by the whole line.
    std::sort(tied.begin(), tied.end(), lessUtf16Order);
    for (const std::string& line : tied) {
      sink.text() += line;
      sink.text() += '\n';
      // Flushing after each line keeps a file sink's buffer near 64 KiB however large the table
      // is.
      sink.flushIfFull();
    }
    i = j;
  }
  // A blank line closes each table.
  sink.text() += "\n";
}

std::string formatName(const Database& db) {
  // Jet 4 files that carry Access 2002/2003's storage table are "V2003".
  for (const CatalogEntry& e : db.catalog().entries)
    if (e.name == "MSysAccessStorage") return "V2003";
  return "V2000";
}

}  // namespace

std::string dumpValue(const Column& c, const Value& v) {
  std::string out;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // Null is written as \N; a backslash in text is escaped, so the two cannot be confused.
        if constexpr (std::is_same_v<T, std::monostate>) out = "\\N";
        else if constexpr (std::is_same_v<T, bool>) out = x ? "true" : "false";
        else if constexpr (std::is_same_v<T, int64_t>) out = std::to_string(x);
        else if constexpr (std::is_same_v<T, Currency>) {
          // Negating through int128 lets the most negative scaled value turn into a magnitude
          // without overflow; currency always has 4 decimal places.
          uint128 mag = x.scaled < 0 ? static_cast<uint128>(-static_cast<int128>(x.scaled)) : static_cast<uint128>(x.scaled);
          out = decimalText(x.scaled < 0, mag, 4);
        } else if constexpr (std::is_same_v<T, float>) appendShortest(out, x);
        else if constexpr (std::is_same_v<T, double>) appendShortest(out, x);
        else if constexpr (std::is_same_v<T, DateTime>) appendDate(out, x.days);
        else if constexpr (std::is_same_v<T, std::string>) escapeText(out, x);
        else if constexpr (std::is_same_v<T, std::u16string>) escapeText(out, utf16ToUtf8(x));
        else if constexpr (std::is_same_v<T, Bytes>) appendHex(out, x);
        else if constexpr (std::is_same_v<T, Guid>) out = guidText(x.bytes.data());
        else if constexpr (std::is_same_v<T, Decimal>) out = decimalText(x.negative, x.magnitude, c.scale);
      },
      v);
  return out;
}

namespace {

void dumpInto(const Database& db, DumpSink& sink) {
  struct Entry {
    std::string upper;
    const CatalogEntry* entry;
  };
  std::vector<Entry> entries;
  for (const CatalogEntry& e : db.catalog().entries) {
    if (e.isSystem()) continue;
    // The case-folded name orders entries; the original name breaks ties, so names differing only
    // in case keep a fixed order.
    entries.push_back(Entry{utf16ToUtf8(foldCase(utf8ToUtf16(e.name))), &e});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.upper != b.upper) return lessUtf16Order(a.upper, b.upper);
    return lessUtf16Order(a.entry->name, b.entry->name);
  });
  sink.text() += "FORMAT " + formatName(db) + "\n";
  for (const Entry& e : entries) {
    if (e.entry->kind == CatalogEntry::Kind::Table) {
      dumpTable(db.table(*e.entry), sink);
    } else {
      sink.text() += "LINKED TABLE " + e.entry->name + " -> " + e.entry->linkDatabase + " : " + e.entry->linkTable + "\n\n";
    }
    sink.flushIfFull();
  }
  // Writes whatever is left in a file sink's buffer.
  sink.flush();
}

}  // namespace

std::string dumpDatabase(const Database& db) {
  std::string out;
  DumpSink sink(out);
  dumpInto(db, sink);
  return out;
}

void dumpDatabase(const Database& db, std::FILE* out) {
  DumpSink sink(out);
  dumpInto(db, sink);
}

}  // namespace jet
