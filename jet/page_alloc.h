// Changing usage maps and allocating pages, inside a pager transaction.
//
// A new page is the lowest page the global map (page 1 row 0, where a set
// bit means free) marks free, else one appended to the file; it is marked
// in use before anything points at it. A page freed in a transaction may
// serve again in the same one: the journal keeps what every page of the
// file held before its first change, so a rollback or a crash restores it.
// An inline map that cannot describe a page moves its start when every set
// page still fits its window, otherwise it becomes a reference map (same
// row, type-0x05 bitmap pages). The global map's window follows the file's
// end while no free page falls out of it; a free page outside it turns it
// into a reference map of every page (its own bitmap pages appended), so
// that no free page is ever lost. Pages no map describes count as in use.
#pragma once

#include <cstdint>

#include "bytes.h"
#include "pager.h"

namespace jet {

// Adds `page` to (or removes it from) the owned-style map at `where`.
void addToMap(Pager& pager, RowPointer where, uint32_t page);
void removeFromMap(Pager& pager, RowPointer where, uint32_t page);

void markPageUsed(Pager& pager, uint32_t page);
void markPageFree(Pager& pager, uint32_t page);

// Appends a page, marks it used, and returns it zeroed.
uint32_t allocatePage(Pager& pager);
// Marks a page free and clears its first bytes so its stale content is not
// taken for a live page.
void freePage(Pager& pager, uint32_t page);

// How many of the file's pages the global map marks free.
uint32_t freePageCount(const Pager& pager);

}  // namespace jet
