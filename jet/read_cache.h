// Pages read with pread into buffers of the connection's own, instead of
// through the file's mapping: a read fault on the mapping costs several
// times a pread of the page and maps the sixteen pages around it, so a
// statement that reads rows here and there (a forum's topics, members by
// number) is faster and smaller this way.
//
// The buffers are a budget, used again for other pages once full. A budget
// whose evicted pages keep coming back (a statement run again that reads
// more than it, rows visited in an index's order) doubles, up to a limit.
// A buffer is taken for another page only when it was not handed out
// during the last half-budget of pages read in, and never while pinned
// (PagePin): so a pointer from page() stays valid while fewer pages than
// that are read after it (in, or elsewhere for want of a buffer), and as
// long as a pin holds it. Holders of a page across more reads (a cursor on
// a row) pin it; a transaction fences all it was handed (fence()).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "page_arena.h"

namespace jet {

class ReadCache {
 public:
  ReadCache(size_t budgetPages, size_t largestBudgetPages)
      : buffers_(std::max(budgetPages, largestBudgetPages)), budget_(budgetPages) {}
  size_t budget() const { return budget_; }

  // Page n (< `filePages`) as the file `fd` holds it now, read in when it
  // is not held or was forgotten; null when no buffer can be taken (all
  // recently used or pinned). Pages read in order bring the next ones with
  // them. Raises jet::Error (naming `path`) when the page cannot be read.
  const uint8_t* get(int fd, const std::string& path, uint32_t n, uint32_t filePages);
  // The held copy of page n when it is current, else null; reads nothing.
  const uint8_t* peek(uint32_t n) {
    const uint32_t b = slot(n);
    if (!b || fresh_[b - 1] != generation_) return nullptr;
    lastUse_[b - 1] = loads_;
    return buffers_.at(b - 1);
  }
  // The file's page n changed (this connection's commit): read it again
  // when next asked, into the same buffer.
  void forget(uint32_t n) {
    if (const uint32_t b = slot(n)) fresh_[b - 1] = 0;
  }
  // Another connection changed the file: every page is read again.
  void forgetAll() { ++generation_; }

  // From fence() to lift(), no buffer handed out since the fence is taken
  // for another page (a transaction keeps what it read without pins); pages
  // that find no buffer come back null.
  void fence() {
    fence_ = ++loads_;
    spent_ = false;
  }
  void lift() {
    fence_ = 0;
    spent_ = false;
  }

  // Keeps page n's buffer for it; returns a token for unpin (0: not held).
  uint32_t pin(uint32_t n) {
    const uint32_t b = slot(n);
    if (b) ++pins_[b - 1];
    return b;
  }
  void repin(uint32_t token) {
    if (token) ++pins_[token - 1];
  }
  void unpin(uint32_t token) {
    if (token) --pins_[token - 1];
  }

 private:
  static constexpr uint32_t kNoPage = ~uint32_t{0};
  static constexpr uint32_t kReadAhead = 16;  // pages read in one call on a run (64 KB)
  uint32_t slot(uint32_t n) const { return n < slotOf_.size() ? slotOf_[n] : 0; }
  // A buffer to read a new page into, or kNoPage.
  uint32_t freeBuffer();

  PageArena buffers_;
  size_t budget_;
  uint32_t generation_ = 1;
  uint64_t periodLoads_ = 0;  // pages read in since the budget was last weighed
  uint64_t reloads_ = 0;      // of those, pages held before and let go of
  std::vector<bool> loadedBefore_;  // by page
  uint64_t loads_ = 0;            // pages read in (or elsewhere, for want of a buffer) so far
  uint64_t fence_ = 0;            // loads_ at fence(), 0 when lifted
  bool spent_ = false;            // no buffer could be taken since the fence
  size_t hand_ = 0;               // where the search for a buffer to take goes on
  // Runs of pages read in order, followed at once (a table's rows and
  // their long values are two): the page each expects next and its length.
  struct Run {
    uint32_t next = kNoPage;
    uint32_t length = 0;
  };
  static constexpr size_t kRuns = 4;
  Run runs_[kRuns];
  size_t oldestRun_ = 0;
  std::vector<uint32_t> slotOf_;  // by page: its buffer's number + 1, 0 when not held
  // By buffer:
  std::vector<uint32_t> page_;     // the page it holds, kNoPage when none
  std::vector<uint32_t> fresh_;    // the generation its bytes are of, 0 when forgotten
  std::vector<uint64_t> lastUse_;  // loads_ when it was last handed out
  std::vector<uint32_t> pins_;
};

// Reads page n of `fd` into `out` (4096 bytes); raises jet::Error naming
// `path` and the page when it cannot (an I/O error, a file cut short).
void readPage(int fd, const std::string& path, uint32_t n, uint8_t* out);

}  // namespace jet
