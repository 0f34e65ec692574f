// A value as SQLite returns it, kept after the statement is gone (its bytes
// by the rows it belongs to: see ResultRows).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sql {

struct SqlValue {
  enum class Type { Null, Integer, Real, Text, Blob };
  Type type = Type::Null;
  // Text held as UTF-16LE at an even address (how a Jet connection returns
  // text: the form Jet stores and Qt shows) rather than UTF-8.
  bool utf16 = false;
  int64_t integer = 0;
  double real = 0;
  std::string_view bytes;  // Text or Blob

  bool isNull() const { return type == Type::Null; }
  // Text form: empty for null, integers in decimal, reals in the shortest
  // form that reads back the same, text in UTF-8, blobs as their raw bytes.
  std::string asString() const;
};

}  // namespace sql
