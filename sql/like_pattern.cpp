#include "like_pattern.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>

#include "jet/text_codec.h"

namespace sql {

using jet::foldCase;

namespace {
// Unit i of UTF-16LE text at any alignment.
inline char16_t unitAt(const uint8_t* t, size_t i) {
  return static_cast<char16_t>(t[2 * i] | (t[2 * i + 1] << 8));
}
}  // namespace

bool LikePattern::CharSet::contains(char16_t c) const {
  bool in = false;
  for (const auto& [lo, hi] : ranges)
    if (c >= lo && c <= hi) {
      in = true;
      break;
    }
  return in != negated;
}

LikePattern::LikePattern(const std::u16string& p, std::optional<char16_t> escape) {
  for (size_t i = 0; i < p.size(); ++i) {
    char16_t c = p[i];
    if (escape && c == *escape && i + 1 < p.size()) {
      items_.push_back(Item{Kind::Literal, foldCase(p[++i]), 0});
    } else if (c == u'%') {
      if (items_.empty() || items_.back().kind != Kind::AnyRun) items_.push_back(Item{Kind::AnyRun, 0, 0});
    } else if (c == u'_') {
      items_.push_back(Item{Kind::AnyOne, 0, 0});
    } else if (c == u'[') {
      size_t close = p.find(u']', i + 2);
      if (close == std::u16string::npos) {
        items_.push_back(Item{Kind::Literal, c, 0});  // an unclosed '[' is itself
        continue;
      }
      CharSet set;
      size_t k = i + 1;
      if (p[k] == u'!') {
        set.negated = true;
        ++k;
      }
      for (; k < close; ++k) {
        char16_t lo = foldCase(p[k]);
        if (k + 2 < close && p[k + 1] == u'-') {
          char16_t hi = foldCase(p[k + 2]);
          set.ranges.emplace_back(std::min(lo, hi), std::max(lo, hi));
          k += 2;
        } else {
          set.ranges.emplace_back(lo, lo);
        }
      }
      sets_.push_back(std::move(set));
      items_.push_back(Item{Kind::Set, 0, sets_.size() - 1});
      i = close;
    } else {
      items_.push_back(Item{Kind::Literal, foldCase(c), 0});
    }
  }
  // %literal%: a substring search.
  if (items_.size() >= 3 && items_.front().kind == Kind::AnyRun && items_.back().kind == Kind::AnyRun) {
    contains_ = std::all_of(items_.begin() + 1, items_.end() - 1, [](const Item& it) { return it.kind == Kind::Literal; });
    if (contains_) {
      for (size_t k = 1; k + 1 < items_.size(); ++k) literal_.push_back(items_[k].unit);
      // How many units fold to each unit; the unit with the fewest forms
      // and the neighbour of it with fewer lead the search.
      std::vector<uint8_t> forms(0x10000);
      for (uint32_t u = 0; u < 0x10000; ++u) ++forms[foldCase(static_cast<char16_t>(u))];
      const size_t m = literal_.size();
      for (size_t k = 1; k < m; ++k)
        if (forms[literal_[k]] < forms[literal_[lead_.at]]) lead_.at = k;
      const size_t at = lead_.at;
      if (m > 1) lead_.next = at + 1 < m && (at == 0 || forms[literal_[at + 1]] <= forms[literal_[at - 1]]) ? at + 1 : at - 1;
      for (uint32_t u = 0; u < 0x10000; ++u) {
        char16_t f = foldCase(static_cast<char16_t>(u));
        if (f == literal_[at]) lead_.first.push_back(static_cast<char16_t>(u));
        if (m > 1 && f == literal_[lead_.next]) lead_.second.push_back(static_cast<char16_t>(u));
      }
      // A literal none of whose units has another form (most Chinese,
      // digits, punctuation) is confirmed by comparing bytes.
      bool single = m <= 64;
      for (size_t k = 0; single && k < m; ++k) single = forms[literal_[k]] == 1;
      for (size_t k = 0; single && k < m; ++k) {
        exactBytes_.push_back(static_cast<char>(literal_[k] & 0xFF));
        exactBytes_.push_back(static_cast<char>(literal_[k] >> 8));
      }
    }
  }
}

// Candidates are places that hold one of the forms of the lead unit and,
// beside it, one of the forms of its neighbour; eight places are tested at
// once where the processor allows. Then the whole literal is compared.
bool LikePattern::containsLiteral(const uint8_t* t, size_t n) const {
  const size_t m = literal_.size();
  if (m > n) return false;
  const size_t last = n - m;  // the last place the literal can start
  const size_t at = lead_.at, next = lead_.next;
  const bool pair = !lead_.second.empty();
  auto rest = [&](size_t start) {
    if (!exactBytes_.empty()) return std::memcmp(t + 2 * start, exactBytes_.data(), exactBytes_.size()) == 0;
    for (size_t k = 0; k < m; ++k)
      if (foldCase(unitAt(t, start + k)) != literal_[k]) return false;
    return true;
  };
  auto isOneOf = [](const std::vector<char16_t>& forms, char16_t c) {
    return std::find(forms.begin(), forms.end(), c) != forms.end();
  };
  size_t i = 0;
#if defined(__SSE2__)
  // Places i..i+7: the units at i+at.. and i+next.. (both within the literal).
  if (lead_.first.size() <= 16 && lead_.second.size() <= 16) {
    __m128i first[16], second[16];
    for (size_t k = 0; k < lead_.first.size(); ++k) first[k] = _mm_set1_epi16(static_cast<short>(lead_.first[k]));
    for (size_t k = 0; k < lead_.second.size(); ++k) second[k] = _mm_set1_epi16(static_cast<short>(lead_.second[k]));
    const bool branchy = lead_.second.size() > 2;
    for (; i + 8 <= last + 1; i += 8) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 2 * (i + at)));
      __m128i hit = _mm_cmpeq_epi16(x, first[0]);
      for (size_t k = 1; k < lead_.first.size(); ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi16(x, first[k]));
      // Skipping the neighbour saves compares where it has several forms;
      // where it has one or two, the compares cost less than the branch.
      if (branchy && !_mm_movemask_epi8(hit)) continue;
      if (pair) {
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 2 * (i + next)));
        __m128i beside = _mm_cmpeq_epi16(y, second[0]);
        for (size_t k = 1; k < lead_.second.size(); ++k) beside = _mm_or_si128(beside, _mm_cmpeq_epi16(y, second[k]));
        hit = _mm_and_si128(hit, beside);
      }
      for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask; mask &= mask - 1) {
        size_t start = i + static_cast<unsigned>(__builtin_ctz(mask)) / 2;
        mask &= mask - 1;  // each unit sets two bits
        if (rest(start)) return true;
      }
    }
  }
