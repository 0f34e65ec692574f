// Jet's LIKE: wildcards, character lists, escape, and letter case ignored
// in every alphabet; and `=` through the JETTEXT collation, which ignores
// case as LIKE does and as the index keys do.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <random>

#include "jet/index_key.h"
#include "jet/text_codec.h"
#include "sql/like_pattern.h"
#include "sql/sql_functions.h"

namespace sql {
namespace {

TEST(LikePattern, MatchesAsJetDoes) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"abc", "ABC", true},
      {"%world%", "Hello World", true},
      {"%world", "Hello World!", false},
      {"h_llo", "hello", true},
      {"h_llo", "hllo", false},
      {"%", "", true},
      {"_", "", false},
      {"%%", "x", true},
      {"[a-c]at", "Bat", true},
      {"[!a-c]at", "bat", false},
      {"[!a-c]at", "rat", true},
      {"[ab]%", "cab", false},
      {"%[%]%", "50% off", true},
      {"%мир%", "Привет, МИР!", true},                 // Cyrillic, case ignored
      {"%σοφια%", "ΣΟΦΊΑ", false},                     // accents are not case
      {"%σοφία%", "ΣΟΦΊΑ", true},
      {"%σοφια%", "ΣΟΦΙΑ", true},                      // Greek
      {"%élan%", "ÉLAN VITAL", true},                  // Latin-1
      {"%分号%", "原因是少了一个分号。", true},         // Chinese
      {"%分号%", "原因是少了一个逗号。", false},
      {"%😀%", "表情 😀🎉", true},                      // outside the BMP
      {"a%b%c", "aXXbYYc", true},
      {"a%b%c", "aXXcYYb", false},
      {"%a%a%a%a%a%a%b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},  // no blow-up
  };
  for (const Case& c : cases) {
    LikePattern p(jet::utf8ToUtf16(c.pattern));
    EXPECT_EQ(p.matches(jet::utf8ToUtf16(c.text)), c.match) << c.pattern << " / " << c.text;
  }
}

// Two texts are equal without regard to case exactly when Jet's General
// sort order gives them the same index key: the same answer from `=`,
// LIKE (whole and as a substring search) and the keys, in every alphabet.
TEST(LikePattern, CaseIsIgnoredAsTheSortOrderIgnoresIt) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Élan Ångström ÄÖÜ Ÿ", "élan ångström äöü ÿ", true},  // Latin with accents
      {"élan", "elan", false},                                // accents are kept
      {"Ạnh Việt Đức", "ạnh việt đức", true},                 // Vietnamese
      {"Việt", "Viêt", false},
      {"ΣΟΦΊΑ ΟΔΌΣ", "σοφία οδός", true},                     // Greek, final sigma
      {"σοφια", "ΣΟΦΊΑ", false},
      {"ЁЛКА ЎЗБЕК", "ёлка ўзбек", true},                     // Cyrillic
      {"ёлка", "елка", false},
      {"ՀԱՅԵՐԵՆ", "հայերեն", true},                           // Armenian
      {"ႠႡႢ", "აბგ", true},                                   // Georgian
      {"ＡＢＣ", "ａｂｃ", true},                             // fullwidth
      {"ＡＢＣ", "abc", true},                                // width is ignored too
      {"Ǆ ǈ ǲ", "ǆ ǉ ǳ", true},                               // digraphs, upper and lower
      {"ǅ ǋ", "ǆ ǌ", true},                                   // and titlecase
      {"ı", "I", false},                                      // a dotless i is not an I
      {"分号", "分號", false},
      {"abc", "abd", false},
  };
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(db, sqlite3_close);
  sqlite3_exec(db, "PRAGMA encoding = 'UTF-16le'", nullptr, nullptr, nullptr);
  registerJetFunctions(db);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "select ?1 = ?2 collate JETTEXT, ?2 like ?1, ?2 like '%' || ?1 || '%'", -1, &st, nullptr),
            SQLITE_OK);
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(st, sqlite3_finalize);
  for (const Case& c : cases) {
    for (auto [a, b] : {std::pair{c.a, c.b}, std::pair{c.b, c.a}}) {
      sqlite3_bind_text(st, 1, a, -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 2, b, -1, SQLITE_STATIC);
      ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
      EXPECT_EQ(sqlite3_column_int(st, 0), c.equal) << "= " << a << " / " << b;
      EXPECT_EQ(sqlite3_column_int(st, 1), c.equal) << "like " << a << " / " << b;
      EXPECT_EQ(sqlite3_column_int(st, 2), c.equal) << "like %...% " << a << " / " << b;
      sqlite3_reset(st);
    }
    EXPECT_EQ(jet::encodeTextKey(jet::utf8ToUtf16(c.a), true) == jet::encodeTextKey(jet::utf8ToUtf16(c.b), true), c.equal)
        << "keys of " << c.a << " / " << c.b;
  }
}

