#include "text_codec.h"

#include "bytes.h"

namespace jet {

namespace {

inline char* putCodePoint(char* o, uint32_t cp) {
  if (cp < 0x80) {
    *o++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *o++ = static_cast<char>(0xC0 | (cp >> 6));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (cp >> 12));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (cp >> 18));
    *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return o;
}

// Streams UTF-16 units into UTF-8, pairing surrogates. Writes into room the
// caller reserved: at most 3 bytes per unit (a pair takes 4 for 2 units).
struct Utf8Writer {
  char* o;
  uint16_t pendingHigh = 0;

  void unit(uint16_t u) {
    if (pendingHigh) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        o = putCodePoint(o, 0x10000 + ((static_cast<uint32_t>(pendingHigh) - 0xD800) << 10) + (u - 0xDC00u));
        pendingHigh = 0;
        return;
      }
      o = putCodePoint(o, 0xFFFD);
      pendingHigh = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      pendingHigh = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      o = putCodePoint(o, 0xFFFD);
    } else {
      o = putCodePoint(o, u);
    }
  }
  void finish() {
    if (pendingHigh) o = putCodePoint(o, 0xFFFD);
    pendingHigh = 0;
  }
};

// Runs `fill` on room for `maxBytes` more bytes at the end of `out`, then
// trims `out` to what was written.
template <typename Fill>
void appendWith(std::string& out, size_t maxBytes, Fill&& fill) {
  size_t before = out.size();
  out.resize(before + maxBytes);
  char* end = fill(out.data() + before);
  out.resize(static_cast<size_t>(end - out.data()));
}

template <typename Emit>
void forEachUnit(const uint8_t* p, size_t n, Emit&& emit) {
  if (isCompressedText(p, n)) {
    size_t i = 2;
    bool compressed = true;
    while (i < n) {
      if (p[i] == 0) {
        compressed = !compressed;
        ++i;
      } else if (compressed) {
        emit(static_cast<uint16_t>(p[i]));
        ++i;
      } else if (i + 1 < n) {
        emit(le16(p + i));
        i += 2;
      } else {
        break;  // a dangling odd byte carries no character
      }
    }
    return;
  }
  for (size_t i = 0; i + 1 < n; i += 2) emit(le16(p + i));
}

// Writes n bytes of UTF-16LE at p as UTF-8 at o; returns the new end. The
// common cases are inline; surrogates look at the next unit directly.
char* utf16leToUtf8(const uint8_t* p, size_t n, char* o) {
  size_t i = 0;
  while (i + 1 < n) {
    uint32_t u = le16(p + i);
    i += 2;
    if (u < 0x80) {
      *o++ = static_cast<char>(u);
    } else if (u < 0x800) {
      *o++ = static_cast<char>(0xC0 | (u >> 6));
      *o++ = static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0xD800 || u > 0xDFFF) {
      *o++ = static_cast<char>(0xE0 | (u >> 12));
      *o++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (u & 0x3F));
    } else if (u <= 0xDBFF && i + 1 < n && le16(p + i) >= 0xDC00 && le16(p + i) <= 0xDFFF) {
      o = putCodePoint(o, 0x10000 + ((u - 0xD800) << 10) + (le16(p + i) - 0xDC00u));
      i += 2;
    } else {
      o = putCodePoint(o, 0xFFFD);
    }
  }
  return o;
}

// Counts what the conversion above writes, branch for branch.
size_t utf8LengthOfUtf16le(const uint8_t* p, size_t n) {
  size_t length = 0, i = 0;
  while (i + 1 < n) {
    uint32_t u = le16(p + i);
    i += 2;
    if (u < 0x80) {
      length += 1;
    } else if (u < 0x800) {
      length += 2;
    } else if (u <= 0xDBFF && u >= 0xD800 && i + 1 < n && le16(p + i) >= 0xDC00 && le16(p + i) <= 0xDFFF) {
      length += 4;
      i += 2;
    } else {
      length += 3;  // other units, and a lone surrogate's U+FFFD
    }
  }
  return length;
}

}  // namespace

// Sized exactly before converting: room for the worst case would be
// cleared and kept in every value. A buffer that already has that room (one
// reused row after row) is written in one pass and cut to size.
void utf16leToUtf8(const uint8_t* p, size_t n, std::string& out) {
  size_t before = out.size();
  const size_t worst = n / 2 * 3;
  if (out.capacity() - before >= worst) {
    out.resize(before + worst);
    out.resize(static_cast<size_t>(utf16leToUtf8(p, n, out.data() + before) - out.data()));
    return;
  }
  out.resize(before + utf8LengthOfUtf16le(p, n));
  utf16leToUtf8(p, n, out.data() + before);
}

