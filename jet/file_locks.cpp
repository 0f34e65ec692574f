/*
 * Coordinates processes sharing a file through one-byte open-file-description locks placed past
 * the data, one byte per role (Shared, Pending, Reserved, Length). A reader holds Shared, taken
 * only while Pending can be read-locked. lockExclusive takes Pending, then a write lock on Shared,
 * which waits until readers leave. Blocking calls poll with doubling pauses until a timeout read
 * once from OSTREL_LOCK_TIMEOUT_MS or set through LockWait::setMilliseconds. Where the system
 * lacks these locks, lock calls succeed and nothing is locked.
 */
#include "file_locks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "error.h"

namespace jet {

namespace {

// Past the 2 GB a Jet file can reach, so no lock ever covers its bytes.
constexpr off_t kLockBase = off_t{1} << 32;

int& timeoutSetting() {
  static int ms = [] {
    const char* env = std::getenv("OSTREL_LOCK_TIMEOUT_MS");
    if (env && *env) {
      char* end = nullptr;
      long v = std::strtol(env, &end, 10);
      // Only a whole decimal number from 0 to one hour is taken; anything else falls back to the
      // default, and the static makes the environment be read once.
      if (end && *end == 0 && v >= 0 && v <= 3600 * 1000) return static_cast<int>(v);
    }
    return LockWait::kDefaultMilliseconds;
  }();
  return ms;
}

struct flock rangeOf(off_t offset, short type) {
  struct flock f {};
  f.l_type = type;
  f.l_whence = SEEK_SET;
  f.l_start = kLockBase + offset;
  // Each lock is a single byte at kLockBase plus the lock's Byte value.
  f.l_len = 1;
  return f;
}

}  // namespace

void LockWait::setMilliseconds(int ms) { timeoutSetting() = ms; }
int LockWait::milliseconds() { return timeoutSetting(); }

bool FileLocks::tryLock(Byte b, short type) {
  if (unsupported_) return true;
  struct flock f = rangeOf(static_cast<off_t>(b), type);
  for (;;) {
    // OFD locks belong to the open file description, so two descriptors in one process also
    // conflict with each other.
    if (::fcntl(fd_, F_OFD_SETLK, &f) == 0) return true;
    if (errno == EINTR) continue;
    // Held by someone else: returning false leaves the choice to wait to the caller.
    if (errno == EAGAIN || errno == EACCES) return false;
    if (errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP) {
      unsupported_ = true;  // no such locks here: work unlocked, as a lone user does
      return true;
    }
    failFile(path_, std::string("cannot lock the file: ") + std::strerror(errno));
  }
}

void FileLocks::unlock(Byte b) {
  if (unsupported_) return;
  struct flock f = rangeOf(static_cast<off_t>(b), F_UNLCK);
  while (::fcntl(fd_, F_OFD_SETLK, &f) != 0 && errno == EINTR) {
  }
}

void FileLocks::waitLock(Byte b, short type) {
  // Readers hold SHARED; every other lock waited for is a writer's.
  const char* why = b == Shared ? "the archive is being read by another program"
                                : "the archive is being changed by another program";
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(LockWait::milliseconds());
  auto pause = std::chrono::microseconds(200);
  while (!tryLock(b, type)) {
    if (Clock::now() >= deadline) failFile(path_, why);
    std::this_thread::sleep_for(pause);
    // Pauses run 200, 400, 800 microseconds and so on, capped at 20 ms.
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
}

void FileLocks::lockShared() {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(LockWait::milliseconds());
  auto pause = std::chrono::microseconds(200);
  // Through PENDING: a committer waiting for readers to leave holds it.
  for (;;) {
    // A committer holding Pending for writing blocks this step, so new readers cannot keep
    // arriving while it waits for old ones to leave.
    if (tryLock(Pending, F_RDLCK)) {
      bool got = tryLock(Shared, F_RDLCK);
      unlock(Pending);
      if (got) break;
    }
    if (Clock::now() >= deadline) failFile(path_, "the archive is being changed by another program");
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
  shared_ = true;
}

void FileLocks::unlockShared() {
  // While exclusive, the Shared byte carries the write lock; unlocking it would drop exclusive
  // access, so nothing is done.
  if (!shared_ || exclusive_) return;
  unlock(Shared);
  shared_ = false;
}

void FileLocks::lockReserved() {
  if (reserved_) return;
  waitLock(Reserved, F_WRLCK);
  reserved_ = true;
}

bool FileLocks::tryReserved() {
  if (reserved_) return true;
  reserved_ = tryLock(Reserved, F_WRLCK);
  return reserved_;
}

void FileLocks::unlockReserved() {
  if (!reserved_) return;
  unlock(Reserved);
  reserved_ = false;
}

void FileLocks::lockLength(bool write) { waitLock(Length, write ? F_WRLCK : F_RDLCK); }

void FileLocks::unlockLength() { unlock(Length); }

void FileLocks::lockExclusive() {
  if (exclusive_) return;
  // Pending first stops new readers; the write lock on Shared then waits for the readers already
  // in.
  waitLock(Pending, F_WRLCK);
  try {
    waitLock(Shared, F_WRLCK);
  } catch (...) {
    // Back to where we were: a read lock we held stays held.
    if (shared_) tryLock(Shared, F_RDLCK);
    unlock(Pending);
    throw;
  }
  exclusive_ = true;
}

void FileLocks::unlockExclusive(bool keepShared) {
  if (!exclusive_) return;
  if (keepShared) {
    // A new lock type from the same description replaces the old one on that byte, turning the
    // write lock into a read lock.
    tryLock(Shared, F_RDLCK);  // a downgrade never conflicts
  } else {
    unlock(Shared);
  }
  shared_ = keepShared;
  unlock(Pending);
  exclusive_ = false;
}

bool FileLocks::reservedByOther() const {
  if (unsupported_ || reserved_) return false;
  struct flock f = rangeOf(static_cast<off_t>(Reserved), F_WRLCK);
  // GETLK reports only conflicting locks, and this description's own never conflict, hence the
  // reserved_ check above; a failed query is read as no holder.
  if (::fcntl(fd_, F_OFD_GETLK, &f) != 0) return false;
  return f.l_type != F_UNLCK;
}

}  // namespace jet
