#include "unpack.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <vector>

#include "import/file_place.h"
#include "jet/pager.h"
#include "jet/text_codec.h"

namespace import {

namespace fs = std::filesystem;

namespace {

// Closes a descriptor on every path out.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset(int f = -1) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
};

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::optional<struct stat> statOf(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Refuses a target that is not ours to replace. Every look at the target
// goes through `target`'s folder handle, which the unpacking then writes
// through. The package is compared as the file already open.
void refuseForeignTarget(const std::string& packagePath, const std::optional<struct stat>& package,
                         const FilePlace& target, const std::string& targetPath, const std::string& archivePath) {
  const auto existing = target.target(), entry = target.entry();
  if (package && ((existing && sameFile(*package, *existing)) || (entry && sameFile(*package, *entry))))
    throw UnpackError("The package " + packagePath + " would unpack over itself as " + targetPath);

  const auto archive = FilePlace::open(archivePath);
  const auto archiveFile = statOf(archivePath);
  if ((existing && archiveFile && sameFile(*existing, *archiveFile)) || (archive && target.sameAs(*archive)))
    throw UnpackError("The package " + packagePath + " would unpack over the archive " + archivePath);
  // The journal is checked by name as well: it exists only during a commit
  // or after a crash, and a file at its name would be played back into the
  // archive. No package has a reason for its name in any letter case. The
  // engine keeps the journal beside the archive's real file; a link's own
  // name is covered too, and the name a journal is written under first.
  const std::string real = jet::journalPathFor(archivePath), named = archivePath + "-journal";
  for (const std::string& journalPath : {real, named, real + ".part", named + ".part"}) {
    const auto journal = FilePlace::open(journalPath);
    const auto journalFile = statOf(journalPath);
    if ((existing && journalFile && sameFile(*existing, *journalFile)) ||
        (journal && target.sameFolderAndNameIgnoringCase(*journal)))
      throw UnpackError("The package " + packagePath + " would unpack over the archive's rollback journal " +
                        journalPath);
  }
}

// Opens the package for reading: a regular file, or -1. A pipe or a
// device is never read (O_NONBLOCK so that one cannot make the open wait
// for a writer).
int openPackage(const std::string& packagePath, std::optional<struct stat>& seen) {
  Fd fd(::open(packagePath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  seen = st;
  int out = fd.fd;
  fd.fd = -1;
  return out;
}

// The inflater, ended on every path out.
struct Inflater {
  z_stream z{};
  bool started = false;
  ~Inflater() {
    if (started) inflateEnd(&z);
  }
};

void writeAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) throw UnpackError("Stream write error");
    p += w;
    n -= static_cast<size_t>(w);
  }
}

constexpr char kTempPrefix[] = ".unpacking-";
constexpr size_t kTempPrefixLength = sizeof kTempPrefix - 1;
constexpr size_t kTempRandomLength = 12;
constexpr char kTempLetters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

bool isTempName(const char* name) {
  if (std::strncmp(name, kTempPrefix, kTempPrefixLength) != 0) return false;
  const char* rest = name + kTempPrefixLength;
  return std::strlen(rest) == kTempRandomLength && std::all_of(rest, rest + kTempRandomLength, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
         });
}

