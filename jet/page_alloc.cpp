#include "page_alloc.h"

#include <algorithm>
#include <cstring>

#include "data_page.h"
#include "error.h"
#include "usage_map.h"

namespace jet {

namespace {

struct MapRow {
  uint8_t* bytes;
  size_t length;
};

MapRow mapRow(Pager& pager, RowPointer where) {
  DataPageView view = dataPage(pager, where.page);
  RowSlot s = view.slot(where.row, pager.path());
  uint8_t* page = pager.change(where.page);
  if (s.length() < 5) failPage(pager.path(), where.page, "usage map row is too short to change");
  return MapRow{page + s.start, s.length()};
}

void setBit(uint8_t* bits, uint32_t index, bool on) {
  uint8_t mask = static_cast<uint8_t>(1u << (index % 8));
  if (on)
    bits[index / 8] = static_cast<uint8_t>(bits[index / 8] | mask);
  else
    bits[index / 8] = static_cast<uint8_t>(bits[index / 8] & ~mask);
}

void setReference(Pager& pager, RowPointer where, uint32_t page, bool on, bool global) {
  MapRow row = mapRow(pager, where);
  size_t slots = (row.length - 1) / 4;
  size_t slot = page / kPagesPerBitmapPage;
  if (slot >= slots) failPage(pager.path(), where.page, "usage map cannot describe page " + std::to_string(page));
  uint32_t bitmap = le32(row.bytes + 1 + 4 * slot);
  if (bitmap == 0) {
    if (!on) return;
    // The global map's own bitmap pages come from the file's end: taking a
    // free one would consult the map being changed. A page no bitmap page
    // covers is in use, so the new page needs no bit.
    bitmap = global ? pager.append() : allocatePage(pager);
    uint8_t* b = pager.change(bitmap);
    b[0] = kPageUsageBitmap;
    b[1] = 0x01;
    row = mapRow(pager, where);  // allocation may have changed the holder page
    for (int i = 0; i < 4; ++i) row.bytes[1 + 4 * slot + static_cast<size_t>(i)] = static_cast<uint8_t>(bitmap >> (8 * i));
  }
  uint8_t* b = pager.change(bitmap);
  setBit(b + 4, page % kPagesPerBitmapPage, on);
}

// Sets the page's bit where the map describes it already: a reference map,
// or an inline map whose window holds the page (the common case, which
// needs only the window's start). False when it does not.
bool setWhereDescribed(Pager& pager, RowPointer where, uint32_t page, bool on, bool global) {
  {
    DataPageView view = dataPage(pager, where.page);
    RowSlot s = view.slot(where.row, pager.path());
    if (s.length() > 0 && view.bytes[s.start] == 1) {
      setReference(pager, where, page, on, global);
      return true;
    }
  }
  MapRow row = mapRow(pager, where);
  const uint32_t bits = static_cast<uint32_t>((row.length - 5) * 8);
  const uint32_t windowStart = le32(row.bytes + 1);
  if (page < windowStart || page - windowStart >= bits) return false;
  setBit(row.bytes + 5, page - windowStart, on);
  return true;
}

// The global map turned into a reference map, its free pages kept, so that
// it describes every page a Jet file can have. False when its row is too
// short for the slots that takes (the map then stays a window).
bool makeGlobalReference(Pager& pager) {
  constexpr uint32_t kLargestFilePages = static_cast<uint32_t>(PagerLimits::kLargestJetFile / kPageSize);
  MapRow row = mapRow(pager, RowPointer{1, 0});
  if ((row.length - 1) / 4 * kPagesPerBitmapPage < kLargestFilePages) return false;
  std::vector<uint32_t> free;
  for (uint32_t p : readGlobalMap(pager).pages)
    if (p > 2 && pager.contains(p)) free.push_back(p);  // bits past the file's end free nothing
  row.bytes[0] = 0x01;
  std::memset(row.bytes + 1, 0, row.length - 1);
  for (uint32_t p : free) setReference(pager, RowPointer{1, 0}, p, true, true);
  return true;
}

// The global map's window moved up so that `page` is its last page, when
// no free page falls out of it (those would be lost for good).
bool slideGlobalWindow(MapRow row, uint32_t page) {
  const uint32_t windowStart = le32(row.bytes + 1);
  const uint32_t bits = static_cast<uint32_t>((row.length - 5) * 8);
  if (windowStart % 8 != 0) return false;
  const uint32_t start = (page + 1 - bits + 7) / 8 * 8;
  const size_t shift = (start - windowStart) / 8, size = row.length - 5;
  uint8_t* b = row.bytes + 5;
  for (size_t i = 0; i < std::min(shift, size); ++i)
    if (b[i]) return false;
  if (shift < size) std::memmove(b, b + shift, size - shift);
  std::memset(b + size - std::min(shift, size), 0, std::min(shift, size));
  for (int i = 0; i < 4; ++i) row.bytes[1 + i] = static_cast<uint8_t>(start >> (8 * i));
  return true;
}

// Marks `page` free (on) or in use in the global map. An inline window
// describes its pages; any other counts as in use. A page that must be
// marked free outside it, or a window that would drop a free page, turns
// the map into a reference map.
void setInGlobalMap(Pager& pager, uint32_t page, bool on) {
  const RowPointer where{1, 0};
  if (setWhereDescribed(pager, where, page, on, true)) return;
  MapRow row = mapRow(pager, where);
  const uint32_t bits = static_cast<uint32_t>((row.length - 5) * 8);
  const uint32_t windowStart = le32(row.bytes + 1);
  if (!on) {
    if (page < windowStart) return;  // already counted in use
    // A page past the window, as each page a file grows by.
    if (slideGlobalWindow(row, page)) return;
  }
  if (makeGlobalReference(pager)) {
    setReference(pager, where, page, on, true);
    return;
  }
  // A row too short to become a reference map (no file of ours has one):
  // the window follows the file's end, and a free page outside it stays
  // counted in use.
  if (on || page < windowStart) return;
  UsageMap map = readUsageMap(pager, where);
  const uint32_t start = page + 1 >= bits ? ((page + 1 - bits + 7) / 8) * 8 : 0;
  std::memset(row.bytes + 5, 0, row.length - 5);
  for (int i = 0; i < 4; ++i) row.bytes[1 + i] = static_cast<uint8_t>(start >> (8 * i));
  for (uint32_t p : map.pages)
    if (p >= start && p - start < bits) setBit(row.bytes + 5, p - start, true);
}

// Adds `page` to (on) or removes it from an owned-style map.
void setInMap(Pager& pager, RowPointer where, uint32_t page, bool on) {
  if (setWhereDescribed(pager, where, page, on, false)) return;
  if (!on) return;  // not in the map already
  MapRow row = mapRow(pager, where);
  const uint32_t bits = static_cast<uint32_t>((row.length - 5) * 8);
  UsageMap map = readUsageMap(pager, where);
  uint32_t lo = page, hi = page;
  for (uint32_t p : map.pages) {
    lo = std::min(lo, p);
    hi = std::max(hi, p);
  }
  uint32_t start = lo / 8 * 8;
  if (hi - start < bits) {
    std::memset(row.bytes + 5, 0, row.length - 5);
    for (int i = 0; i < 4; ++i) row.bytes[1 + i] = static_cast<uint8_t>(start >> (8 * i));
    for (uint32_t p : map.pages) setBit(row.bytes + 5, p - start, true);
    setBit(row.bytes + 5, page - start, true);
    return;
  }
  // Too wide for an inline row: the same row becomes a reference map.
  row.bytes[0] = 0x01;
  std::memset(row.bytes + 1, 0, row.length - 1);
  for (uint32_t p : map.pages) setReference(pager, where, p, true, false);
  setReference(pager, where, page, true, false);
}

// The free-page cursor of this epoch (see Pager::freePageCursor).
Pager::FreePageCursor& cursorOf(Pager& pager) {
  Pager::FreePageCursor& c = pager.freePageCursor();
  if (c.epoch != pager.epoch()) c = Pager::FreePageCursor{pager.epoch(), 0};
  return c;
}

}  // namespace

void addToMap(Pager& pager, RowPointer where, uint32_t page) { setInMap(pager, where, page, true); }
void removeFromMap(Pager& pager, RowPointer where, uint32_t page) { setInMap(pager, where, page, false); }
void markPageUsed(Pager& pager, uint32_t page) { setInGlobalMap(pager, page, false); }
void markPageFree(Pager& pager, uint32_t page) { setInGlobalMap(pager, page, true); }

uint32_t allocatePage(Pager& pager) {
  Pager::FreePageCursor& cursor = cursorOf(pager);
  if (cursor.from < pager.pageCount()) {
    const uint32_t free = usageMapNext(pager, RowPointer{1, 0}, std::max<uint32_t>(cursor.from, 3));
    if (free != kNoPage && free < pager.pageCount()) {
      // Used again: marked in use first, then its old content cleared
      // whole (the journal keeps it for a rollback).
      markPageUsed(pager, free);
      pager.reuse(free);
      cursorOf(pager).from = free + 1;
      return free;
    }
  }
  uint32_t page = pager.append();
  markPageUsed(pager, page);
  cursorOf(pager).from = pager.pageCount();
  return page;
}

void freePage(Pager& pager, uint32_t page) {
  uint8_t* p = pager.change(page);
  std::memset(p, 0, 4);
  markPageFree(pager, page);
  Pager::FreePageCursor& cursor = cursorOf(pager);
  cursor.from = std::min(cursor.from, page);
}

uint32_t freePageCount(const Pager& pager) {
  const UsageMap global = readGlobalMap(pager);
  return static_cast<uint32_t>(std::count_if(global.pages.begin(), global.pages.end(),
                                             [&](uint32_t p) { return p > 2 && p < pager.pageCount(); }));
}

}  // namespace jet
