/*
 * Writes a table's live rows as CSV, TSV, JSON, JSON Lines or SQL INSERT statements. Writer
 * normalises the options once, then scans the table. Each column is decoded by readField into one
 * reusable Field, and a format-specific appender turns it into text in a Sink's buffer. With a
 * FILE the Sink writes out about every megabyte after a row, and the caller must flush it at the
 * end to report a failed write. Without a FILE everything stays in the buffer and is returned as a
 * string.
 */
#include "table_export.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bytes.h"
#include "error.h"
#include "schema_ddl.h"
#include "table_writer.h"
#include "text_codec.h"

namespace jet {

namespace {

// Output buffered in one string, written in large blocks.
class Sink {
 public:
  // Flushed by its owner: a failed write is an error to report, which a
  // destructor could not throw.
  explicit Sink(std::FILE* f) : file_(f) { buf_.reserve(kFlushAt + 65536); }
  // Callers append directly to the buffer; maybeFlush only writes whole rows because it is called
  // between rows.
  std::string& buf() { return buf_; }
  void maybeFlush() {
    if (file_ && buf_.size() >= kFlushAt) flush();
  }
  void flush() {
    if (file_ && !buf_.empty()) {
      if (std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size())
        throw Error(std::string("cannot write the output: ") + std::strerror(errno ? errno : EIO));
      buf_.clear();
    }
  }

 private:
  static constexpr size_t kFlushAt = 1 << 20;
  std::FILE* file_;
  std::string buf_;
};

void appendInt(std::string& out, int64_t v) {
  // 24 characters hold any int64 value, sign included (at most 20).
  char tmp[24];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
  out.append(tmp, r.ptr);
}

// printf's %.<precision>g, whatever the C locale says.
void appendGeneral(std::string& out, double v, int precision) {
  char tmp[64];
  // Called with 8 significant digits for Single and 16 for Double.
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::general, precision);
  out.append(tmp, r.ptr);
}

// The shortest text that reads back as the same value.
template <typename F>
void appendExact(std::string& out, F v) {
  char tmp[64];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
  out.append(tmp, r.ptr);
}

const char kHexDigits[] = "0123456789ABCDEF";

void appendBase64(std::string& out, const std::vector<uint8_t>& b) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  // Each 3 bytes become four 6-bit digits taken from bit 18 down.
  for (; i + 3 <= b.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(b[i]) << 16 | static_cast<uint32_t>(b[i + 1]) << 8 | b[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(digits[(v >> shift) & 63]);
  }
  // One byte left gives two digits and "==", two bytes give three digits and "=". For example
  // {0xFF} gives v = 0xFF0000, digits 63 and 48, so "/w==".
  if (size_t left = b.size() - i) {
    uint32_t v = static_cast<uint32_t>(b[i]) << 16 | (left == 2 ? static_cast<uint32_t>(b[i + 1]) << 8 : 0);
    out.push_back(digits[(v >> 18) & 63]);
    out.push_back(digits[(v >> 12) & 63]);
    out.push_back(left == 2 ? digits[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
}

// Where the run of bytes that JSON takes as they are (no control
// character, quote or backslash) ends; sixteen at a time where SSE2 is.
const char* plainJsonRun(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x1F), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  for (; end - p >= 16; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // min(x, 0x1F) == x holds exactly for bytes up to 0x1F, the control characters. The mask's
    // lowest set bit is the first special byte. Bytes from 0x80 up, such as UTF-8 sequences, pass
    // unchanged.
    const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, below), x),
                                         _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
    if (const int mask = _mm_movemask_epi8(special)) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p < end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') ++p;
  return p;
}

void appendJsonString(std::string& out, const char* p, size_t n) {
  out.push_back('"');
  const char* end = p + n;
  while (p < end) {
    // The bytes that need no escape go out as one run.
    const char* run = p;
    p = plainJsonRun(p, end);
    out.append(run, p);
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHexDigits[c >> 4]);
        out.push_back(kHexDigits[c & 15]);
    }
  }
  out.push_back('"');
}

// One value of a row, read once and shown in any of the formats.
struct Field {
  enum class Kind { Null, Boolean, Integer, Real, Exact, Text, Binary, Date, Guid, Unknown } kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  double real = 0;       // Real (Single widened) and Date (days)
  bool single = false;   // Real: stored as Single
  std::string text;      // Text, Exact (currency, decimal) and Guid
  std::vector<uint8_t> bytes;
};

