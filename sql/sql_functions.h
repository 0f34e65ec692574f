// Jet semantics on a SQLite connection: LIKE (two and three arguments) as
// LikePattern implements it, and the JETTEXT collation (units compared
// through jet::foldCase, so case is ignored as Jet ignores it), used by text
// columns of Jet tables.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sql {

// For a connection whose encoding is UTF-16LE (SqlConnection's).
void registerJetFunctions(sqlite3* db);

// A text value's UTF-16LE bytes where SQLite holds them, on a connection
// whose encoding is UTF-16LE. Reading them as a blob skips the copy SQLite
// makes to add a terminator when text is read as text.
struct Utf16Bytes {
  const uint8_t* data = nullptr;
  size_t units = 0;
};
Utf16Bytes valueUtf16Bytes(sqlite3_value* value);

// A text value's UTF-16 units (copied, so alignment does not matter).
std::u16string valueUtf16(sqlite3_value* value);

}  // namespace sql
