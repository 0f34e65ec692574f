// Page-sized buffers from one reserved stretch of memory, backed by huge
// pages where the kernel offers them: on a virtual machine the first touch
// of each 4 KB page of fresh memory costs about as much as reading it from
// the page cache, and a 2 MB page is zeroed in one fault.
//
// Buffers never move and stay valid until clear() or the arena's end.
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

  // The next 4096-byte buffer, content undefined; null when all are used.
  uint8_t* take();
  size_t used() const { return used_; }
  size_t capacity() const { return pages_; }
  uint8_t* at(size_t i) const { return base_ + i * 4096; }
  // Forgets every buffer and gives their memory back to the system.
  void clear();

 private:
  size_t pages_;
  size_t used_ = 0;
  uint8_t* region_ = nullptr;  // as mapped
  size_t regionBytes_ = 0;
  uint8_t* base_ = nullptr;    // the first 2 MB boundary in it
};

}  // namespace jet
