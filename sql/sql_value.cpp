#include "sql_value.h"

#include <charconv>

#include "jet/text_codec.h"

namespace sql {

std::string SqlValue::asString() const {
  switch (type_) {
    case Type::Null: return std::string();
    case Type::Integer: return std::to_string(integer_);
    case Type::Real: {
      char tmp[64];
      auto r = std::to_chars(tmp, tmp + sizeof tmp, real_);
      return std::string(tmp, r.ptr);
    }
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
