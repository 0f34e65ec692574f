#include "file_place.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "jet/text_codec.h"

namespace import {

namespace fs = std::filesystem;

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the folder's file system may take two spellings for one name:
// FAT, exFAT, NTFS, SMB shares, and FUSE (which may mount any of them).
// Folders that fold case on ext4 or tmpfs give both spellings one inode,
// which the identity compare sees.
bool mayIgnoreCase(int folder) {
  struct statfs fs {};
  if (::fstatfs(folder, &fs) != 0) return true;  // in doubt
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x65735546UL:  // FUSE
    case 0x4d44UL:      // FAT
    case 0x2011BAB0UL:  // exFAT
    case 0x5346544eUL:  // NTFS
    case 0x7366746eUL:  // NTFS (ntfs3)
    case 0xfe534d42UL:  // SMB2
    case 0xff534d42UL:  // CIFS
    case 0x517BUL:      // SMB
      return true;
    default:
      return false;
  }
}

// The folder's path as the kernel resolved it when it was opened.
std::string resolvedPath(int folder) {
  char buf[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(folder);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Whether the folder lists `name` spelled exactly so.
bool listed(int folder, const std::string& name) {
  int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* list = ::fdopendir(fd);
  if (!list) {
    ::close(fd);
    return false;
  }
  bool found = false;
  while (const dirent* e = ::readdir(list))
    if (name == e->d_name) {
      found = true;
      break;
    }
  ::closedir(list);
  return found;
}

}  // namespace

std::optional<FilePlace> FilePlace::open(const std::string& path) {
  const fs::path p(path);
  std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::error_code ec;
  fs::path folder = p.parent_path();
  if (folder.empty()) folder = ".";
  fs::path absolute = fs::absolute(folder, ec);
  if (ec) return std::nullopt;
  int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  FilePlace place(fd, absolute.lexically_normal().string(), std::move(name));
  if (::fstat(fd, &place.folderStat_) != 0) return std::nullopt;
  return place;
}

FilePlace::FilePlace(int folder, std::string folderPath, std::string name)
    : folder_(folder), folderPath_(std::move(folderPath)), name_(std::move(name)) {}

FilePlace::FilePlace(FilePlace&& other) noexcept
    : folder_(other.folder_),
      folderPath_(std::move(other.folderPath_)),
      name_(std::move(other.name_)),
      folderStat_(other.folderStat_) {
  other.folder_ = -1;
}

FilePlace::~FilePlace() {
  if (folder_ >= 0) ::close(folder_);
}

std::optional<struct stat> FilePlace::entry() const {
  struct stat st {};
  if (::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

std::optional<struct stat> FilePlace::target() const {
  struct stat st {};
  if (::fstatat(folder_, name_.c_str(), &st, 0) != 0) return std::nullopt;
  return st;
}

bool FilePlace::sameFolder(const FilePlace& other) const {
  if (sameFile(folderStat_, other.folderStat_) || folderPath_ == other.folderPath_) return true;
  // Two spellings of one folder on a case-blind file system, where inode
  // numbers may not tell.
  if (folderStat_.st_dev != other.folderStat_.st_dev || !mayIgnoreCase(folder_)) return false;
  const std::string a = resolvedPath(folder_), b = resolvedPath(other.folder_);
  return !a.empty() && jet::equalsIgnoreCase(a, b);
}

bool FilePlace::sameFolderAndNameIgnoringCase(const FilePlace& other) const {
  return sameFolder(other) && jet::equalsIgnoreCase(name_, other.name_);
}

bool FilePlace::sameAs(const FilePlace& other) const {
  const auto a = entry(), b = other.entry();
  if (a && b && sameFile(*a, *b)) return true;  // one entry, whatever the names (a folder that folds case)
  if (!sameFolder(other)) return false;
  if (name_ == other.name_) return true;
  if (!jet::equalsIgnoreCase(name_, other.name_)) return false;
  if (!a && !b) return true;   // nothing tells
  if (!a || !b) return false;  // the folder tells the spellings apart
  return !(listed(folder_, name_) && listed(other.folder_, other.name_));
}

HeldFile::~HeldFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace import
