// A value as SQLite returns it, kept after the statement is gone (its bytes
// by the rows it belongs to: see ResultRows). Sixteen bytes: a search can
// return hundreds of thousands of values, and every byte of them is new
// memory to clear and fill.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sql {

class SqlValue {
 public:
  enum class Type : uint8_t { Null, Integer, Real, Text, Blob };

  static SqlValue ofInteger(int64_t v) {
    SqlValue x(Type::Integer);
    x.integer_ = v;
    return x;
  }
  static SqlValue ofReal(double v) {
    SqlValue x(Type::Real);
    x.real_ = v;
    return x;
  }
  // `bytes` must outlive the value and be shorter than 4 GB (SQLite's own
  // limit is 1 GB). UTF-16 text starts at an even address.
  static SqlValue ofText(std::string_view bytes, bool utf16) {
    SqlValue x(Type::Text, bytes);
    x.utf16_ = utf16;
    return x;
  }
  static SqlValue ofBlob(std::string_view bytes) { return SqlValue(Type::Blob, bytes); }

  SqlValue() : integer_(0) {}

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::Null; }
  // Text held as UTF-16LE (how a Jet connection returns text: the form Jet
  // stores and Qt shows) rather than UTF-8.
  bool utf16() const { return utf16_; }
  // 0 unless the value is of that type.
  int64_t integer() const { return type_ == Type::Integer ? integer_ : 0; }
  double real() const { return type_ == Type::Real ? real_ : 0; }
  // Text or blob bytes; empty for other types.
  std::string_view bytes() const {
    return type_ == Type::Text || type_ == Type::Blob ? std::string_view(data_, size_) : std::string_view();
  }
  // Text form: empty for null, integers in decimal, reals as realText()
  // gives them, text in UTF-8, blobs as their raw bytes.
  std::string asString() const;

 private:
  explicit SqlValue(Type t) : integer_(0), type_(t) {}
  SqlValue(Type t, std::string_view b) : data_(b.data()), size_(static_cast<uint32_t>(b.size())), type_(t) {}

  union {
    int64_t integer_;
    double real_;
    const char* data_;
  };
  uint32_t size_ = 0;
  Type type_ = Type::Null;
  bool utf16_ = false;
};

static_assert(sizeof(SqlValue) == 16);

// A real as Jet shows it: at most 15 significant digits, the digits Access
// shows of a Double, with no trailing zeros. Whole numbers below 10^15 are
// plain digits (a timestamp kept as the Double 20030426000000 reads
// "20030426000000"); the exponent form, as "1.5E+15" or "1E-05", only for
// magnitudes from 10^15 up or below 10^-4. Never "-0". Independent of the C
// locale: the decimal point is always ".".
std::string realText(double v);

}  // namespace sql