void readField(const RowCursor& cur, const Column& c, Field& f) {
  f.text.clear();
  f.bytes.clear();
  if (c.type == ColumnType::Boolean) {
    f.kind = Field::Kind::Boolean;
    f.boolean = cur.row().maskBit(c.number);
    return;
  }
  ValueBytes b = cur.row().bytes(c);
  // Kind starts as Null so that an absent value, or a fixed value shorter than its type, is shown
  // as null rather than raising as RowCursor::value does.
  f.kind = Field::Kind::Null;
  if (!b.data) return;
  switch (c.type) {
    case ColumnType::Text:
    case ColumnType::Memo:
      f.kind = Field::Kind::Text;
      cur.appendText(c, f.text);
      return;
    case ColumnType::Ole:
    case ColumnType::Binary:
      f.kind = Field::Kind::Binary;
      cur.appendBytes(c, f.bytes);
      return;
    default:
      break;
  }
  if (b.length < c.length) return;
  const uint8_t* p = b.data;
  switch (c.type) {
    case ColumnType::Byte: f.kind = Field::Kind::Integer, f.integer = p[0]; break;
    case ColumnType::Integer: f.kind = Field::Kind::Integer, f.integer = static_cast<int16_t>(le16(p)); break;
    case ColumnType::Long: f.kind = Field::Kind::Integer, f.integer = static_cast<int32_t>(le32(p)); break;
    case ColumnType::Single:
      f.kind = Field::Kind::Real, f.real = static_cast<double>(leFloat(p)), f.single = true;
      break;
    case ColumnType::Double: f.kind = Field::Kind::Real, f.real = leDouble(p), f.single = false; break;
    case ColumnType::DateTime: f.kind = Field::Kind::Date, f.real = leDouble(p); break;
    case ColumnType::Currency: {
      int64_t v = static_cast<int64_t>(le64(p));
      // The magnitude is negated in 128 bits so the most negative int64 does not overflow.
      // decimalText then places four decimal places: a stored -12345 is passed as negative with
      // magnitude 12345.
      uint128 mag = v < 0 ? static_cast<uint128>(-(static_cast<int128>(v))) : static_cast<uint128>(v);
      f.kind = Field::Kind::Exact;
      f.text = decimalText(v < 0, mag, 4);
      break;
    }
    case ColumnType::Guid:
      f.kind = Field::Kind::Guid;
      f.text = guidText(p);
      break;
    case ColumnType::Decimal: {
      // decodeFixed is expected to give a Decimal for this column type; std::get raises if it does
      // not.
      Decimal d = std::get<Decimal>(decodeFixed(c, p, b.length));
      f.kind = Field::Kind::Exact;
      f.text = decimalText(d.negative, d.magnitude, d.scale);
      break;
    }
    default: f.kind = Field::Kind::Unknown; break;  // types mdb-export cannot show print as nothing
  }
}

// Dates for strftime: whole seconds rounded half up, as mdb-export rounds
// them, and every field filled (weekday and day of the year included);
// unlike mdb-export, dates before 1899-12-30 show as themselves. A value
// outside the calendar shows as its number of days.
std::string formattedDate(double td, const std::string& format) {
  if (format.empty()) return "";
  // trunc, not floor, matches how the stored day and time split: the fraction's magnitude is the
  // time of day even for negative values. For example -1.25 gives day -1 and 21600 seconds, 06:00.
  double day = std::trunc(td);
  long secs = static_cast<long>(std::floor(std::fabs(td - day) * 86400.0 + 0.5));
  // For example 0.9999999 rounds to 86400 seconds, so it becomes day 1 at 00:00:00.
  if (secs >= 86400) {  // rounded into the next day
    secs -= 86400;
    day += 1;
  }
  CalendarTime c;
  if (!std::isfinite(td) || !toCalendar(day, c)) {
    std::string number;
    appendExact(number, td);
    return number;
  }
  struct tm t {};
  t.tm_year = c.year - 1900;
  t.tm_mon = c.month - 1;
  t.tm_mday = c.day;
  t.tm_hour = static_cast<int>(secs / 3600);
  t.tm_min = static_cast<int>((secs / 60) % 60);
  t.tm_sec = static_cast<int>(secs % 60);
  const long dayNumber = static_cast<long>(day);
  // Adding 6 makes day 0 a Saturday (tm_wday 6). The double modulo keeps negative days in 0..6, so
  // day -1 gives 5, Friday.
  t.tm_wday = static_cast<int>(((6 + dayNumber) % 7 + 7) % 7);  // 1899-12-30 was a Saturday
  CalendarTime newYear;
  newYear.year = c.year;
  newYear.month = newYear.day = 1;
  // Day of the year is the distance from January 1 of the same year, counted in the same day
  // numbering.
  t.tm_yday = static_cast<int>(dayNumber - static_cast<long>(fromCalendar(newYear)));
  t.tm_isdst = -1;
  // strftime says 0 both for "no room" and for an empty result: room grows a few times.
  std::string out(format.size() * 4 + 64, '\0');
  // The buffer quadruples for up to six tries. A format whose real output is empty yields "" after
  // all six.
  for (int tries = 0; tries < 6; ++tries, out.resize(out.size() * 4)) {
    if (size_t n = std::strftime(out.data(), out.size(), format.c_str(), &t)) {
      out.resize(n);
      return out;
    }
  }
  return "";
}

