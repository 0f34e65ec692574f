/*
 * Reads and edits data pages. DataPageView reads the header fields and decodes checked row slots
 * from the offset table. initDataPage, emptyDataPage, addRow and removeRow write a page taken
 * through pager.change. Rows are packed downward from the page end, each new row just below the
 * last one, so the last slot's start is the lowest used byte. addRow and removeRow rely on that to
 * find where free space ends, and both keep the free-space field at offset 2 in step.
 */
#include "data_page.h"

#include <cstring>

#include "bytes.h"
#include "error.h"

namespace jet {

uint16_t DataPageView::freeSpace() const { return le16(bytes + 2); }
uint32_t DataPageView::owner() const { return le32(bytes + 4); }
uint16_t DataPageView::rowCount() const { return le16(bytes + 12); }

RowSlot DataPageView::slot(unsigned i, const std::string& file) const {
  unsigned n = rowCount();
  // The table of n two-byte offsets after the 14-byte header must itself fit; a damaged count is
  // caught here before any offset is read.
  if (14 + 2 * n > kPageSize)
    failPage(file, number, "row count " + std::to_string(n) + " does not fit on the page");
  if (i >= n) failPage(file, number, "has no row " + std::to_string(i));
  uint16_t raw = le16(bytes + 14 + 2 * i);
  RowSlot s;
  // The top three bits are flags and the low 13 the start: a raw 0xCFF0 gives flags 0xC000 and
  // start 0x0FF0.
  s.flags = raw & 0xE000;
  s.start = raw & 0x1FFF;
  // Row i ends where row i-1 starts, since rows are stored downward; the neighbour's flag bits are
  // masked off so a deleted neighbour still gives its start.
  s.end = i == 0 ? static_cast<uint16_t>(kPageSize) : (le16(bytes + 14 + 2 * (i - 1)) & 0x1FFF);
  // A zero-length row (start equal to end) passes; a start inside the offset table does not.
  if (s.start < 14 + 2 * n || s.start > s.end || s.end > kPageSize)
    failPage(file, number, "row " + std::to_string(i) + " has impossible bounds " +
                               std::to_string(s.start) + ".." + std::to_string(s.end));
  return s;
}

DataPageView dataPage(const Pager& pager, uint32_t n) {
  const uint8_t* p = pager.page(n);
  if (p[0] != kPageData) failPage(pager.path(), n, "is not a data page");
  return DataPageView{p, n};
}

void initDataPage(uint8_t* p, uint32_t owner) {
  std::memset(p, 0, kPageSize);
  p[0] = kPageData;
  p[1] = 0x01;
  // No offset entries exist yet, so everything after the 14-byte header is free.
  put16(p + 2, static_cast<uint16_t>(kPageSize - 14));
  put32(p + 4, owner);
}

void emptyDataPage(uint8_t* p, uint32_t owner) {
  initDataPage(p, owner);
  put16(p + 12, 1);
  // The lone deleted row starts at kPageSize, so it spans kPageSize..kPageSize; the next line
  // charges its two offset bytes.
  put16(p + 14, static_cast<uint16_t>(kPageSize | kRowDeleted | kRowOverflow));  // zero bytes long
  put16(p + 2, static_cast<uint16_t>(kPageSize - 14 - 2));
}

bool hasRoomFor(const DataPageView& page, size_t length) {
  // The extra 2 bytes are the new row's offset entry.
  return page.rowCount() < kMaxRowsPerPage && length + 2 <= page.freeSpace();
}

uint8_t addRow(Pager& pager, uint32_t n, const uint8_t* bytes, size_t length) {
  DataPageView view = dataPage(pager, n);
  unsigned count = view.rowCount();
  // Free space ends at the last row's start: with it at 3000, a 100-byte row goes to 2900..3000.
  size_t low = count == 0 ? kPageSize : view.slot(count - 1, pager.path()).start;
  // The last test keeps the new row clear of the offset table once that grows by one entry.
  if (count >= kMaxRowsPerPage || length > low || low - length < 14 + 2 * (count + 1))
    failPage(pager.path(), n, "has no room for a row of " + std::to_string(length) + " bytes");
  uint8_t* p = pager.change(n);
  size_t start = low - length;
  std::memcpy(p + start, bytes, length);
  put16(p + 14 + 2 * count, static_cast<uint16_t>(start));
  put16(p + 12, static_cast<uint16_t>(count + 1));
  put16(p + 2, static_cast<uint16_t>(le16(p + 2) - length - 2));
  return static_cast<uint8_t>(count);
}

void removeRow(Pager& pager, uint32_t n, unsigned row) {
  DataPageView view = dataPage(pager, n);
  unsigned count = view.rowCount();
  RowSlot s = view.slot(row, pager.path());
  size_t low = view.slot(count - 1, pager.path()).start;
  size_t length = s.length();
  uint8_t* p = pager.change(n);
  if (length > 0) {
    // Rows stored after this one lie in [low, s.start) and slide up by length to close the gap:
    // removing 3000..3050 with low at 2800 moves 200 bytes to 2850.
    std::memmove(p + low + length, p + low, s.start - low);
    for (unsigned j = row + 1; j < count; ++j) {
      uint16_t raw = le16(p + 14 + 2 * j);
      // Each later row's start grows by the same length, matching the bytes just moved.
      put16(p + 14 + 2 * j, static_cast<uint16_t>(raw + length));
    }
    put16(p + 2, static_cast<uint16_t>(le16(p + 2) + length));
  }
  // The slot keeps s.end, so this row becomes zero-length and row+1, whose end is read from this
  // slot, still spans its moved bytes.
  put16(p + 14 + 2 * row, static_cast<uint16_t>(s.end | kRowDeleted | kRowOverflow));
}

}  // namespace jet
