// Text as Jet 4 stores it: UTF-16LE, or "compressed Unicode" marked by a
// leading FF FE, where runs of one-byte characters (U+0001..U+00FF) and
// two-byte UTF-16 units alternate, each 0x00 byte switching between them.
// Inside the program text is UTF-8; unpaired surrogates become U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>


namespace jet {

// Appends the UTF-8 form of stored text bytes (either form) to `out`.
void decodeText(const uint8_t* bytes, size_t length, std::string& out);
std::string decodeText(const uint8_t* bytes, size_t length);

// The UTF-16 code units of stored text bytes (either form).
std::u16string decodeTextUtf16(const uint8_t* bytes, size_t length);
// The same into `out` (replacing its content, reusing its storage).
void decodeTextUtf16(const uint8_t* bytes, size_t length, std::u16string& out);

// UTF-16LE bytes (names in table definitions) to UTF-8.
void utf16leToUtf8(const uint8_t* bytes, size_t length, std::string& out);

// UTF-16 units to UTF-8 and back.
std::string utf16ToUtf8(const std::u16string& units);
// Malformed UTF-8 (also overlong forms, encoded surrogates and code points
// past U+10FFFF) becomes U+FFFD, byte by byte.
std::u16string utf8ToUtf16(const std::string& text);
bool isValidUtf8(std::string_view text);
// UTF-16 code units of a UTF-8 text, counted without converting it.
size_t utf16Length(std::string_view text);
// A UTF-8 text as UTF-16LE bytes; `onlyLatin1` tells whether every unit is
// in U+0001..U+00FF (the condition for compressing it).
std::vector<uint8_t> utf8ToUtf16le(std::string_view text, bool& onlyLatin1);

inline bool isCompressedText(const uint8_t* bytes, size_t length) {
  return length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
}

}  // namespace jet

namespace jet {

// Text compared without regard to case, as Jet compares it: two UTF-16
// units match when the General (legacy) sort order gives them the same key
// codes (collation.h), so case is left out and accents are kept ('a' = 'A',
// 'a' != 'ä'). What that order also takes as equal stays equal: fullwidth
// and narrow forms, superscript digits, the kana repeat marks (whose codes
// are those of 'a'), and Hangul syllables that share an ideograph's codes.
// Each unit folds to the lowest unit with its codes; ignored units and
// surrogates fold to themselves. Used for names, `=`, ORDER BY and LIKE.
extern const char16_t kCaseFold[0x10000];
inline char16_t foldCase(char16_t c) { return kCaseFold[c]; }
std::u16string foldCase(std::u16string s);
// Case-insensitive equality of two UTF-8 strings.
bool equalsIgnoreCase(const std::string& a, const std::string& b);

// ASCII letters folded, every other byte as it is. Unlike std::tolower and
// std::isspace these do not follow the C locale, which Qt sets from the
// environment (Turkish folds 'I' to a dotless i): for markers, keywords and
// file name endings, which are ASCII whatever the user's language.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
constexpr bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool equalsAsciiIgnoreCase(std::string_view a, std::string_view b);

}  // namespace jet