// Named temporary files of ours that nobody holds: their unpack was killed.
// A running unpack keeps a lock on its file, which the kernel drops when the
// process goes however it goes (process ids are no help: they come back, and
// another machine may share the folder).
void removeLeftovers(int folder) {
  int listFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* list = ::fdopendir(listFd);
  if (!list) {
    ::close(listFd);
    return;
  }
  while (const dirent* entry = ::readdir(list)) {
    if (!isTempName(entry->d_name)) continue;
    Fd file(::openat(folder, entry->d_name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat held {}, named {};
    if (file.fd < 0 || ::fstat(file.fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) continue;
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) continue;
    // Still the file under that name (not one made there since).
    if (::fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named))
      ::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(list);
}

// Where the unpacked bytes wait: an unnamed file in the target's folder,
// linked in under the target's name once complete, so that nothing is left
// after a failure or a kill; a named one where the file system has no
// unnamed files.
class Output {
 public:
  Output(const FilePlace& place, const std::string& target, bool unnamed) : target_(target), name_(place.name()) {
    folder_.reset(::fcntl(place.folder(), F_DUPFD_CLOEXEC, 0));
    if (folder_.fd < 0) throw cannotCreate();
    if (unnamed) {
      file_.reset(::openat(folder_.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
      if (file_.fd >= 0) {
        if (::access(procPath().c_str(), F_OK) == 0) return;
        file_.reset();  // no /proc to link it in through (see linkIn)
      } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        // Kernels without O_TMPFILE say EISDIR, file systems without it EOPNOTSUPP.
        throw cannotCreate();
      }
    }
    createNamed();
  }

  ~Output() {
    if (!tempName_.empty()) ::unlinkat(folder_.fd, tempName_.c_str(), 0);
  }

  int fd() const { return file_.fd; }

  // The complete file becomes the target; returns the file, still open.
  int commit() {
    if (::fsync(file_.fd) != 0) throw UnpackError("Stream write error");
    if (tempName_.empty()) {
      linkIn();
    } else {
      if (::renameat(folder_.fd, tempName_.c_str(), folder_.fd, name_.c_str()) != 0) throw cannotCreate();
      tempName_.clear();
    }
    // The new name survives a crash too (best effort: the bytes already do).
    Fd folder(::openat(folder_.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd >= 0) ::fsync(folder.fd);
    const int out = file_.fd;
    file_.fd = -1;
    return out;
  }

 private:
  UnpackError cannotCreate() const { return UnpackError("Cannot create file " + target_); }

  void createNamed() {
    removeLeftovers(folder_.fd);
    std::random_device random;
    std::uniform_int_distribution<size_t> letter(0, sizeof kTempLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = kTempPrefix;
      for (size_t i = 0; i < kTempRandomLength; ++i) name += kTempLetters[letter(random)];
      Fd file(::openat(folder_.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
      if (file.fd < 0) {
        if (errno == EEXIST) continue;
        throw cannotCreate();
      }
      // Held until the process goes; without locks on this file system,
      // leftovers are never taken for someone else's either.
      while (::flock(file.fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      // Another unpack may have taken it for a leftover before the lock.
      struct stat st {};
      if (::fstat(file.fd, &st) != 0) throw cannotCreate();
      if (st.st_nlink == 0) continue;
      file_.reset(file.fd);
      file.fd = -1;
      tempName_ = name;
      return;
    }
    throw cannotCreate();
  }

  std::string procPath() const { return "/proc/self/fd/" + std::to_string(file_.fd); }

  // An unnamed file is linked in through /proc, which needs no privilege
  // (AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH). The old target went before
  // unpacking; a file made under its name since is replaced, as a rename
  // would.
  void linkIn() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (::linkat(AT_FDCWD, procPath().c_str(), folder_.fd, name_.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
      if (errno != EEXIST || ::unlinkat(folder_.fd, name_.c_str(), 0) != 0) break;
    }
    throw cannotCreate();
  }

  std::string target_, name_;
  std::string tempName_;  // a named temporary file of ours while it exists
  Fd folder_, file_;
};

}  // namespace

std::string targetPathFor(const std::string& packagePath) {
  std::string out;
  for (size_t i = 0; i < packagePath.size();) {
    if (i + 4 <= packagePath.size() && packagePath[i] == '.' && jet::asciiLower(packagePath[i + 1]) == 'o' &&
        jet::asciiLower(packagePath[i + 2]) == 'p' && jet::asciiLower(packagePath[i + 3]) == 'k') {
      out += ".mdb";
      i += 4;
    } else {
      out += packagePath[i++];
    }
  }
  return out;
}

HeldFile unpackPackage(const std::string& packagePath, const std::string& archivePath, const UnpackOptions& options) {
  const std::string target = targetPathFor(packagePath);
  if (target == packagePath)
    throw UnpackError("The package " + packagePath + " has no \".opk\" in its name, so it would unpack over itself");
  std::optional<struct stat> packageFile;
  Fd package(openPackage(packagePath, packageFile));
  // No folder: no archive there either; the target's failure comes after
  // the stream's own.
  const auto place = FilePlace::open(target);
  if (place) {
    refuseForeignTarget(packagePath, packageFile, *place, target, archivePath);
    // The old target goes first, whatever happens next, and any journal of
    // its name: opened by that name, the new file would take it for its own.
    for (const std::string& name : {place->name(), place->name() + "-journal", place->name() + "-journal.part"}) {
      struct stat old {};
      if (::fstatat(place->folder(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(old.st_mode))
        ::unlinkat(place->folder(), name.c_str(), 0);
    }
  }
  if (package.fd < 0) throw UnpackError("Cannot open file " + packagePath);

  std::vector<uint8_t> in(std::clamp<size_t>(options.readSize, 1, size_t{1} << 30)), out(1 << 16);
  bool inputDone = false;
  auto readSome = [&](uint8_t* into, size_t n) -> size_t {
    for (;;) {
      ssize_t r = ::read(package.fd, into, n);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw UnpackError("Stream read error");
      return static_cast<size_t>(r);
    }
  };
  uint8_t head[4];
  size_t got = 0;
  while (got < 4) {
    size_t r = readSome(head + got, 4 - got);
    if (r == 0) throw UnpackError("Stream read error");
    got += r;
  }
  const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(head[0]) | static_cast<uint32_t>(head[1]) << 8 |
                                         static_cast<uint32_t>(head[2]) << 16 | static_cast<uint32_t>(head[3]) << 24);
  if (n < 0) throw UnpackError("Stream write error");

  // The bytes stream to the target's file as they come, but the stream's
  // own faults are reported before the target's: a file that cannot be
  // made or written only fails the unpack once the stream has been read.
  std::optional<Output> temp;
  std::optional<UnpackError> targetFault;
  try {
    if (!place) throw UnpackError("Cannot create file " + target);
    temp.emplace(*place, target, options.unnamedTemporary);
  } catch (const UnpackError& e) {
    targetFault = e;
  }
  auto write = [&](const uint8_t* p, size_t count) {
    if (targetFault) return;
    try {
      writeAll(temp->fd(), p, count);
    } catch (const UnpackError& e) {
      targetFault = e;
    }
  };

  size_t left = static_cast<size_t>(n);
  if (left > 0) {
    Inflater inflater;
    z_stream& z = inflater.z;
    int rc = inflateInit(&z);
    if (rc == Z_MEM_ERROR) throw UnpackError("Out of memory while expanding memory stream");
    if (rc != Z_OK) throw UnpackError("error");
    inflater.started = true;
    // False at the package's end.
    auto refill = [&]() {
      if (inputDone) return false;
      size_t r = readSome(in.data(), in.size());
      inputDone = r == 0;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(r);
      return !inputDone;
    };
    // Inflates into `room` bytes at `into`; the zlib code, failures thrown.
    auto step = [&](uint8_t* into, size_t room) {
      z.next_out = into;
      z.avail_out = static_cast<uInt>(room);
      int code = inflate(&z, Z_NO_FLUSH);
      if (code == Z_NEED_DICT || code == Z_DATA_ERROR || code == Z_STREAM_ERROR) throw UnpackError("error");
      if (code == Z_MEM_ERROR) throw UnpackError("Out of memory while expanding memory stream");
      return code;
    };

    for (;;) {
      if (z.avail_in == 0) refill();
      const size_t room = std::min(out.size(), left);
      rc = step(out.data(), room);
      const size_t produced = room - z.avail_out;
      write(out.data(), produced);
      left -= produced;
      if (left == 0) break;
      // The stream ended, or the file did with nothing more to give.
      if (rc == Z_STREAM_END || (produced == 0 && z.avail_in == 0 && inputDone)) throw UnpackError("Stream read error");
    }

    // All N bytes are there. The stream must now either hold more (its check
    // value is then not ours to verify) or end, and zlib verifies the check
    // value as it ends. Inflating with no room goes exactly as far as the
    // next byte would need, wherever the reads fall, so a wrong check value
    // (or damage before the next byte) is found alike at any read boundary.
    uint8_t spare = 0;
    while (rc != Z_STREAM_END) {
      rc = step(&spare, 0);
      if (rc == Z_STREAM_END || z.avail_in > 0) break;  // ended, or waits for room: more follows
      if (!refill()) {
        // The file ended: a byte more means the stream went on; none, that
        // it stopped short of its end.
        z.next_out = &spare;
        z.avail_out = 1;
        inflate(&z, Z_NO_FLUSH);
        if (z.avail_out != 0) throw UnpackError("Stream read error");
        break;
      }
    }
  }
  if (targetFault) throw *targetFault;
  return HeldFile(temp->commit(), target);
}

}  // namespace import
