#include "partial_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "error.h"

namespace jet {

std::string partialBeside(const std::string& target) {
  std::string name = target + ".partial-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) failFile(target, std::string("cannot create: ") + std::strerror(errno));
  ::close(fd);
  return name;
}

std::string partialForNew(const std::string& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) failFile(target, std::string("cannot create: ") + std::strerror(EEXIST));
  return partialBeside(target);
}

void putInPlace(const std::string& partial, const std::string& target) {
  if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    // File systems without an exclusive rename: a link fails as well on a name in use.
    if ((errno != EINVAL && errno != ENOSYS) || ::link(partial.c_str(), target.c_str()) != 0)
      failFile(target, std::string("cannot create: ") + std::strerror(errno));
    ::unlink(partial.c_str());
  }
  syncFolderOf(target);
}

void syncFolderOf(const std::string& path) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    ::fsync(d);
    ::close(d);
  }
}

}  // namespace jet
