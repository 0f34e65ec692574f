// When an archive should be compacted. A Jet file stops at 2 GB, and pages
// that deletes gave back stay in it (they serve later inserts) until
// `jet compact` writes the archive afresh. After an import the reader says
// so when a quarter of the file is free pages or the file is within
// 200 MB of the limit; an import that failed at the limit says it too.
#pragma once

#include <cstdint>
#include <string>

namespace import {

struct ArchiveSpace {
  uint64_t fileBytes = 0;
  uint64_t freeBytes = 0;  // in pages the file's usage map marks free
};

// Reads the archive's size and free pages (its header and usage map only).
// Raises jet::Error when it cannot be read.
ArchiveSpace archiveSpace(const std::string& archivePath);

// The advice to compact, naming the command, or "" when the archive does
// not need it. `failedAtLimit`: an import just failed at the 2 GB limit.
std::string compactAdvice(const std::string& archivePath, const ArchiveSpace& space, bool failedAtLimit = false);
// The same for the archive as it is now; "" when it cannot be read.
std::string compactAdvice(const std::string& archivePath, bool failedAtLimit = false);

// Whether an import's failure is the file reaching Jet's largest size.
bool failedAtSizeLimit(const std::string& message);

}  // namespace import
