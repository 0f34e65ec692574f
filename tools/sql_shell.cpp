#include "sql_shell.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "jet/text_codec.h"
#include "sql/sql_connection.h"

namespace tools {

namespace {

const char kHex[] = "0123456789ABCDEF";

// Columns shown the way one mode shows them, written out in large blocks.
class Printer : public sql::StatementSink {
 public:
  Printer(const SqlShellOptions& options, std::FILE* out) : o_(options), out_(out) {
    buf_.reserve(kFlushAt + 4096);
    const bool csv = o_.mode == SqlShellOptions::Mode::Csv, tsv = o_.mode == SqlShellOptions::Mode::Tsv;
    for (unsigned char c : std::string_view(csv ? ",\"\n\r" : tsv ? "\n\r\t\\" : "\n\r\t")) special_[c] = true;
  }

  void columns(const std::vector<std::string>& names) override {
    names_ = names;
    first_ = true;
    if (o_.mode == SqlShellOptions::Mode::Json) {
      buf_ += '[';
    } else if (o_.mode == SqlShellOptions::Mode::Table) {
      cellText_.clear();
      cellEnds_.clear();
    } else if (o_.header) {
      for (size_t i = 0; i < names.size(); ++i) {
        if (i) buf_ += separator();
        appendText(names[i].data(), names[i].size());
      }
      buf_ += '\n';
    }
  }

  void row(sqlite3_stmt* st, int n) override {
    switch (o_.mode) {
      case SqlShellOptions::Mode::Tsv:
      case SqlShellOptions::Mode::Csv:
        for (int i = 0; i < n; ++i) {
          if (i) buf_ += separator();
          appendDelimited(st, i);
        }
        buf_ += '\n';
        break;
      case SqlShellOptions::Mode::Json:
        buf_ += first_ ? "\n{" : ",\n{";
        for (int i = 0; i < n; ++i) {
          if (i) buf_ += ',';
          appendJsonString(names_[static_cast<size_t>(i)]);
          buf_ += ':';
          appendJson(st, i);
        }
        buf_ += '}';
        break;
      case SqlShellOptions::Mode::Table:
        // One string for all cells (and where each ends): the cells' own
        // size, not a string object each.
        std::swap(cellText_, buf_);
        for (int i = 0; i < n; ++i) {
          appendDelimited(st, i);
          cellEnds_.push_back(buf_.size());
        }
        std::swap(cellText_, buf_);
        break;
    }
    first_ = false;
    if (buf_.size() >= kFlushAt) flush();
  }

  void done(bool returnedRows, std::optional<int64_t> changes) override {
    if (returnedRows && o_.mode == SqlShellOptions::Mode::Json) buf_ += first_ ? "]\n" : "\n]\n";
    if (returnedRows && o_.mode == SqlShellOptions::Mode::Table) printTable();
    if (changes) {
      // Data formats take no line that is not a row: the count goes to the messages.
      if (o_.mode == SqlShellOptions::Mode::Csv || o_.mode == SqlShellOptions::Mode::Json)
        std::fprintf(stderr, "rows changed: %lld\n", static_cast<long long>(*changes));
      else
        buf_ += std::to_string(*changes) + "\n";
    }
    flush();
  }

