/*
 * Reserves address space for the arena's buffers plus 2 MB of slack, starts the buffers at the
 * first 2 MB boundary in it, and asks for huge pages there; the destructor unmaps the whole region
 * as mapped.
 */
#include "page_arena.h"

#include <sys/mman.h>

#include <new>

namespace jet {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}

PageArena::PageArena(size_t pages) : pages_(pages) {
  // With no pages nothing is mapped, so region_ stays null and the destructor skips munmap.
  if (pages_ == 0) return;
  // The extra 2 MB lets base_ round up to a boundary and still leave room for every buffer. For
  // example, if region_ starts 1 MB past a boundary, base_ lies 1 MB in, and pages_ * 4096 + 1 MB
  // still follow it.
  regionBytes_ = pages_ * 4096 + kHugePage;
  void* m = ::mmap(nullptr, regionBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  region_ = static_cast<uint8_t*>(m);
  base_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(region_) + kHugePage - 1) & ~(kHugePage - 1));
  ::madvise(base_, pages_ * 4096, MADV_HUGEPAGE);  // a hint: without it, plain pages
}

PageArena::~PageArena() {
  if (region_) ::munmap(region_, regionBytes_);
}

}  // namespace jet
