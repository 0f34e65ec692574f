/*
 * Text forms of SqlValue. realText formats a double with at most 15 significant digits and an
 * upper-case exponent. asString picks the form by type and converts UTF-16LE text to UTF-8.
 */
#include "sql_value.h"

#include <charconv>

#include "jet/text_codec.h"

namespace sql {

std::string realText(double v) {
  // -0.0 compares equal to 0, so both zeros take this branch.
  if (v == 0) return "0";  // not "-0"
  char tmp[32];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::general, 15);
  std::string out(tmp, r.ptr);
  // to_chars writes "1.5e+15"; this turns it into "1.5E+15".
  if (size_t e = out.find('e'); e != std::string::npos) out[e] = 'E';
  return out;
}

std::string SqlValue::asString() const {
  switch (type_) {
    case Type::Null: return std::string();
    case Type::Integer: return std::to_string(integer_);
    case Type::Real: return realText(real_);
    case Type::Text:
      if (utf16_) {
        std::string out;
        std::string_view units = bytes();
        jet::utf16leToUtf8(reinterpret_cast<const uint8_t*>(units.data()), units.size(), out);
        return out;
      }
      return std::string(bytes());
    case Type::Blob: return std::string(bytes());
  }
  return std::string();
}

}  // namespace sql
