// Files made beside the name they are for, under a name of their own
// ("<name>.partial-" and six letters or digits), and given that name only
// once complete: a failure removes them, a kill leaves at most that partial
// file (and the rollback journal beside it, "<partial>-journal" or
// "<partial>-journal.part"), plainly a leftover, and never a half-written
// file under the name itself.
//
// A partial file is held, from its making to its rename, by a lock of the
// open file description (the kernel lets go of it when the process goes,
// however it goes; process ids would be no help: they come back, and
// another machine may share the folder). Making one first removes the
// partial files beside the same name that nobody holds, with their
// journals: a killed run's. Only regular files of this user, under that
// exact pattern, never through a symbolic link, are removed; where the
// file system has no such locks, none is.
//
// The name is never given over a file made there meanwhile: an exclusive
// rename, or a hard link where the file system has no exclusive rename;
// where it has neither (exFAT, FAT), the name is claimed by an exclusive
// create and the partial file renamed over that claim (see putInPlace for
// what that leaves open).
#pragma once

#include <functional>
#include <string>

namespace jet {

class PartialFile {
 public:
  enum class Target { MayExist, MustBeNew };

  // A new empty file "<target>.partial-XXXXXX" beside `target`. Raises
  // jet::Error naming `target` when it cannot be made, or with
  // Target::MustBeNew when `target` exists.
  PartialFile(const std::string& target, Target kind);
  // Removes the file and its journal unless it was given a name.
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  const std::string& path() const { return path_; }

  // Gives the file the target's name, never over a file made there
  // meanwhile (raises when one was), and syncs the folder.
  void putInPlace();
  // The caller gave the file a name of its own doing (a rename over the
  // target): nothing is left to remove, and the hold ends.
  void renamed();

  // Test hook: runs where the file system has neither an exclusive rename
  // nor hard links, just before the target's name is claimed (empty: none).
  static void setBeforeClaim(std::function<void()> hook);

 private:
  std::string target_, path_;
  std::string targetName_, name_;  // in the folder
  int folder_ = -1;                // the folder, found once
  int held_ = -1;                  // the file, locked; -1 once it has a name
};

// Syncs the folder holding `path`, so that a rename or removal in it
// outlives a crash.
// False (errno set) when the sync failed; a file system that cannot sync
// folders counts as synced.
bool syncFolderOf(const std::string& path);

}  // namespace jet
