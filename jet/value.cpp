/*
 * Turns stored Jet data into program values and text. It reads text in either of its two forms,
 * decodes fixed-length column bytes into a Value chosen by column type, and writes GUID bytes and
 * unscaled 128-bit decimals as text. It also converts day-count dates to calendar fields, and
 * dateText builds its text from toCalendar's fields. parseDateText goes the other way, from text
 * to fields.
 */
#include "value.h"

#include <cmath>
#include <cstdio>

#include "bytes.h"
#include "text_codec.h"

namespace jet {

// UTF-16 text is returned as it is and UTF-8 is converted; any other alternative makes std::get
// throw bad_variant_access.
std::u16string textUnits(const Value& v) {
  if (auto u = std::get_if<std::u16string>(&v)) return *u;
  return utf8ToUtf16(std::get<std::string>(v));
}

// Counts the units of UTF-8 text without building the converted string.
size_t textLength(const Value& v) {
  if (auto u = std::get_if<std::u16string>(&v)) return u->size();
  return utf16Length(std::get<std::string>(v));
}

// Each case checks the length first; bytes too short for the type, and any type not listed, come
// back as raw Bytes. Byte is read unsigned, while Integer and Long are sign-extended.
Value decodeFixed(const Column& c, const uint8_t* p, size_t n) {
  switch (c.type) {
    case ColumnType::Byte:
      if (n >= 1) return static_cast<int64_t>(p[0]);
      break;
    case ColumnType::Integer:
      if (n >= 2) return static_cast<int64_t>(static_cast<int16_t>(le16(p)));
      break;
    case ColumnType::Long:
      if (n >= 4) return static_cast<int64_t>(static_cast<int32_t>(le32(p)));
      break;
    case ColumnType::Currency:
      if (n >= 8) return Currency{static_cast<int64_t>(le64(p))};
      break;
    case ColumnType::Single:
      if (n >= 4) return leFloat(p);
      break;
    case ColumnType::Double:
      if (n >= 8) return leDouble(p);
      break;
    case ColumnType::DateTime:
      if (n >= 8) return DateTime{leDouble(p)};
      break;
    case ColumnType::Guid:
      if (n >= 16) {
        Guid g;
        std::copy(p, p + 16, g.bytes.begin());
        return g;
      }
      break;
    case ColumnType::Decimal:
      if (n >= 17) {
        Decimal d;
        // Only the high bit of byte 0 is the sign; four little-endian 32-bit words follow, most
        // significant first.
        d.negative = (p[0] & 0x80) != 0;
        // With words w0..w3 the result is w0<<96 | w1<<64 | w2<<32 | w3. The scale comes from the
        // column, not from the stored bytes.
        for (int w = 0; w < 4; ++w) d.magnitude = (d.magnitude << 32) | le32(p + 1 + 4 * w);
        d.scale = c.scale;
        return d;
      }
      break;
    default:
      return Bytes(p, p + n);
  }
  return Bytes(p, p + n);
}

bool toCalendar(double days, CalendarTime& out) {
  if (!std::isfinite(days) || days < kFirstDay || days >= kLastDay + 1) return false;
  double whole = std::trunc(days);
  // fabs keeps the fraction as the time of day for negative days too: -1.25 gives day -1 and a
  // time of 06:00.
  double fraction = std::fabs(days - whole);
  // Round to the nearest microsecond so that 0.5 s stored as a binary
  // fraction prints as .5, not .4999999; far from 1899 a double's step is
  // coarser than that (40 µs in year 9999), and the rounding follows it.
  const double stepMicros = (std::nextafter(std::fabs(days), INFINITY) - std::fabs(days)) * 86400.0 * 1e6;
  // step becomes the smallest power of ten not below the double's resolution in microseconds, so a
  // 40 µs resolution rounds the time to 100 µs.
  int64_t step = 1;
  while (static_cast<double>(step) < stepMicros) step *= 10;
  int64_t micros = std::llround(fraction * 86400.0 * 1e6 / static_cast<double>(step)) * step;
  int64_t day = static_cast<int64_t>(whole);
  // A time that rounds up to a full day moves to the next day; for example, 1 µs before midnight
  // gives the next day at 00:00:00.
  if (micros >= 86400LL * 1000000) {  // rounded into the next day, whichever side of 1899-12-30
    micros -= 86400LL * 1000000;
    day += 1;
  }
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  int64_t z = day - 25569 + 719468;  // 1899-12-30 is 25569 days before 1970-01-01
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  out.year = static_cast<int>(y + (m <= 2));
  out.month = static_cast<int>(m);
  out.day = static_cast<int>(d);
  // nanos is always a multiple of 1000, since the time was rounded to microseconds.
  int64_t secs = micros / 1000000;
  out.nanos = (micros % 1000000) * 1000;
  out.hour = static_cast<int>(secs / 3600);
  out.minute = static_cast<int>((secs / 60) % 60);
  out.second = static_cast<int>(secs % 60);
  return true;
}

// Trailing zeros of the fraction are dropped, so 500000000 ns prints as ".5".
std::string dateText(double days, char separator) {
  CalendarTime c;
  if (!toCalendar(days, c)) return "";
  char tmp[64];
  int n = std::snprintf(tmp, sizeof tmp, "%04d-%02d-%02d%c%02d:%02d:%02d", c.year, c.month, c.day, separator, c.hour,
                        c.minute, c.second);
  std::string out(tmp, static_cast<size_t>(n));
  if (c.nanos) {
    std::snprintf(tmp, sizeof tmp, ".%09lld", static_cast<long long>(c.nanos));
    out += tmp;
    while (out.back() == '0') out.pop_back();
  }
  return out;
}

// The date part is required; the time, its seconds and its fraction are optional. Range checks run
// only after parsing, so a month of 13 parses and is then refused.
bool parseDateText(const std::string& s, CalendarTime& t) {
  t = {};
  size_t at = 0;
  // `width` digits at `at` into `out`.
  auto digits = [&](size_t width, int& out) {
    if (at + width > s.size()) return false;
    out = 0;
    for (size_t i = 0; i < width; ++i, ++at) {
      if (s[at] < '0' || s[at] > '9') return false;
      out = out * 10 + (s[at] - '0');
    }
    return true;
  };
  auto literal = [&](char c) { return at < s.size() && s[at++] == c; };
  if (!digits(4, t.year) || !literal('-') || !digits(2, t.month) || !literal('-') || !digits(2, t.day)) return false;
  if (at < s.size()) {
    if ((s[at] != ' ' && s[at] != 'T') || !(++at, digits(2, t.hour)) || !literal(':') || !digits(2, t.minute))
      return false;
    if (at < s.size() && (!literal(':') || !digits(2, t.second))) return false;  // seconds may be left out
    if (at < s.size()) {
      if (s[at++] != '.' || at == s.size()) return false;
      // The first fraction digit is worth 100000000 ns. After nine digits the scale reaches 0, so
      // any further digits add nothing.
      int64_t scale = 100000000;
      for (; at < s.size(); ++at, scale /= 10) {
        if (s[at] < '0' || s[at] > '9') return false;
        t.nanos += (s[at] - '0') * scale;
      }
    }
  }
  return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour <= 23 && t.minute <= 59 &&
         t.second <= 59;
}

// The first three fields print in reversed byte order; the last eight bytes print in stored order.
std::string guidText(const uint8_t* k) {
  char tmp[48];
  std::snprintf(tmp, sizeof tmp, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", k[3], k[2],
                k[1], k[0], k[5], k[4], k[7], k[6], k[8], k[9], k[10], k[11], k[12], k[13], k[14], k[15]);
  return tmp;
}

std::string decimalText(bool negative, uint128 magnitude, unsigned scale) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  while (digits.size() <= scale) digits.insert(digits.begin(), '0');
  if (scale > 0) digits.insert(digits.end() - scale, '.');
  if (negative) digits.insert(digits.begin(), '-');
  return digits;
}

}  // namespace jet
