// Where a path leads, decided once: its folder opened once (links in the
// folder's path followed then, never again) and the name in it. A decision
// about the place and the act on it then go through the same folder handle
// (openat, unlinkat, linkat), so no link swapped meanwhile can make them
// reach two different files.
//
// Two places are one file's when their entries are one file, or when their
// folders are one (by identity, by the same path spelled alike: a link in
// it may swap between looks, or on a file system that may ignore case, by
// resolved paths equal but for case) and the folder takes their names for
// one entry. Names that differ only in letter
// case are one entry on a case-blind file system (exFAT, FAT, casefold
// folders); where inode numbers do not tell (FUSE may give each spelling
// its own), the folder's listing does: a spelling the folder finds but does
// not list is another spelling of an entry it lists. When nothing can tell
// (neither name exists), such names count as one.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace import {

class FilePlace {
 public:
  // Opens the folder of `path`; nothing when it cannot be opened.
  static std::optional<FilePlace> open(const std::string& path);
  ~FilePlace();
  FilePlace(FilePlace&& other) noexcept;
  FilePlace& operator=(FilePlace&&) = delete;
  FilePlace(const FilePlace&) = delete;

  int folder() const { return folder_; }  // an O_PATH handle
  const std::string& name() const { return name_; }
  // What the name is now, links not followed / followed.
  std::optional<struct stat> entry() const;
  std::optional<struct stat> target() const;

  // Whether `other` is this place, as the file systems compare names.
  bool sameAs(const FilePlace& other) const;
  // The same folder and a name equal but for letter case: for names no
  // file of ours should share in any spelling (the archive's journal).
  bool sameFolderAndNameIgnoringCase(const FilePlace& other) const;

 private:
  FilePlace(int folder, std::string folderPath, std::string name);
  bool sameFolder(const FilePlace& other) const;

  int folder_ = -1;
  std::string folderPath_;  // absolute, lexically normal
  std::string name_;
  struct stat folderStat_ {};
};

// A file held open, and the path it was opened by (for messages).
class HeldFile {
 public:
  HeldFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~HeldFile();
  HeldFile(HeldFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  HeldFile& operator=(HeldFile&&) = delete;
  HeldFile(const HeldFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace import
