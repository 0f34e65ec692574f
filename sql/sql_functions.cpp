/*
 * Gives a SQLite connection whose encoding is UTF-16LE Jet's LIKE and its JETTEXT collation. The
 * like function for two and three arguments compiles its pattern into a LikePattern once and keeps
 * it as SQLite auxiliary data of argument 0, so later rows of the statement reuse it. Each text is
 * matched on the UTF-16LE bytes SQLite already holds, read through valueUtf16Bytes without a copy.
 * JETTEXT compares units after jet::foldCase, which keeps Jet's case rules in ORDER BY and
 * comparisons as well.
 */
#include "sql_functions.h"

#include <cstring>
#include <string>

#include "jet/text_codec.h"
#include "like_pattern.h"

namespace sql {

namespace {

// The destructor SQLite calls when it drops the pattern kept as auxiliary data.
void deletePattern(void* p) { delete static_cast<LikePattern*>(p); }

}  // namespace

std::u16string valueUtf16(sqlite3_value* v) {
  const auto* b = static_cast<const uint8_t*>(sqlite3_value_text16le(v));
  // The length comes after the text16le call, the order SQLite asks for; bytes are halved into
  // units, so "ab" gives 4 bytes and 2 units.
  size_t units = static_cast<size_t>(sqlite3_value_bytes16(v)) / 2;
  std::u16string out(units, u'\0');
  // For a null value b is null and units is 0, so the result is empty.
  if (b) std::memcpy(out.data(), b, units * 2);
  return out;
}

Utf16Bytes valueUtf16Bytes(sqlite3_value* v) {
  // Text values of the connection are in its encoding (SQLite converts text
  // into it when it is bound, written, or returned by a function).
  if (sqlite3_value_type(v) == SQLITE_TEXT) {
    // Read as a blob, text comes back in the connection's encoding with no conversion and no
    // terminator copy.
    const auto* b = static_cast<const uint8_t*>(sqlite3_value_blob(v));
    return Utf16Bytes{b, static_cast<size_t>(sqlite3_value_bytes(v)) / 2};
  }
  // Numbers and blobs have no UTF-16 bytes until SQLite converts them to text here.
  const auto* b = static_cast<const uint8_t*>(sqlite3_value_text16le(v));
  return Utf16Bytes{b, static_cast<size_t>(sqlite3_value_bytes16(v)) / 2};
}

namespace {

// like(pattern, text [, escape]); the pattern is compiled once per statement
// (SQLite keeps it as auxiliary data of the constant argument).
void likeFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  // SQLite keeps auxiliary data only while argument 0 stays the same constant; for a pattern that
  // changes per row this is null and the pattern is compiled again.
  auto* pattern = static_cast<LikePattern*>(sqlite3_get_auxdata(ctx, 0));
  if (!pattern) {
    std::optional<char16_t> escape;
    if (argc == 3) {
      const auto* e = static_cast<const uint8_t*>(sqlite3_value_text16le(argv[2]));
      // Exactly one UTF-16 unit (2 bytes); a character needing a surrogate pair is refused.
      if (!e || sqlite3_value_bytes16(argv[2]) != 2) {
        sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
        return;
      }
      // Little-endian: the low byte comes first.
      escape = static_cast<char16_t>(e[0] | (e[1] << 8));
    }
    std::u16string text = valueUtf16(argv[0]);
    pattern = new LikePattern(text, escape);
    sqlite3_set_auxdata(ctx, 0, pattern, deletePattern);
    // Read back because SQLite runs the destructor at once when it cannot keep the data, which
    // leaves the pointer from the line above deleted.
    pattern = static_cast<LikePattern*>(sqlite3_get_auxdata(ctx, 0));
    if (!pattern) {  // SQLite could not keep it; use it once
      LikePattern once(text, escape);
      Utf16Bytes t = valueUtf16Bytes(argv[1]);
      sqlite3_result_int(ctx, once.matchesUtf16le(t.data, t.units) ? 1 : 0);
      return;
    }
  }
  Utf16Bytes t = valueUtf16Bytes(argv[1]);
  sqlite3_result_int(ctx, pattern->matchesUtf16le(t.data, t.units) ? 1 : 0);
}

// n1 and n2 are byte counts. For "ab" and "ABC" the first two units fold to equal values and the
// shorter string sorts first, giving -1.
int compareJetText(void*, int n1, const void* a, int n2, const void* b) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  size_t u1 = static_cast<size_t>(n1) / 2, u2 = static_cast<size_t>(n2) / 2;
  for (size_t i = 0; i < u1 && i < u2; ++i) {
    char16_t p = jet::foldCase(static_cast<char16_t>(x[2 * i] | (x[2 * i + 1] << 8)));
    char16_t q = jet::foldCase(static_cast<char16_t>(y[2 * i] | (y[2 * i + 1] << 8)));
    if (p != q) return p < q ? -1 : 1;
  }
  return u1 == u2 ? 0 : (u1 < u2 ? -1 : 1);
}

}  // namespace

void registerJetFunctions(sqlite3* db) {
  // SQLITE_UTF16LE makes SQLite pass arguments in the connection's own encoding, so they are not
  // converted.
  const int flags = SQLITE_UTF16LE | SQLITE_DETERMINISTIC;
  // Defining like replaces SQLite's built-in one, so the LIKE operator calls likeFunction.
  sqlite3_create_function(db, "like", 2, flags, nullptr, likeFunction, nullptr, nullptr);
  sqlite3_create_function(db, "like", 3, flags, nullptr, likeFunction, nullptr, nullptr);
  sqlite3_create_collation(db, "JETTEXT", SQLITE_UTF16LE, nullptr, compareJetText);
}

}  // namespace sql
