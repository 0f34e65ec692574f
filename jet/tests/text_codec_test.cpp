// Compressed Unicode, including values that switch between one-byte and
// two-byte runs, and UTF-16 with characters outside the BMP.
#include <gtest/gtest.h>

#include <map>

#include "jet/index_key.h"
#include "jet/text_codec.h"

namespace jet {
namespace {

std::string decode(std::initializer_list<uint8_t> bytes) {
  std::vector<uint8_t> v(bytes);
  return decodeText(v.data(), v.size());
}

TEST(TextCodec, DecodesEveryStoredForm) {
  EXPECT_EQ(decode({0x61, 0x00}), "a");                                 // plain UTF-16
  EXPECT_EQ(decode({0xFF, 0xFE, 0x61, 0x62, 0x63}), "abc");             // compressed
  EXPECT_EQ(decode({0xFF, 0xFE, 0x61, 0x00, 0x2D, 0x4E, 0x00, 0x62}),   // toggled runs
            "a\xE4\xB8\xAD" "b");
  EXPECT_EQ(decode({0xFF, 0xFE, 0x61, 0x00, 0x2D, 0x4E}), "a\xE4\xB8\xAD");  // ends uncompressed
  EXPECT_EQ(decode({0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80");     // surrogate pair
  EXPECT_EQ(decode({0x3D, 0xD8}), "\xEF\xBF\xBD");                     // lone surrogate
  EXPECT_EQ(decode({0x00, 0xDC, 0x3D, 0xD8, 0x61, 0x00}), "\xEF\xBF\xBD\xEF\xBF\xBD" "a");  // lone low, high then 'a'
  EXPECT_EQ(decode({0xE9, 0x00, 0x2D, 0x4E, 0x3D, 0xD8, 0x00, 0xDE, 0x7F, 0x00}),  // 2, 3, 4 and 1 byte long
            "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\x7F");
  EXPECT_EQ(decode({0x61, 0x00, 0x62}), "a");                          // odd trailing byte
  EXPECT_EQ(decode({}), "");
}

TEST(TextCodec, Utf8RoundTripsThroughUtf16) {
  std::string s = "Ostrel \xE4\xB8\xAD\xE6\x96\x87 \xED\x95\x9C \xF0\x9F\x98\x80";
  EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(s)), s);
}

// Malformed UTF-8 never becomes a lone surrogate or another character: each
// bad byte is U+FFFD.
TEST(TextCodec, MalformedUtf8BecomesReplacementCharacters) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"A\xFF" "B", u"A\uFFFDB"},
      {"A\xC3", u"A\uFFFD"},                   // cut
      {"\xC0\x80", u"\uFFFD\uFFFD"},          // overlong NUL
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xEF\xBF\xBD", u"\uFFFD"},  // a real U+FFFD is valid
  };
  for (const auto& [bytes, units] : cases) {
    EXPECT_EQ(utf8ToUtf16(bytes), units);
    EXPECT_EQ(isValidUtf8(bytes), utf16ToUtf8(units) == bytes);
  }
}

TEST(TextCodec, CaseFoldingCoversSeveralAlphabets) {
  EXPECT_TRUE(equalsIgnoreCase("forum_forum", "FORUM_FORUM"));
  EXPECT_TRUE(equalsIgnoreCase("\xD0\xBC\xD0\xB8\xD1\x80", "\xD0\x9C\xD0\x98\xD0\xA0"));  // мир / МИР
  EXPECT_TRUE(equalsIgnoreCase("\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"));                // été / ÉTÉ
  EXPECT_FALSE(equalsIgnoreCase("abc", "abd"));
}

// The fold and the index keys agree on every unit of the BMP: a unit and
// its fold give the same key, and units with the same key fold alike.
// Each unit is keyed between an accented letter and an "x" (a space would
// be dropped at the end of a key, and a modifier adds to the accent before
// it), after two letters whose accents no modifier wraps to the same byte.
TEST(TextCodec, FoldingGroupsUnitsAsTheSortOrderKeysDo) {
  auto key = [](char16_t c) {
    return encodeTextKey(std::u16string{u'\u00E4', c, u'x'}, true) + encodeTextKey(std::u16string{u'\u00E5', c, u'x'}, true);
  };
  const std::string ignored = key(u'\0');
  std::map<std::string, char16_t> foldOfKey;
  size_t folded = 0;
  for (uint32_t u = 0; u < 0x10000; ++u) {
    auto c = static_cast<char16_t>(u);
    if (u >= 0xD800 && u <= 0xDFFF) {
      EXPECT_EQ(foldCase(c), c);
      continue;
    }
    std::string k = key(c);
    if (k == ignored) {
      EXPECT_EQ(foldCase(c), c) << std::hex << u;  // ignored units match only themselves
      continue;
    }
    EXPECT_EQ(key(foldCase(c)), k) << std::hex << u;
    EXPECT_EQ(foldOfKey.emplace(k, foldCase(c)).first->second, foldCase(c)) << std::hex << u;
    folded += foldCase(c) != c;
  }
  EXPECT_GT(folded, 7000u);  // a real table, not the identity
}

// Markers and keywords fold ASCII letters only, whatever the C locale
// says: every byte against the plain rule.
TEST(TextCodec, AsciiFoldingTouchesOnlyAsciiLettersAndSpaces) {
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    char lower = b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c;
    EXPECT_EQ(asciiLower(c), lower) << b;
    EXPECT_EQ(isAsciiSpace(c), b == ' ' || b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r') << b;
  }
  EXPECT_TRUE(equalsAsciiIgnoreCase("#INCLUDE <", "#include <"));
  EXPECT_TRUE(equalsAsciiIgnoreCase(".OpK", ".opk"));
  EXPECT_FALSE(equalsAsciiIgnoreCase("\xC4\xB1", "i"));  // a dotless i is not an i
  EXPECT_FALSE(equalsAsciiIgnoreCase("\xC3\x89", "\xC3\xA9"));  // nor is É folded: not ASCII
  EXPECT_FALSE(equalsAsciiIgnoreCase("#include", "#include<"));
}

}  // namespace
}  // namespace jet
