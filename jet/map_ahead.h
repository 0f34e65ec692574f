// Maps stretches of a writable shared mapping in on another core, ahead of
// their use. A fresh page costs the kernel an allocation and zeroing: a
// large change's new pages in the file's tail then cost its own thread
// nothing but the writing. (The scratch file's pages, mapped in the same
// way ahead, gave a merge nothing: it waits on other things.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <future>

namespace jet {

class MapAhead {
 public:
  MapAhead() = default;
  MapAhead(const MapAhead&) = delete;
  MapAhead& operator=(const MapAhead&) = delete;
  ~MapAhead() { wait(); }

  // Starts mapping [from, from + bytes) in; false when no thread was to be
  // had (the pages then fault in as used).
  bool start(uint8_t* from, size_t bytes);
  // Waits for the stretch started last: before the mapping, or the file
  // under it, changes otherwise.
  void wait();

 private:
  std::future<void> pending_;
};

// Maps [from, from + bytes) in here and now: a fault per page costs far
// more, most of all in a virtual machine. Kernels without it fault the
// pages in as used.
void mapIn(uint8_t* from, size_t bytes);

}  // namespace jet
