/*
 * Prefaults a writable mapping on a background thread, with at most one stretch in flight for each
 * MapAhead.
 */
#include "map_ahead.h"

#include <sys/mman.h>

#include <system_error>

namespace jet {

void mapIn(uint8_t* from, size_t bytes) { ::madvise(from, bytes, MADV_POPULATE_WRITE); }

bool MapAhead::start(uint8_t* from, size_t bytes) {
  wait();
  try {
    pending_ = std::async(std::launch::async, [from, bytes] { mapIn(from, bytes); });
    return true;
  } catch (const std::system_error&) {
    // std::async throws system_error when it cannot start a thread.
    return false;
  }
}

void MapAhead::wait() {
  if (pending_.valid()) pending_.get();
}

}  // namespace jet