// ISO 8601, as exact as milliseconds (what Access keeps); the number of
// days when the value is outside the calendar.
std::string isoDate(double days) {
  // Rounds to whole milliseconds before formatting, so 0.5 ms of float error cannot show as a
  // second boundary. An empty result means the calendar conversion failed.
  std::string text = dateText(std::round(days * 86400000.0) / 86400000.0, 'T');
  if (text.empty()) {
    std::string number;
    appendExact(number, days);
    return number;
  }
  return text;
}

class Writer {
 public:
  Writer(const Table& table, const ExportOptions& options) : table_(table), o_(options) {
    columns_ = table.def().columnsByNumber();
    if (o_.format == ExportOptions::Format::Tsv) {
      o_.delimiter = "\t";
      o_.quoteText = false;
      o_.escapeInvisible = true;
      if (o_.null.empty()) o_.null = "\\N";
      // Raw bytes could hold tabs or newlines that would break TSV's lines, so they turn into hex.
      if (o_.binary == ExportOptions::Binary::Raw) o_.binary = ExportOptions::Binary::Hex;  // stays text
    }
    // With no quote string there is nothing to quote with, so text goes out bare.
    if (o_.quote.empty()) o_.quoteText = false;
    // The memchr fast path in appendQuoted applies only with a one-character quote, no escape
    // string and no escaping of invisible characters.
    plainQuoting_ = o_.quoteText && o_.quote.size() == 1 && o_.escape.empty() && !o_.escapeInvisible;
    if (o_.format == ExportOptions::Format::Insert) {
      backend_ = ddlBackend(o_.backend);
      // Found before anything is written, not at the first such value.
      for (const Column* c : columns_)
        if (backend_ == DdlBackend::Access && (c->type == ColumnType::Binary || c->type == ColumnType::Ole))
          throw Error("column " + c->name + " is binary, and binary values have no literal in Access SQL");
    }
  }

  void write(Sink& sink) {
    std::string& out = sink.buf();
    const bool json = o_.format == ExportOptions::Format::Json;
    if (json) out += "[";
    // Only the delimited formats get a header. Names are written as they are, without quoting.
    if ((o_.format == ExportOptions::Format::Csv || o_.format == ExportOptions::Format::Tsv) && o_.header) {
      for (size_t i = 0; i < columns_.size(); ++i) {
        if (i) out += o_.delimiter;
        out += columns_[i]->name;
      }
      out += o_.rowDelimiter;
    }
    Field f;
    bool first = true;
    RowCursor cur = table_.scan();
    while (cur.next()) {
      switch (o_.format) {
        case ExportOptions::Format::Csv:
        case ExportOptions::Format::Tsv:
          for (size_t i = 0; i < columns_.size(); ++i) {
            if (i) out += o_.delimiter;
            readField(cur, *columns_[i], f);
            appendDelimited(out, f);
          }
          out += o_.rowDelimiter;
          break;
        case ExportOptions::Format::Json:
        case ExportOptions::Format::JsonLines:
          // The JSON array gets "\n" before its first object and ",\n" before the others. An empty
          // table gives "[]\n".
          if (json) out += first ? "\n" : ",\n";
          out.push_back('{');
          for (size_t i = 0; i < columns_.size(); ++i) {
            if (i) out.push_back(',');
            appendJsonString(out, columns_[i]->name.data(), columns_[i]->name.size());
            out.push_back(':');
            readField(cur, *columns_[i], f);
            appendJson(out, f);
          }
          out.push_back('}');
          if (!json) out.push_back('\n');
          break;
        case ExportOptions::Format::Insert:
          // The column list is repeated in each statement, so every line stands on its own.
          out += "INSERT INTO " + identifier(table_.name()) + " (";
          for (size_t i = 0; i < columns_.size(); ++i) out += (i ? ", " : "") + identifier(columns_[i]->name);
          out += ") VALUES (";
          for (size_t i = 0; i < columns_.size(); ++i) {
            if (i) out += ", ";
            readField(cur, *columns_[i], f);
            appendSql(out, f);
          }
          out += ");\n";
          break;
      }
      first = false;
      // Flushing between rows keeps at most about one megabyte plus one row in memory when writing
      // to a file.
      sink.maybeFlush();
    }
    if (json) out += first ? "]\n" : "\n]\n";
  }