#endif
  for (; i <= last; ++i) {
    if (!isOneOf(lead_.first, unitAt(t, i + at))) continue;
    if (pair && !isOneOf(lead_.second, unitAt(t, i + next))) continue;
    if (rest(i)) return true;
  }
  return false;
}

bool LikePattern::one(const Item& it, char16_t c) const {
  switch (it.kind) {
    case Kind::Literal: return foldCase(c) == it.unit;
    case Kind::AnyOne: return true;
    case Kind::Set: return sets_[it.set].contains(foldCase(c));
    case Kind::AnyRun: break;
  }
  return false;
}

// Every item but `%` matches exactly one unit, so a `%` only ever needs to
// retry from the last one seen: O(text * pattern) at worst, never exponential.
bool LikePattern::matchItems(const uint8_t* t, size_t n) const {
  const size_t none = static_cast<size_t>(-1);
  size_t p = 0, s = 0, starItem = none, starText = 0;
  while (s < n) {
    if (p < items_.size() && items_[p].kind == Kind::AnyRun) {
      starItem = p++;
      starText = s;
    } else if (p < items_.size() && one(items_[p], unitAt(t, s))) {
      ++p;
      ++s;
    } else if (starItem != none) {
      p = starItem + 1;
      s = ++starText;
    } else {
      return false;
    }
  }
  while (p < items_.size() && items_[p].kind == Kind::AnyRun) ++p;
  return p == items_.size();
}

bool LikePattern::matchesUtf16le(const uint8_t* text, size_t units) const {
  if (contains_) return containsLiteral(text, units);
  return matchItems(text, units);
}

bool LikePattern::matchesStored(const uint8_t* bytes, size_t length) const {
  if (!jet::isCompressedText(bytes, length)) return matchesUtf16le(bytes, length / 2);
  // Compressed text: decoded into a buffer reused across rows.
  thread_local std::u16string units;
  jet::decodeTextUtf16(bytes, length, units);
  return matches(units);
}

}  // namespace sql