void decodeText(const uint8_t* p, size_t n, std::string& out) {
  if (!isCompressedText(p, n)) {
    utf16leToUtf8(p, n, out);
    return;
  }
  // A compressed byte becomes at most 2 UTF-8 bytes, a 2-byte unit at most 3.
  appendWith(out, n * 2 + 3, [&](char* o) {
    Utf8Writer w{o};
    forEachUnit(p, n, [&](uint16_t u) { w.unit(u); });
    w.finish();
    return w.o;
  });
}

std::string decodeText(const uint8_t* p, size_t n) {
  std::string s;
  decodeText(p, n, s);
  return s;
}

void decodeTextUtf16(const uint8_t* p, size_t n, std::u16string& out) {
  // Written through a pointer into room for the most units there can be:
  // push_back for each unit was 4 % of a bulk copy, which reads every short
  // compressed value (dates, addresses) this way.
  out.resize(n);
  char16_t* o = out.data();
  forEachUnit(p, n, [&](uint16_t u) { *o++ = static_cast<char16_t>(u); });
  out.resize(static_cast<size_t>(o - out.data()));
}

std::u16string decodeTextUtf16(const uint8_t* p, size_t n) {
  std::u16string s;
  decodeTextUtf16(p, n, s);
  return s;
}

std::string utf16ToUtf8(const std::u16string& units) {
  std::string out;
  appendWith(out, units.size() * 3 + 3, [&](char* o) {
    Utf8Writer w{o};
    for (char16_t u : units) w.unit(static_cast<uint16_t>(u));
    w.finish();
    return w.o;
  });
  return out;
}

namespace {

// Calls `unit` with each UTF-16 code unit of a UTF-8 text; a malformed or
// cut sequence, an overlong form, an encoded surrogate or a code point past
// U+10FFFF gives U+FFFD (and a call of `malformed`), one byte at a time.
template <typename F, typename M>
void forEachUnit(std::string_view text, F&& unit, M&& malformed) {
  size_t i = 0, n = text.size();
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  auto bad = [&] {
    malformed();
    unit(u'\uFFFD');
    ++i;
  };
  while (i < n) {
    uint32_t cp, least;
    uint8_t b = byte(i);
    size_t len;
    if (b < 0x80) { unit(static_cast<char16_t>(b)); ++i; continue; }
    else if ((b & 0xE0) == 0xC0) { cp = b & 0x1Fu; len = 2; least = 0x80; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0Fu; len = 3; least = 0x800; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07u; len = 4; least = 0x10000; }
    else { bad(); continue; }
    if (i + len > n) { bad(); continue; }
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    if (!ok || cp < least || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) { bad(); continue; }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(static_cast<char16_t>(0xD800 + (cp >> 10)));
      unit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(cp));
    }
  }
}

template <typename F>
void forEachUnit(std::string_view text, F&& unit) {
  forEachUnit(text, unit, [] {});
}

}  // namespace

std::u16string utf8ToUtf16(const std::string& text) {
  // Never more units than bytes; written by index, cut to size at the end.
  std::u16string out(text.size(), u'\0');
  size_t o = 0;
  forEachUnit(text, [&](char16_t u) { out[o++] = u; });
  out.resize(o);
  return out;
}

bool isValidUtf8(std::string_view text) {
  bool valid = true;
  forEachUnit(text, [](char16_t) {}, [&] { valid = false; });
  return valid;
}

size_t utf16Length(std::string_view text) {
  size_t n = 0;
  forEachUnit(text, [&](char16_t) { ++n; });
  return n;
}

std::vector<uint8_t> utf8ToUtf16le(std::string_view text, bool& onlyLatin1) {
  std::vector<uint8_t> out(text.size() * 2);
  size_t o = 0;
  onlyLatin1 = true;
  forEachUnit(text, [&](char16_t u) {
    out[o++] = static_cast<uint8_t>(u);
    out[o++] = static_cast<uint8_t>(u >> 8);
    onlyLatin1 = onlyLatin1 && u >= 1 && u <= 0xFF;
  });
  out.resize(o);
  return out;
}

}  // namespace jet

namespace jet {

std::u16string foldCase(std::u16string s) {
  for (char16_t& c : s) c = foldCase(c);
  return s;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
  bool ascii = true;
  if (a.size() == b.size()) {
    bool equal = true;
    for (size_t i = 0; i < a.size(); ++i) {
      auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x >= 0x80 || y >= 0x80) { ascii = false; break; }
      if (foldCase(x) != foldCase(y)) equal = false;
    }
    if (ascii) return equal;
  }
  return foldCase(utf8ToUtf16(a)) == foldCase(utf8ToUtf16(b));
}

bool equalsAsciiIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

}  // namespace jet