TEST(LikePattern, EscapeMakesWildcardsLiteral) {
  LikePattern p(u"%\\%%", u'\\');
  EXPECT_TRUE(p.matches(u"100% sure"));
  EXPECT_FALSE(p.matches(u"100 sure"));
  LikePattern underscore(u"a\\_b", u'\\');
  EXPECT_TRUE(underscore.matches(u"a_b"));
  EXPECT_FALSE(underscore.matches(u"axb"));
}

TEST(LikePattern, MatchesStoredTextInEitherForm) {
  LikePattern p(u"%BC%");
  const uint8_t compressed[] = {0xFF, 0xFE, 'a', 'b', 'c', 'd'};
  const uint8_t plain[] = {'a', 0, 'b', 0, 'c', 0};
  const uint8_t unaligned[] = {0, 'a', 0, 'b', 0, 'c', 0};  // starts at an odd address below
  EXPECT_TRUE(p.matchesStored(compressed, sizeof compressed));
  EXPECT_TRUE(p.matchesStored(plain, sizeof plain));
  EXPECT_TRUE(p.matchesStored(unaligned + 1, sizeof unaligned - 1));
  EXPECT_TRUE(p.isContains());
}

// `%literal%` is a block-wise search for the literal's first two units;
// checked against a plain unit-by-unit search on random texts, with hits at
// every place in and across the blocks, letters of several cases, and text
// at an odd address.
TEST(LikePattern, SubstringSearchFindsWhatAPlainSearchFinds) {
  const std::u16string alphabet = u"aAbBıIiİ分号。Σσς1 ａＡー一줐";  // up to 12 forms of a unit
  std::mt19937 random(7);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  auto randomText = [&](size_t n) {
    std::u16string s;
    while (s.size() < n) s.push_back(alphabet[pick(alphabet.size())]);
    return s;
  };
  auto folded = [](std::u16string s) { return jet::foldCase(std::move(s)); };
  for (int round = 0; round < 300; ++round) {
    std::u16string literal = randomText(1 + pick(4));
    LikePattern p(u"%" + literal + u"%");  // compiled once: it looks at every unit's cases
    ASSERT_TRUE(p.isContains());
    for (int k = 0; k < 40; ++k) {
      std::u16string text = randomText(pick(40));
      if (pick(2)) text.insert(pick(text.size() + 1), pick(2) ? literal : folded(literal));
      bool expected = folded(text).find(folded(literal)) != std::u16string::npos;
      std::vector<uint8_t> odd(1 + 2 * text.size());
      std::memcpy(odd.data() + 1, text.data(), 2 * text.size());
      ASSERT_EQ(p.matches(text), expected) << jet::utf16ToUtf8(literal) << " in " << jet::utf16ToUtf8(text);
      ASSERT_EQ(p.matchesStored(odd.data() + 1, 2 * text.size()), expected) << jet::utf16ToUtf8(literal);
    }
  }
}

}  // namespace
}  // namespace sql
