// Page-sized buffers from one reserved stretch of memory, backed by huge
// pages where the kernel offers them: on a virtual machine the first touch
// of each 4 KB page of fresh memory costs about as much as reading it from
// the page cache, and a 2 MB page is zeroed in one fault.
//
// Buffers never move and stay valid for the arena's life.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jet {

class PageArena {
 public:
  // Room for `pages` buffers (address space only until they are used).
  explicit PageArena(size_t pages);
  ~PageArena();
  PageArena(const PageArena&) = delete;
  PageArena& operator=(const PageArena&) = delete;

  size_t capacity() const { return pages_; }
  // Buffer i (< capacity()), 4096 bytes, zero until first written.
  uint8_t* at(size_t i) const { return base_ + i * 4096; }

 private:
  size_t pages_;
  uint8_t* region_ = nullptr;  // as mapped
  size_t regionBytes_ = 0;
  uint8_t* base_ = nullptr;    // the first 2 MB boundary in it
};

}  // namespace jet
