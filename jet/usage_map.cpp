/*
 * Reads a usage map, a row whose bits mark the pages that belong to it. The row's first byte picks
 * the form: 0 keeps a 4-byte start page and then the bits inline, 1 keeps 4-byte numbers of usage
 * bitmap pages, slot s covering kPagesPerBitmapPage pages from s × kPagesPerBitmapPage. mapBytes
 * finds and pins the row. usageMapHas and usageMapNext answer one query straight from the bits.
 * readUsageMap gathers set pages into an ascending list that contains binary-searches.
 */
#include "usage_map.h"

#include <algorithm>
#include <cstring>

#include "data_page.h"
#include "error.h"

namespace jet {

namespace {

// Emits set bits lowest first, so pages stay ascending; b & (b - 1) clears the lowest set bit, so
// byte 0x12 at j = 0 yields first + 1, then first + 4.
void collectBits(const uint8_t* bits, size_t bytes, uint32_t first, std::vector<uint32_t>& out) {
  for (size_t j = 0; j < bytes; ++j) {
    uint8_t b = bits[j];
    while (b) {
      int k = __builtin_ctz(b);
      out.push_back(first + static_cast<uint32_t>(j * 8 + static_cast<size_t>(k)));
      b = static_cast<uint8_t>(b & (b - 1));
    }
  }
}

// Highest pages first, until `out` holds `limit` pages.
void collectBitsFromEnd(const uint8_t* bits, size_t bytes, uint32_t first, std::vector<uint32_t>& out, size_t limit) {
  // Walks bytes from the last down, stopping once out holds limit pages. The zero skip tests bytes
  // j-7..j as one word and runs only while that whole word lies at or below j.
  for (size_t j = bytes; j-- > 0 && out.size() < limit;) {
    // Maps are mostly empty: skip zero bytes a word at a time.
    uint64_t word;
    while (j >= 8 && (std::memcpy(&word, bits + j - 7, 8), word == 0)) j -= 8;
    uint8_t b = bits[j];
    while (b && out.size() < limit) {
      // The byte is widened to 32 bits for __builtin_clz, so 31 minus it is the highest set bit:
      // 0x12 gives 4, then 1.
      int k = 31 - __builtin_clz(b);
      out.push_back(first + static_cast<uint32_t>(j * 8 + static_cast<size_t>(k)));
      b = static_cast<uint8_t>(b & ~(1u << k));
    }
  }
}

struct MapBytes {
  const uint8_t* row;
  size_t length;
  PagePin pin;  // the row is read while bitmap pages are read in
};

// Rejects deleted and zero-length rows, so callers may read row[0] without a length check.
MapBytes mapBytes(const Pager& pager, RowPointer where) {
  const std::string& file = pager.path();
  DataPageView page = dataPage(pager, where.page);
  RowSlot slot = page.slot(where.row, file);
  if (slot.deleted())
    failPage(file, where.page, "usage map row " + std::to_string(where.row) + " is deleted");
  if (slot.length() < 1) failPage(file, where.page, "usage map row " + std::to_string(where.row) + " is empty");
  return {page.bytes + slot.start, slot.length(), PagePin(pager, where.page)};
}

// Checks the page type byte before its bits are used, so a bad slot is reported instead of read as
// a bitmap.
const uint8_t* bitmapPageOf(const Pager& pager, uint32_t bitmapPage, RowPointer where) {
  const uint8_t* bp = pager.page(bitmapPage);
  if (bp[0] != kPageUsageBitmap)
    failPage(pager.path(), bitmapPage, "is named by the usage map at page " + std::to_string(where.page) + " row " +
                                           std::to_string(where.row) + " but is not a usage bitmap page");
  return bp;
}

// Bit k is bit k % 8 of byte k / 8, least significant first: k = 11 is bit 3 of byte 1.
bool bitSet(const uint8_t* bits, uint64_t k) { return (bits[k / 8] >> (k % 8)) & 1; }

// The first set bit at or after bit `from` of `bytes` bytes, or kNoPage.
uint32_t nextBit(const uint8_t* bits, size_t bytes, uint64_t from) {
  size_t j = static_cast<size_t>(from / 8);
  if (j >= bytes) return kNoPage;
  // Drops bits below from in its byte: from = 10 keeps bits 2..7 of byte 1. Results are relative
  // to the bitmap's first bit.
  uint8_t first = static_cast<uint8_t>(bits[j] & (0xFFu << (from % 8)));
  if (first) return static_cast<uint32_t>(j * 8 + static_cast<size_t>(__builtin_ctz(first)));
  for (++j; j < bytes; ++j) {
    // Maps are mostly empty: skip zero bytes a word at a time.
    uint64_t word;
    while (j + 8 <= bytes && (std::memcpy(&word, bits + j, 8), word == 0)) j += 8;
    if (j < bytes && bits[j]) return static_cast<uint32_t>(j * 8 + static_cast<size_t>(__builtin_ctz(bits[j])));
  }
  return kNoPage;
}

}  // namespace

bool UsageMap::contains(uint32_t page) const {
  return std::binary_search(pages.begin(), pages.end(), page);
}

// Inline form: pages below start or past its (length - 5) × 8 bits are not in the map. Reference
// form: a slot past the list or holding page 0 means the page is absent.
bool usageMapHas(const Pager& pager, RowPointer where, uint32_t page) {
  auto [row, length, pin] = mapBytes(pager, where);
  if (row[0] == 0) {
    if (length < 5) return false;
    uint32_t start = le32(row + 1);
    return page >= start && page - start < (length - 5) * 8 && bitSet(row + 5, page - start);
  }
  if (row[0] != 1) return false;
  size_t slot = page / kPagesPerBitmapPage;
  if (slot >= (length - 1) / 4) return false;
  uint32_t bitmapPage = le32(row + 1 + 4 * slot);
  if (bitmapPage == 0) return false;
  return bitSet(bitmapPageOf(pager, bitmapPage, where) + 4, page % kPagesPerBitmapPage);
}

// A from below the inline start searches from bit 0. In reference form later slots search from
// their bit 0, since from then lies below their first page.
uint32_t usageMapNext(const Pager& pager, RowPointer where, uint32_t from) {
  auto [row, length, pin] = mapBytes(pager, where);
  if (row[0] == 0) {
    if (length < 5) return kNoPage;
    const uint32_t start = le32(row + 1);
    const uint32_t bit = nextBit(row + 5, length - 5, from > start ? from - start : 0);
    return bit == kNoPage ? kNoPage : start + bit;
  }
  if (row[0] != 1) return kNoPage;
  const size_t slots = (length - 1) / 4;
  for (size_t slot = from / kPagesPerBitmapPage; slot < slots; ++slot) {
    const uint32_t bitmapPage = le32(row + 1 + 4 * slot);
    if (bitmapPage == 0) continue;
    const uint32_t first = static_cast<uint32_t>(slot * kPagesPerBitmapPage);
    const uint32_t bit = nextBit(bitmapPageOf(pager, bitmapPage, where) + 4, kPageSize - 4, from > first ? from - first : 0);
    if (bit != kNoPage) return first + bit;
  }
  return kNoPage;
}

// A lastOnly of 0 collects every page; otherwise the highest lastOnly pages are gathered from the
// end and reversed, keeping pages ascending. bitmapPages then holds only the bitmap pages visited
// before the limit was met.
UsageMap readUsageMap(const Pager& pager, RowPointer where, size_t lastOnly) {
  const std::string& file = pager.path();
  auto [row, length, pin] = mapBytes(pager, where);

  UsageMap map;
  map.where = where;
  if (row[0] == 0) {
    if (length < 5)
      failPage(file, where.page, "inline usage map row " + std::to_string(where.row) + " is too short");
    map.kind = UsageMap::Kind::Inline;
    map.start = le32(row + 1);
    if (map.start > 0xFFFFFFu)
      failPage(file, where.page, "inline usage map row " + std::to_string(where.row) +
                                     " starts at impossible page " + std::to_string(map.start));
    // Start 100 with 4 bitmap bytes (length 9) covers pages 100..131, so coveredEnd is 132; the
    // sum is taken in 64 bits and clamped.
    uint64_t end = static_cast<uint64_t>(map.start) + (length - 5) * 8;
    map.coveredEnd = static_cast<uint32_t>(std::min<uint64_t>(end, 0xFFFFFFFFu));
    if (lastOnly)
      collectBitsFromEnd(row + 5, length - 5, map.start, map.pages, lastOnly);
    else
      collectBits(row + 5, length - 5, map.start, map.pages);
  } else if (row[0] == 1) {
    map.kind = UsageMap::Kind::Reference;
    size_t slots = (length - 1) / 4;
    map.coveredEnd = static_cast<uint32_t>(std::min<uint64_t>(
        static_cast<uint64_t>(slots) * kPagesPerBitmapPage, 0xFFFFFFFFu));
    for (size_t s = 0; s < slots; ++s) {
      size_t i = lastOnly ? slots - 1 - s : s;
      if (lastOnly && map.pages.size() >= lastOnly) break;
      uint32_t bitmapPage = le32(row + 1 + 4 * i);
      if (bitmapPage == 0) continue;
      const uint8_t* bp = bitmapPageOf(pager, bitmapPage, where);
      map.bitmapPages.push_back(bitmapPage);
      if (lastOnly)
        collectBitsFromEnd(bp + 4, kPageSize - 4, static_cast<uint32_t>(i * kPagesPerBitmapPage), map.pages, lastOnly);
      else
        collectBits(bp + 4, kPageSize - 4, static_cast<uint32_t>(i * kPagesPerBitmapPage), map.pages);
    }
  } else {
    failPage(file, where.page, "usage map row " + std::to_string(where.row) + " has unknown kind " +
                                   std::to_string(row[0]));
  }
  if (lastOnly) {
    std::reverse(map.pages.begin(), map.pages.end());
    std::reverse(map.bitmapPages.begin(), map.bitmapPages.end());
  }
  return map;
}

UsageMap readGlobalMap(const Pager& pager) {
  return readUsageMap(pager, RowPointer{1, 0});
}

}  // namespace jet
