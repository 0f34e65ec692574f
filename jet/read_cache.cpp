#include "read_cache.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "by_page.h"
#include "error.h"
#include "pager.h"

namespace jet {

void readPage(int fd, const std::string& path, uint32_t n, uint8_t* out) {
  const off_t at = static_cast<off_t>(n) * static_cast<off_t>(kPageSize);
  size_t got = 0;
  while (got < kPageSize) {
    ssize_t r = ::pread(fd, out + got, kPageSize - got, at + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) failPage(path, n, std::string("cannot be read: ") + std::strerror(errno));
    if (r == 0) failPage(path, n, "cannot be read: the file ends before it");
    got += static_cast<size_t>(r);
  }
}

uint32_t ReadCache::freeBuffer() {
  if (page_.size() < budget_) {  // a buffer of the arena not used yet
    page_.push_back(kNoPage);
    fresh_.push_back(0);
    lastUse_.push_back(loads_);  // not taken again for this run
    pins_.push_back(0);
    return static_cast<uint32_t>(page_.size() - 1);
  }
  if (page_.empty() || spent_) return kNoPage;
  // A clock over the buffers; a bounded search, so that a statement whose
  // pages are all in use reads through the mapping rather than crawl. Behind
  // a fence one whole turn: buffers it holds stay held until it is lifted,
  // so once none is left the rest of the transaction reads the mapping.
  const uint64_t distance = page_.size() / 2;
  const size_t probeLimit = fence_ ? page_.size() : 256;
  for (size_t probes = 0; probes < probeLimit; ++probes) {
    const size_t b = hand_;
    hand_ = (hand_ + 1) % page_.size();
    if (pins_[b] == 0 && lastUse_[b] + distance <= loads_ && (fence_ == 0 || lastUse_[b] < fence_)) {
      if (page_[b] != kNoPage) slotOf_[page_[b]] = 0;
      page_[b] = kNoPage;
      fresh_[b] = 0;
      lastUse_[b] = loads_;  // not taken twice for one run
      return static_cast<uint32_t>(b);
    }
  }
  spent_ = fence_ != 0;
  return kNoPage;
}

const uint8_t* ReadCache::get(int fd, const std::string& path, uint32_t n, uint32_t filePages) {
  if (const uint32_t b = slot(n)) {
    uint8_t* p = buffers_.at(b - 1);
    if (fresh_[b - 1] != generation_) {
      fresh_[b - 1] = 0;  // stays forgotten should the read fail
      readPage(fd, path, n, p);
      fresh_[b - 1] = generation_;
    }
    lastUse_[b - 1] = loads_;
    return p;
  }
  Run* run = std::find_if(runs_, runs_ + kRuns, [n](const Run& r) { return r.next == n; });
  if (run == runs_ + kRuns) {
    run = &runs_[oldestRun_];
    oldestRun_ = (oldestRun_ + 1) % kRuns;
    *run = Run{n, 0};
  }
  // Pages n, n+1, ... not held, each with a buffer of its own.
  // (a quarter of the budget at most: a small one is not spent on one run)
  uint32_t want = run->length >= 2 ? std::min<uint32_t>({kReadAhead, static_cast<uint32_t>(budget_ / 4), filePages - n}) : 1;
  want = std::max<uint32_t>(want, 1);
  uint32_t taken[kReadAhead];
  iovec pieces[kReadAhead];
  uint32_t count = 0;
  while (count < want && (count == 0 || !slot(n + count))) {
    const uint32_t b = freeBuffer();
    if (b == kNoPage) break;
    taken[count] = b;
    pieces[count] = iovec{buffers_.at(b), kPageSize};
    ++count;
  }
  if (count == 0) {
    // Read elsewhere, but a page read all the same: the clock goes on, or
    // buffers all handed out lately would stay so for good.
    ++loads_;
    return nullptr;
  }
  // One call for the run; what it leaves (a signal, the file's end) page n
  // reads alone, and pages after it stay unread.
  const off_t at = static_cast<off_t>(n) * static_cast<off_t>(kPageSize);
  ssize_t r = count > 1 ? ::preadv(fd, pieces, static_cast<int>(count), at) : -1;
  uint32_t whole = r > 0 ? static_cast<uint32_t>(static_cast<size_t>(r) / kPageSize) : 0;
  if (whole == 0) {
    readPage(fd, path, n, buffers_.at(taken[0]));  // raises with the buffers left free
    whole = 1;
  }
  reachPage(slotOf_, n + whole - 1);
  reachPage(loadedBefore_, n + whole - 1, false);
  for (uint32_t i = 0; i < whole; ++i) {
    if (loadedBefore_[n + i]) ++reloads_;
    loadedBefore_[n + i] = true;
    const uint32_t b = taken[i];
    slotOf_[n + i] = b + 1;
    page_[b] = n + i;
    fresh_[b] = generation_;
    lastUse_[b] = ++loads_;
  }
  run->next = n + whole;
  run->length += whole;
  // Weighed once per budget of pages read in: a quarter coming back means
  // the pages wanted again do not fit.
  periodLoads_ += whole;
  if (periodLoads_ >= budget_) {
    if (reloads_ * 4 > periodLoads_) budget_ = std::min(budget_ * 2, buffers_.capacity());
    periodLoads_ = reloads_ = 0;
  }
  return buffers_.at(taken[0]);
}

}  // namespace jet
