#include "like_pattern.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>

#include "jet/text_codec.h"

namespace sql {

using jet::upperCase;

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
      items_.push_back(Item{Kind::Literal, upperCase(p[++i]), 0});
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
        char16_t lo = upperCase(p[k]);
        if (k + 2 < close && p[k + 1] == u'-') {
          char16_t hi = upperCase(p[k + 2]);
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
      items_.push_back(Item{Kind::Literal, upperCase(c), 0});
    }
  }
  // %literal%: a substring search.
  if (items_.size() >= 3 && items_.front().kind == Kind::AnyRun && items_.back().kind == Kind::AnyRun) {
    contains_ = std::all_of(items_.begin() + 1, items_.end() - 1, [](const Item& it) { return it.kind == Kind::Literal; });
    if (contains_) {
      for (size_t k = 1; k + 1 < items_.size(); ++k) literal_.push_back(items_[k].unit);
      // The units that fold to each of the literal's first two.
      std::vector<char16_t> forms[2];
      for (uint32_t u = 0; u < 0x10000; ++u)
        for (size_t k = 0; k < 2 && k < literal_.size(); ++k)
          if (upperCase(static_cast<char16_t>(u)) == literal_[k]) forms[k].push_back(static_cast<char16_t>(u));
      lead_.usable = forms[0].size() <= 2 && forms[1].size() <= 2 && !forms[0].empty();
      if (lead_.usable) {
        lead_.first[0] = forms[0].front();
        lead_.first[1] = forms[0].back();
        lead_.second[0] = forms[1].empty() ? 0 : forms[1].front();
        lead_.second[1] = forms[1].empty() ? 0 : forms[1].back();
      }
      // A literal none of whose units has another case (Chinese, digits,
      // punctuation) is confirmed by comparing bytes.
      bool caseless = literal_.size() <= 64;
      for (size_t k = 0; caseless && k < literal_.size(); ++k) {
        for (uint32_t u = 0; u < 0x10000 && caseless; ++u)
          if (u != literal_[k] && upperCase(static_cast<char16_t>(u)) == literal_[k]) caseless = false;
        exactBytes_.push_back(static_cast<char>(literal_[k] & 0xFF));
        exactBytes_.push_back(static_cast<char>(literal_[k] >> 8));
      }
      if (!caseless) exactBytes_.clear();
    }
  }
}

// Candidates are units that are one of the literal's first unit's forms
// and are followed by one of its second unit's forms; eight places are
// tested at once where the processor allows. Then the rest is compared.
bool LikePattern::containsLiteral(const uint8_t* t, size_t n) const {
  const size_t m = literal_.size();
  if (m > n) return false;
  const size_t last = n - m;
  auto rest = [&](size_t at) {
    if (!exactBytes_.empty()) return std::memcmp(t + 2 * at, exactBytes_.data(), exactBytes_.size()) == 0;
    for (size_t k = 1; k < m; ++k)
      if (upperCase(unitAt(t, at + k)) != literal_[k]) return false;
    return true;
  };
  if (!lead_.usable) {
    for (size_t i = 0; i <= last; ++i)
      if (upperCase(unitAt(t, i)) == literal_[0] && rest(i)) return true;
    return false;
  }
  const char16_t f0 = lead_.first[0], f1 = lead_.first[1], s0 = lead_.second[0], s1 = lead_.second[1];
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i F0 = _mm_set1_epi16(static_cast<short>(f0)), F1 = _mm_set1_epi16(static_cast<short>(f1));
  const __m128i S0 = _mm_set1_epi16(static_cast<short>(s0)), S1 = _mm_set1_epi16(static_cast<short>(s1));
  // Units i..i+7 and the units after each: i+1..i+8.
  for (; i + 9 <= n && i <= last; i += 8) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 2 * i));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi16(x, F0), _mm_cmpeq_epi16(x, F1));
    if (m > 1) {
      __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 2 * i + 2));
      hit = _mm_and_si128(hit, _mm_or_si128(_mm_cmpeq_epi16(y, S0), _mm_cmpeq_epi16(y, S1)));
    }
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask; mask &= mask - 1) {
      size_t at = i + static_cast<unsigned>(__builtin_ctz(mask)) / 2;
      mask &= mask - 1;  // each unit sets two bits
      if (at <= last && rest(at)) return true;
    }
  }
#endif
  for (; i <= last; ++i) {
    char16_t c = unitAt(t, i);
    if (c != f0 && c != f1) continue;
    if (m > 1) {
      char16_t d = unitAt(t, i + 1);
      if (d != s0 && d != s1) continue;
    }
    if (rest(i)) return true;
  }
  return false;
}

bool LikePattern::one(const Item& it, char16_t c) const {
  switch (it.kind) {
    case Kind::Literal: return upperCase(c) == it.unit;
    case Kind::AnyOne: return true;
    case Kind::Set: return sets_[it.set].contains(upperCase(c));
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
