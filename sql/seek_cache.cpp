#include "seek_cache.h"

#include <algorithm>
#include <cstring>

namespace sql {

SeekCache::SeekCache(const jet::IndexReader& reader, size_t partLength, size_t expectedEntries)
    : partLength_(partLength) {
  // A hint from the file, trusted only so far: a damaged count must not
  // ask for gigabytes.
  const size_t expected = std::min<size_t>(expectedEntries, size_t{1} << 21);
  rows_.reserve(expected);
  keys_.reserve(expected);
  firsts_.reserve(expected);
  reader.scanAll([&](const jet::IndexEntryRef& e) {
    // Shorter keys lead with a null, which no seek asks for.
    if (e.key.size() >= partLength_) {
      uint64_t key = pack(e.key.substr(0, partLength_));
      if (keys_.empty() || keys_.back() != key) {
        keys_.push_back(key);
        firsts_.push_back(static_cast<uint32_t>(rows_.size()));
      }
      rows_.push_back(e.row);
    }
    return true;
  });
  // A key of one row each (a unique index): group g is row g.
  if (keys_.size() == rows_.size())
    firsts_.clear();
  else
    firsts_.push_back(static_cast<uint32_t>(rows_.size()));
  rows_.shrink_to_fit();
  keys_.shrink_to_fit();
  firsts_.shrink_to_fit();
  size_t size = 16;
  while (size < keys_.size() + keys_.size() / 2) size *= 2;
  slots_.assign(size, 0);
  for (uint32_t g = 0; g < keys_.size(); ++g) {
    size_t i = home(keys_[g]);
    // In key order a key's entries form one group; should a damaged index
    // repeat a key after others, its first group answers.
    while (slots_[i] != 0 && keys_[slots_[i] - 1] != keys_[g]) i = (i + 1) & (slots_.size() - 1);
    if (slots_[i] == 0) slots_[i] = g + 1;
  }
}

uint64_t SeekCache::pack(std::string_view part) const {
  uint64_t key = 0;
  std::memcpy(&key, part.data(), part.size());
  return key;
}

size_t SeekCache::home(uint64_t key) const {
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (slots_.size() - 1);
}

void SeekCache::find(std::string_view part, std::vector<jet::RowPointer>& out) const {
  if (part.size() != partLength_) return;
  uint64_t key = pack(part);
  for (size_t i = home(key);; i = (i + 1) & (slots_.size() - 1)) {
    const uint32_t g = slots_[i];
    if (g == 0) return;
    if (keys_[g - 1] == key) {
      const size_t first = firsts_.empty() ? g - 1 : firsts_[g - 1], end = firsts_.empty() ? g : firsts_[g];
      out.insert(out.end(), rows_.begin() + static_cast<ptrdiff_t>(first), rows_.begin() + static_cast<ptrdiff_t>(end));
      return;
    }
  }
}

}  // namespace sql