 private:
  // A field between delimiters, in quotes where mdb-export quotes it.
  void appendQuoted(std::string& out, const char* p, size_t n) const {
    if (plainQuoting_) {  // mdb-export's default: runs up to each quote, the quote doubled
      const char q = o_.quote[0];
      out.push_back(q);
      for (const char* end = p + n; p < end;) {
        // Copies up to and including each quote, then adds a second one: a"b becomes "a""b".
        const char* at = static_cast<const char*>(std::memchr(p, q, static_cast<size_t>(end - p)));
        if (!at) {
          out.append(p, end);
          break;
        }
        out.append(p, at + 1);
        out.push_back(q);
        p = at + 1;
      }
      out.push_back(q);
      return;
    }
    if (o_.quoteText) out += o_.quote;
    const std::string& q = o_.quote;
    for (const char* end = p + n; p < end; ++p) {
      const char c = *p;
      // Checked before the quote, so with TSV's settings a tab becomes \t and a backslash becomes
      // \\.
      if (o_.escapeInvisible && (c == '\r' || c == '\t' || c == '\n' || c == '\\')) {
        out.push_back('\\');
        out.push_back(c == '\r' ? 'r' : c == '\t' ? 't' : c == '\n' ? 'n' : '\\');
      } else if (o_.quoteText && static_cast<size_t>(end - p) >= q.size() && std::memcmp(p, q.data(), q.size()) == 0) {
        out += o_.escape.empty() ? q : o_.escape;
        out += q;
        p += q.size() - 1;
      } else if (o_.quoteText && !o_.escape.empty() && static_cast<size_t>(end - p) >= o_.escape.size() &&
                 std::memcmp(p, o_.escape.data(), o_.escape.size()) == 0) {
        out += o_.escape;
        out += o_.escape;
        p += o_.escape.size() - 1;
      } else {
        out.push_back(c);
      }
    }
    if (o_.quoteText) out += o_.quote;
  }

  void appendDelimited(std::string& out, const Field& f) {
    switch (f.kind) {
      case Field::Kind::Null: out += o_.null; return;
      // A value of a type that cannot be shown leaves an empty field between delimiters, not the
      // null marker.
      case Field::Kind::Unknown: return;
      case Field::Kind::Boolean:
        out += o_.booleanWords ? (f.boolean ? "TRUE" : "FALSE") : (f.boolean ? "1" : "0");
        return;
      case Field::Kind::Integer: appendInt(out, f.integer); return;
      case Field::Kind::Real: appendGeneral(out, f.real, f.single ? 8 : 16); return;
      case Field::Kind::Exact: out += f.text; return;
      case Field::Kind::Text: appendQuoted(out, f.text.data(), f.text.size()); return;
      case Field::Kind::Guid: {
        std::string g = f.text;  // mdb-export's form: the last two groups run together
        g.erase(24, 1);
        appendQuoted(out, g.data(), g.size());
        return;
      }
      case Field::Kind::Date: {
        std::string d = o_.isoDates ? isoDate(f.real) : formattedDate(f.real, o_.dateFormat);
        appendQuoted(out, d.data(), d.size());
        return;
      }
      case Field::Kind::Binary: {
        // An empty binary value writes nothing at all, while Strip below still writes the quotes.
        if (f.bytes.empty()) return;
        if (o_.binary == ExportOptions::Binary::Strip) {  // the quotes stay, as in mdb-export
          appendQuoted(out, "", 0);
          return;
        }
        std::string shown;
        if (o_.binary == ExportOptions::Binary::Raw) {
          shown.assign(f.bytes.begin(), f.bytes.end());
        } else {
          for (uint8_t b : f.bytes) {
            if (o_.binary == ExportOptions::Binary::Hex) {
              shown.push_back(kHexDigits[b >> 4]);
              shown.push_back(kHexDigits[b & 15]);
            } else {
              char tmp[8];
              // Octal, three digits per byte: byte 10 becomes \012.
              std::snprintf(tmp, sizeof tmp, "\\%03o", b);
              shown += tmp;
            }
          }
        }
        appendQuoted(out, shown.data(), shown.size());
        return;
      }
    }
  }

