// Jet's LIKE: `%` any run, `_` one character, `[abc]`, `[a-z]` and `[!...]`
// character lists, letters compared without regard to case as Jet compares
// them (see jet::foldCase). An optional escape character makes the next
// pattern character literal.
//
// The pattern is folded and compiled once; matching runs on UTF-16 units,
// or directly on Jet's stored text bytes. A pattern of the form
// `%literal%` (the search's form) becomes a substring search that first
// looks for the literal's unit with the fewest forms (in all of them), then
// for a neighbour of that unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sql {

class LikePattern {
 public:
  explicit LikePattern(const std::u16string& pattern, std::optional<char16_t> escape = std::nullopt);

  // UTF-16LE text at any alignment, `units` code units long.
  bool matchesUtf16le(const uint8_t* text, size_t units) const;
  bool matches(const std::u16string& text) const {
    return matchesUtf16le(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  // Text as Jet stores it (UTF-16LE or compressed).
  bool matchesStored(const uint8_t* bytes, size_t length) const;

  // True for `%literal%` patterns.
  bool isContains() const { return contains_; }

 private:
  enum class Kind : uint8_t { Literal, AnyOne, AnyRun, Set };
  struct Item {
    Kind kind;
    char16_t unit = 0;   // Literal, folded
    size_t set = 0;      // Set: index into sets_
  };
  struct CharSet {
    bool negated = false;
    std::vector<std::pair<char16_t, char16_t>> ranges;  // folded
    bool contains(char16_t folded) const;
  };

  bool one(const Item& item, char16_t unit) const;
  bool matchItems(const uint8_t* text, size_t units) const;
  bool containsLiteral(const uint8_t* text, size_t units) const;

  std::vector<Item> items_;
  std::vector<CharSet> sets_;
  bool contains_ = false;
  std::u16string literal_;               // folded, for `%literal%`
  // The units that fold to literal_[at] (the literal's unit with the
  // fewest forms) and to literal_[next], its neighbour with fewer forms
  // (none for a one-unit literal): a place that holds one of each is a
  // candidate.
  struct Lead {
    size_t at = 0, next = 0;
    std::vector<char16_t> first, second;
  } lead_;
  std::string exactBytes_;  // UTF-16LE of a literal with no other forms, else empty
};

}  // namespace sql
