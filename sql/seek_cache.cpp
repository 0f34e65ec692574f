#include "seek_cache.h"

#include <cstring>

namespace sql {

SeekCache::SeekCache(const jet::IndexReader& reader, size_t partLength) : partLength_(partLength) {
  struct Group {
    uint64_t key;
    uint32_t first, count;
  };
  std::vector<Group> groups;
  reader.scanAll([&](const jet::IndexEntryRef& e) {
    // Shorter keys lead with a null, which no seek asks for.
    if (e.key.size() >= partLength_) {
      uint64_t key = pack(e.key.substr(0, partLength_));
      if (groups.empty() || groups.back().key != key)
        groups.push_back(Group{key, static_cast<uint32_t>(rows_.size()), 0});
      ++groups.back().count;
      rows_.push_back(e.row);
    }
    return true;
  });
  size_t size = 16;
  while (size < groups.size() * 2) size *= 2;
  slots_.resize(size);
  for (const Group& g : groups) {
    size_t i = home(g.key);
    // In key order a key's entries form one group; should a damaged index
    // repeat a key after others, its first group answers.
    while (slots_[i].count != 0 && slots_[i].key != g.key) i = (i + 1) & (slots_.size() - 1);
    if (slots_[i].count == 0) slots_[i] = Slot{g.key, g.first, g.count};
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
    const Slot& s = slots_[i];
    if (s.count == 0) return;
    if (s.key == key) {
      out.insert(out.end(), rows_.begin() + s.first, rows_.begin() + s.first + s.count);
      return;
    }
  }
}

}  // namespace sql