  static void appendJson(std::string& out, const Field& f) {
    switch (f.kind) {
      case Field::Kind::Null:
      case Field::Kind::Unknown: out += "null"; return;
      case Field::Kind::Boolean: out += f.boolean ? "true" : "false"; return;
      case Field::Kind::Integer: appendInt(out, f.integer); return;
      case Field::Kind::Real:
        if (!std::isfinite(f.real)) {  // JSON has no such number
          // Written as strings because a bare NaN or Infinity would make the whole document
          // unreadable as JSON.
          out += std::isnan(f.real) ? "\"NaN\"" : f.real > 0 ? "\"Infinity\"" : "\"-Infinity\"";
        } else if (f.single) {
          // Printed as a float so a Single keeps its own shortest form: 0.1f gives 0.1, not
          // 0.10000000149011612.
          appendExact(out, static_cast<float>(f.real));
        } else {
          appendExact(out, f.real);
        }
        return;
      case Field::Kind::Exact: out += f.text; return;
      case Field::Kind::Text:
      case Field::Kind::Guid: appendJsonString(out, f.text.data(), f.text.size()); return;
      case Field::Kind::Date: {
        // JSON always gets ISO dates, whatever isoDates and dateFormat say.
        std::string d = isoDate(f.real);
        appendJsonString(out, d.data(), d.size());
        return;
      }
      case Field::Kind::Binary:
        out.push_back('"');
        appendBase64(out, f.bytes);
        out.push_back('"');
        return;
    }
  }

  std::string identifier(const std::string& name) const { return quotedName(name, backend_); }

  void appendSql(std::string& out, const Field& f) const {
    const DdlBackend b = backend_;
    const std::string& name = o_.backend;
    switch (f.kind) {
      case Field::Kind::Null:
      case Field::Kind::Unknown: out += "NULL"; return;
      case Field::Kind::Boolean:
        out += b == DdlBackend::Postgres ? (f.boolean ? "TRUE" : "FALSE") : (f.boolean ? "1" : "0");
        return;
      case Field::Kind::Integer: appendInt(out, f.integer); return;
      case Field::Kind::Real:
        // Raises mid-export. Rows already appended stay in the buffer, and may already have been
        // written.
        if (!std::isfinite(f.real)) throw Error("a value that is not a finite number has no literal in " + name);
        if (f.single) appendExact(out, static_cast<float>(f.real));
        else appendExact(out, f.real);
        return;
      case Field::Kind::Exact: out += f.text; return;
      case Field::Kind::Text:
      case Field::Kind::Guid: appendSqlString(out, f.text, backend_); return;
      case Field::Kind::Date: {
        // The same millisecond rounding as isoDate, with a space between date and time, as SQL
        // date literals take it.
        std::string d = dateText(std::round(f.real * 86400000.0) / 86400000.0, ' ');
        if (d.empty()) throw Error("a date outside the calendar has no literal in " + name);
        if (b == DdlBackend::Access) out += "#" + d + "#";
        else appendSqlString(out, d, backend_);
        return;
      }
      case Field::Kind::Binary: {
        std::string hex;
        for (uint8_t x : f.bytes) {
          hex.push_back(kHexDigits[x >> 4]);
          hex.push_back(kHexDigits[x & 15]);
        }
        // Access never reaches here: the constructor refuses binary columns for it.
        out += b == DdlBackend::Postgres ? "'\\x" + hex + "'::bytea" : "X'" + hex + "'";
        return;
      }
    }
  }

  const Table& table_;
  ExportOptions o_;
  bool plainQuoting_ = false;
  // Read only in Insert format, where the constructor sets it from the option's name.
  DdlBackend backend_ = DdlBackend::Sqlite;  // Insert
  std::vector<const Column*> columns_;
};

}  // namespace

void exportTable(const Table& table, const ExportOptions& options, std::FILE* out) {
  Sink sink(out);
  Writer(table, options).write(sink);
  // Writes what remains and reports a failed write, which the Sink's destructor could not do.
  sink.flush();
}

std::string exportTable(const Table& table, const ExportOptions& options) {
  // With no file, maybeFlush and flush do nothing, so the whole export builds up in the buffer and
  // is moved out.
  Sink sink(nullptr);
  Writer(table, options).write(sink);
  return std::move(sink.buf());
}

// Default options give mdb-export-style CSV.
void exportCsv(const Table& table, std::FILE* out) { exportTable(table, ExportOptions{}, out); }
std::string exportCsv(const Table& table) { return exportTable(table, ExportOptions{}); }

}  // namespace jet