  void flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), out_) != buf_.size())
      throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno ? errno : EIO));
    buf_.clear();
  }

 private:
  char separator() const { return o_.mode == SqlShellOptions::Mode::Csv ? ',' : '\t'; }

  bool isSpecial(char c) const { return special_[static_cast<unsigned char>(c)]; }
  // Whether text goes out as it is in this mode (no escape, no quotes).
  bool isPlain(const char* p, size_t n) const {
    return std::none_of(p, p + n, [this](char c) { return isSpecial(c); });
  }

  // A text column as the connection holds it (UTF-16), made UTF-8 straight
  // into the output: SQLite's own conversion made a copy of each value
  // first. Values that need escapes or quotes are written again, escaped.
  void appendColumnText(sqlite3_stmt* st, int i) {
    static_assert(std::endian::native == std::endian::little, "SQLite gives UTF-16 in the machine's byte order");
    const auto* units = static_cast<const uint8_t*>(sqlite3_column_text16(st, i));
    const size_t at = buf_.size();
    jet::utf16leToUtf8(units, static_cast<size_t>(sqlite3_column_bytes16(st, i)), buf_);
    if (isPlain(buf_.data() + at, buf_.size() - at)) return;
    scratch_.assign(buf_, at);
    buf_.resize(at);
    appendEscaped(scratch_.data(), scratch_.size());
  }

  // Text as the mode writes it: TSV escapes, CSV quotes where needed.
  void appendText(const char* p, size_t n) {
    if (isPlain(p, n))
      buf_.append(p, n);
    else
      appendEscaped(p, n);
  }

  // Text known to hold a byte this mode escapes or quotes for.
  void appendEscaped(const char* p, size_t n) {
    if (o_.mode == SqlShellOptions::Mode::Csv) {
      buf_ += '"';
      for (const char* end = p + n; p < end; ++p) {
        if (*p == '"') buf_ += '"';
        buf_ += *p;
      }
      buf_ += '"';
      return;
    }
    // Runs of plain bytes are copied whole: a list of messages is mostly that.
    const bool table = o_.mode == SqlShellOptions::Mode::Table;
    for (const char* end = p + n; p < end; ++p) {
      const char* run = p;
      while (p < end && !isSpecial(*p)) ++p;
      buf_.append(run, static_cast<size_t>(p - run));
      if (p == end) break;
      if (table) {
        buf_ += ' ';
        continue;
      }
      switch (*p) {
        case '\\': buf_ += "\\\\"; break;
        case '\t': buf_ += "\\t"; break;
        case '\n': buf_ += "\\n"; break;
        default: buf_ += "\\r"; break;
      }
    }
  }

  void appendReal(double v) {
    char tmp[64];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    buf_.append(tmp, r.ptr);
  }

  void appendDelimited(sqlite3_stmt* st, int i) {
    switch (sqlite3_column_type(st, i)) {
      case SQLITE_NULL:
        if (o_.mode == SqlShellOptions::Mode::Tsv) buf_ += "\\N";
        return;
      case SQLITE_INTEGER: {
        char tmp[24];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, static_cast<int64_t>(sqlite3_column_int64(st, i)));
        buf_.append(tmp, r.ptr);
        return;
      }
      case SQLITE_FLOAT: appendReal(sqlite3_column_double(st, i)); return;
      case SQLITE_BLOB: {
        const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
        const int n = sqlite3_column_bytes(st, i);
        buf_ += "0x";
        for (int k = 0; k < n; ++k) {
          buf_ += kHex[b[k] >> 4];
          buf_ += kHex[b[k] & 15];
        }
        return;
      }
      default: appendColumnText(st, i);
    }
  }

  void appendJsonString(const std::string& s) { appendJsonString(s.data(), s.size()); }
  void appendJsonString(const char* p, size_t n) {
    buf_ += '"';
    for (const char* end = p + n; p < end; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\') {
        buf_ += '\\';
        buf_ += static_cast<char>(c);
      } else if (c < 0x20) {
        buf_ += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : "";
        if (c != '\n' && c != '\r' && c != '\t') {
          buf_ += "\\u00";
          buf_ += kHex[c >> 4];
          buf_ += kHex[c & 15];
        }
      } else {
        buf_ += static_cast<char>(c);
      }
    }
    buf_ += '"';
  }

  void appendJson(sqlite3_stmt* st, int i) {
    switch (sqlite3_column_type(st, i)) {
      case SQLITE_NULL: buf_ += "null"; return;
      case SQLITE_INTEGER: appendDelimited(st, i); return;
      case SQLITE_BLOB:  // as text: "0x" and hex digits
        buf_ += '"';
        appendDelimited(st, i);
        buf_ += '"';
        return;
      case SQLITE_FLOAT: {
        const double v = sqlite3_column_double(st, i);
        if (std::isfinite(v)) appendReal(v);
        else buf_ += "null";
        return;
      }
      default:
        appendJsonString(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                         static_cast<size_t>(sqlite3_column_bytes(st, i)));
    }
  }

  // Columns of a terminal: East Asian wide characters take two.
  static size_t displayWidth(std::string_view s) {
    size_t width = 0;
    for (size_t i = 0; i < s.size();) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      char32_t cp = c;
      size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (len > 1) {
        cp = c & (0xFF >> (len + 1));
        for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      }
      const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                        (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                        (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                        (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1FAFF) || (cp >= 0x20000);
      width += wide ? 2 : 1;
      i += len;
    }
    return width;
  }

  void printTable() {
    const size_t n = names_.size();
    std::vector<size_t> widths(n, 0);
    for (size_t i = 0; i < n; ++i) widths[i] = displayWidth(names_[i]);
    auto cell = [&](size_t k) {
      const size_t begin = k ? cellEnds_[k - 1] : 0;
      return std::string_view(cellText_).substr(begin, cellEnds_[k] - begin);
    };
    for (size_t k = 0; k < cellEnds_.size(); ++k) widths[k % n] = std::max(widths[k % n], displayWidth(cell(k)));
    auto rule = [&] {
      for (size_t w : widths) buf_ += "+" + std::string(w + 2, '-');
      buf_ += "+\n";
    };
    auto line = [&](auto cellOf) {
      for (size_t i = 0; i < n; ++i) {
        const std::string_view text = cellOf(i);
        buf_ += "| ";
        buf_ += text;
        buf_.append(widths[i] - displayWidth(text) + 1, ' ');
      }
      buf_ += "|\n";
      if (buf_.size() >= kFlushAt) flush();
    };
    rule();
    if (o_.header) {
      line([&](size_t i) { return std::string_view(names_[i]); });
      rule();
    }
    for (size_t k = 0; k + n <= cellEnds_.size(); k += n) line([&](size_t i) { return cell(k + i); });
    if (!cellEnds_.empty() || !o_.header) rule();  // the box is closed also with no rows
    cellText_.clear();
    cellEnds_.clear();
  }

  // Small enough to stay in the cache and not fault in fresh memory as it
  // grows (a megabyte cost a list statement 2 ms in a new process).
  static constexpr size_t kFlushAt = 64 * 1024;
  const SqlShellOptions& o_;
  std::FILE* out_;
  std::string buf_;
  std::string scratch_;            // a value on its way to its escapes
  std::array<bool, 256> special_{};  // bytes this mode escapes, or quotes the value for
  std::vector<std::string> names_;
  std::string cellText_;           // table mode: the statement's cells, row by row
  std::vector<size_t> cellEnds_;   // where each cell ends in cellText_
  bool first_ = true;
};

}  // namespace

void runSqlScript(const std::string& file, const std::string& script, const SqlShellOptions& options, std::FILE* out) {
  // A script that only reads runs on the read-only connection that told so
  // (opening a second one was a third of a short query's process); each
  // statement takes in the file's latest commit when it starts.
  std::optional<sql::SqlConnection> connection;
  if (!options.write) {
    connection.emplace(file, jet::Database::Mode::ReadOnly);
    if (!connection->onlyReads(script)) connection.reset();
  }
  if (!connection) connection.emplace(file, jet::Database::Mode::ReadWrite);
  Printer printer(options, out);
  try {
    connection->run(script, printer);
  } catch (...) {
    printer.flush();  // what ran before the failure is shown
    throw;
  }
  printer.flush();
}

}  // namespace tools
