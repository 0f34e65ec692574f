#include "partial_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"

namespace jet {

namespace {

constexpr char kInfix[] = ".partial-";
constexpr size_t kRandomLength = 6;
constexpr char kLetters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// What the pager leaves beside a file it writes (its rollback journal, and
// one half-written to replace it).
constexpr const char* kSatellites[] = {"-journal", "-journal.part"};

// The byte whose lock says a partial file is being written: past the
// engine's own lock bytes (FileLocks, from 4 GB on) and SQLite's (at 1 GB),
// so it never meets them. A byte range and not flock(): where flock() is
// emulated by a lock of the whole file (NFS), it would shut out the engine's
// own locks on the partial file.
constexpr off_t kHeldByte = (off_t{1} << 32) + 64;

bool lockHeldByte(int fd, short type, bool wait) {
  struct flock f {};
  f.l_type = type;
  f.l_whence = SEEK_SET;
  f.l_start = kHeldByte;
  f.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &f) == 0) return true;
    if (errno != EINTR) return false;
  }
}

[[noreturn]] void cannotCreate(const std::string& target, int cause) {
  failFile(target, std::string("cannot create: ") + std::strerror(cause));
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// `name` is "<base>.partial-" and six letters or digits.
bool isPartialName(std::string_view name, const std::string& base) {
  const size_t prefix = base.size() + sizeof kInfix - 1;
  if (name.size() != prefix + kRandomLength || name.substr(0, base.size()) != base ||
      name.substr(base.size(), prefix - base.size()) != kInfix)
    return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// A regular file of this user, opened without following a link.
int openOurs(int folder, const std::string& name, struct stat& st) {
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Removes `name` when it is still the file `st` describes.
void removeIfStill(int folder, const std::string& name, const struct stat& st) {
  struct stat named {};
  if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(st, named))
    ::unlinkat(folder, name.c_str(), 0);
}

// A journal (or its half-written replacement) of ours whose partial file is
// gone. Held open while it is looked at, so that a journal made under the
// name since is another file and stays.
void removeOrphan(int folder, const std::string& name, const std::string& partial) {
  struct stat st {}, p {};
  const int fd = openOurs(folder, name, st);
  if (fd < 0) return;
  if (::fstatat(folder, partial.c_str(), &p, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) removeIfStill(folder, name, st);
  ::close(fd);
}

// A partial file of ours that nobody holds: its run was killed. The read
// lock taken here keeps a run that has just made the file (and not yet
// locked it) waiting until it is gone, so that run sees it removed and
// makes another.
void removeIfDead(int folder, const std::string& name) {
  struct stat st {};
  const int fd = openOurs(folder, name, st);
  if (fd < 0) return;
  if (lockHeldByte(fd, F_RDLCK, false)) {
    // The journals first: while the file is there under its name no run
    // can take that name, so they are the dead run's; a kill between
    // leaves the file, for the next run.
    for (const char* suffix : kSatellites) {
      struct stat j {};
      const std::string journal = name + suffix;
      if (const int jfd = openOurs(folder, journal, j); jfd >= 0) {
        removeIfStill(folder, journal, j);
        ::close(jfd);
      }
    }
    removeIfStill(folder, name, st);
  }
  ::close(fd);  // where the file system has no locks, nothing was removed
}

void removeLeftovers(int folder, const std::string& base) {
  const int listFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* list = ::fdopendir(listFd);
  if (!list) {
    ::close(listFd);
    return;
  }
  std::vector<std::string> partials;
  std::vector<std::pair<std::string, std::string>> journals;  // with their partial files
  while (const dirent* entry = ::readdir(list)) {
    const std::string_view name = entry->d_name;
    if (isPartialName(name, base)) {
      partials.emplace_back(name);
      continue;
    }
    for (const char* suffix : kSatellites) {
      const std::string_view s = suffix;
      if (name.size() > s.size() && name.substr(name.size() - s.size()) == s &&
          isPartialName(name.substr(0, name.size() - s.size()), base)) {
        journals.emplace_back(name, name.substr(0, name.size() - s.size()));
      }
    }
  }
  ::closedir(list);
  for (const std::string& name : partials) removeIfDead(folder, name);
  for (const auto& [journal, partial] : journals) removeOrphan(folder, journal, partial);  // once theirs are gone
}

std::function<void()>& beforeClaim() {
  static std::function<void()> hook;
  return hook;
}

void syncFolder(int folder) {
  const int d = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    ::fsync(d);
    ::close(d);
  }
}

}  // namespace

PartialFile::PartialFile(const std::string& target, Target kind) : target_(target) {
  const std::filesystem::path p(target);
  targetName_ = p.filename().string();
  const std::string dir = p.parent_path().string();
  if (targetName_.empty() || targetName_ == "." || targetName_ == "..") cannotCreate(target, EISDIR);
  folder_ = ::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) cannotCreate(target, errno);
  try {
    // Leftovers first: one killed after its link left the target a second
    // name, which they hold.
    removeLeftovers(folder_, targetName_);
    struct stat st {};
    if (kind == Target::MustBeNew && ::fstatat(folder_, targetName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      cannotCreate(target, EEXIST);
    std::random_device random;
    std::uniform_int_distribution<size_t> letter(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = targetName_ + kInfix;
      for (size_t i = 0; i < kRandomLength; ++i) name += kLetters[letter(random)];
      const int fd = ::openat(folder_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        cannotCreate(target, errno);
      }
      // A journal of a run long gone under this name would be taken for a
      // crash's and rolled back into the new file.
      bool journalThere = false;
      for (const char* suffix : kSatellites)
        journalThere = journalThere || ::fstatat(folder_, (name + suffix).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      // Held until the file has its name or the process goes. Where the
      // file system has no locks this fails, and leftovers there are never
      // taken for someone else's either (nothing is removed).
      lockHeldByte(fd, F_WRLCK, true);
      // Another run may have taken it for a leftover before the lock (the
      // name, not the link count, tells: FUSE may keep a removed file
      // open under another name).
      struct stat named {};
      const bool ours = ::fstat(fd, &st) == 0 && ::fstatat(folder_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                        sameFile(st, named);
      if (!ours || journalThere) {
        if (ours) ::unlinkat(folder_, name.c_str(), 0);
        ::close(fd);
        continue;
      }
      held_ = fd;
      name_ = name;
      path_ = dir.empty() ? name : (p.parent_path() / name).string();
      return;
    }
    cannotCreate(target, EEXIST);
  } catch (...) {
    ::close(folder_);
    throw;
  }
}

PartialFile::~PartialFile() {
  if (held_ >= 0) {
    // Its journals first, so that a kill between leaves the file itself,
    // plainly a leftover for the next run.
    for (const char* suffix : kSatellites) ::unlinkat(folder_, (name_ + suffix).c_str(), 0);
    struct stat st {};
    if (::fstat(held_, &st) == 0) removeIfStill(folder_, name_, st);
    ::close(held_);
  }
  ::close(folder_);
}

void PartialFile::putInPlace() {
  const char* from = name_.c_str();
  const char* to = targetName_.c_str();
  if (::renameat2(folder_, from, folder_, to, RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) cannotCreate(target_, errno);
    // No exclusive rename here: a second name fails as well on a name in use.
    if (::linkat(folder_, from, folder_, to, 0) == 0) {
      ::unlinkat(folder_, from, 0);
    } else if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
      cannotCreate(target_, errno);
    } else {
      // No hard links either (exFAT, FAT): the name is claimed by an
      // exclusive create, and the file renamed over the claim once the
      // claim is seen to be still ours. Left open: a program that removes
      // the claim and makes a file of its own under the name between that
      // look and the rename has its file replaced; a kill between the
      // claim and the rename leaves the claim, an empty file, under the
      // name.
      if (beforeClaim()) beforeClaim()();
      const int claim = ::openat(folder_, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (claim < 0) cannotCreate(target_, errno);
      struct stat mine {}, named {};
      int cause = 0;
      if (::fstat(claim, &mine) != 0)
        cause = errno;
      else if (::fstatat(folder_, to, &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(mine, named))
        cause = EEXIST;  // someone else's file is there now
      else if (::renameat(folder_, from, folder_, to) != 0)
        cause = errno;
      if (cause != 0) {
        if (cause != EEXIST) removeIfStill(folder_, targetName_, mine);
        ::close(claim);
        cannotCreate(target_, cause);
      }
      ::close(claim);
    }
  }
  renamed();
  syncFolder(folder_);
}

void PartialFile::setBeforeClaim(std::function<void()> hook) { beforeClaim() = std::move(hook); }

void PartialFile::renamed() {
  if (held_ >= 0) ::close(held_);
  held_ = -1;
}

bool syncFolderOf(const std::string& path) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return true;  // a folder we may not read: nothing to sync through
  bool synced = ::fsync(d) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP;
  const int cause = errno;
  ::close(d);
  errno = cause;
  return synced;
}

}  // namespace jet
