// Grows a forum archive to a given size with content like its own: each
// round copies its categories, then its forums group by group, each with its
// topics and their replies, all under new numbers, until the file reaches
// the size. Every copied category and forum is as large as the one it
// copies, so the archive keeps its skew (its busiest forum stays the
// busiest's size) and a list costs what it did; members are shared.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

struct GrowthReport {
  int rounds = 0;          // copies begun of the whole set of forums
  int forumsCopied = 0;
  uint64_t bytes = 0;      // the file's size at the end
  int64_t forumStep = 0;   // forum n's copy in round k is n + k * forumStep
};

// Grows `file` (an archive with the five forum tables) in place until it is
// at least `targetBytes` long; each group of forums is one transaction.
GrowthReport growArchive(const std::string& file, uint64_t targetBytes);

}  // namespace bench
