// Locks that let several connections share one database file, in one
// process or in many: the discipline of a rollback journal.
//
// Three bytes past the largest Jet file (Jet never reads or writes there)
// carry byte-range locks of the open file description, so two connections
// in one process exclude each other exactly as two processes do, and a
// process that dies lets go of them:
//
//   SHARED    read-locked by every connection for the length of a
//             statement; a committer write-locks it, so no page is written
//             while anyone reads and nobody reads a half-written commit.
//   RESERVED  write-locked by the one connection whose transaction writes,
//             from its beginning to its end: writers take turns, and none
//             builds on pages another is about to replace.
//   PENDING   write-locked by a committer before it waits for the readers
//             to leave, so that no new reader starts meanwhile; a reader
//             passes through it (read lock, at once released).
//   LENGTH    read-locked while a connection looks at the journal and the
//             file's length; write-locked by a writer while it grows the
//             file past its committed length or cuts it back (see Pager),
//             so that nobody takes a length without the journal that
//             tells it is not committed.
//
// Invariants: EXCLUSIVE (SHARED write-locked) is only taken with RESERVED
// and PENDING held; nobody waits for RESERVED while holding SHARED (the
// committer would wait for that reader, and the reader for it). Waits are
// bounded (lockTimeout()) and then fail with a message; where the file
// system has no such locks, the file is used without them, as before.
#pragma once

#include <cstdint>
#include <string>

namespace jet {

struct LockWait {
  static constexpr int kDefaultMilliseconds = 5000;
  // How long a connection waits for another's lock before giving up; the
  // environment variable OSTREL_LOCK_TIMEOUT_MS sets the default.
  static void setMilliseconds(int ms);
  static int milliseconds();
};

class FileLocks {
 public:
  // `fd` stays owned by the caller; `path` names the file in messages.
  FileLocks(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  void lockShared();  // REQUIRES: SHARED not held
  void unlockShared();
  // Waits for the other writer to finish. REQUIRES: SHARED not held.
  void lockReserved();
  // Takes RESERVED only when nobody holds it; false otherwise.
  bool tryReserved();
  void unlockReserved();
  // PENDING, then SHARED for writing once the readers are gone. On
  // failure holds neither. REQUIRES: RESERVED held.
  void lockExclusive();
  // Back to SHARED read-locked (when `keepShared`) or not held.
  void unlockExclusive(bool keepShared);
  // LENGTH, waiting (bounded) for a connection that holds it the other way.
  void lockLength(bool write);
  void unlockLength();

  bool sharedHeld() const { return shared_; }
  bool reservedHeld() const { return reserved_; }
  // Whether another connection holds RESERVED: a journal beside the file is
  // then its writer's, not one a crash left behind.
  bool reservedByOther() const;

 private:
  enum Byte : uint64_t { Pending = 0, Reserved = 1, Shared = 2, Length = 3 };
  // One try: true when set (or when the file system has no locks).
  bool tryLock(Byte b, short type);
  void unlock(Byte b);
  // Retries until the lock is set or the wait is over (then raises).
  void waitLock(Byte b, short type);

  int fd_;
  std::string path_;
  bool shared_ = false;
  bool reserved_ = false;
  bool exclusive_ = false;
  bool unsupported_ = false;  // the file system refuses these locks
};

}  // namespace jet
