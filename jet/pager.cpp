#include "pager.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <system_error>

#include "by_page.h"
#include "bytes.h"
#include "error.h"
#include "partial_file.h"

namespace jet {

namespace {

// Address space reserved for the mapping: the largest Jet 4 file (2 GB)
// and some room, so that growing the file never moves the mapping.
constexpr size_t kReserve = (size_t{1} << 31) + (size_t{1} << 24);
constexpr char kJournalMagic[8] = {'J', 'E', 'T', 'J', 'R', 'N', 'L', '2'};
// Journals written in place, before they were written under another name first.
constexpr char kFirstJournalMagic[8] = {'J', 'E', 'T', 'J', 'R', 'N', 'L', '1'};
constexpr size_t kJournalHeader = 20;
constexpr size_t kJournalRecord = 4 + kPageSize;
constexpr size_t kJournalTrailer = 12;
constexpr uint32_t kNeverRead = ~uint32_t{0};
// Pages a transaction touches between releases: 24 MB (16 MB made the
// 1.9 GB archive's import 3-5 % slower, faulting pages back; the import's
// peak is 119 MB with it, 111 MB with 16 MB).
constexpr size_t kChangeWindow = 6144;
constexpr uint32_t kFaultAround = 16;    // pages a read fault maps (the kernel's 64 KB)
constexpr size_t kWrittenScratchWindow = 1024;  // scratch pages a commit maps back between releases
constexpr uint64_t kTailGrowth = uint64_t{16} << 20;  // the file's tail is allocated 16 MB at a time
constexpr uint32_t kTailPopulatePages = 256;          // and mapped in 1 MB at a time
constexpr uint32_t kTailWritebackLag = 2048;          // and written back 8 MB behind where it grows
constexpr size_t kSumStretch = 1024;  // journal records summed on a second core at a time (4 MB)

struct FaultState {
  uint64_t failAt = 0;  // 0: off
  PagerFault::Action action = PagerFault::Action::Throw;
  uint64_t writes = 0;
  std::optional<PagerFault::Sync> failSync;
};
size_t& heapPagesSetting() {
  static size_t pages = PagerMemory::kDefaultHeapPages;
  return pages;
}
size_t& readPagesSetting() {
  static size_t pages = PagerMemory::kDefaultReadPages;
  return pages;
}
uint64_t& largestFileSetting() {
  static uint64_t bytes = PagerLimits::kLargestJetFile;
  return bytes;
}

FaultState& fault() {
  static FaultState f;
  return f;
}

uint64_t fnv1a(const uint8_t* p, size_t n, uint64_t h = 1469598103934665603ull) {
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

std::string errnoText() { return std::strerror(errno); }

// fsync, or the failure the fault switch asks for.
int syncFile(int fd, PagerFault::Sync which) {
  FaultState& f = fault();
  if (f.failSync == which) {
    f.failSync.reset();
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

// A journal read whole: the original file length and, for each changed
// page, its number and its bytes before the change.
//
// A journal of ours is written under another name and takes the journal's
// name only once it is whole and synced (writeJournal), so one under the
// name that fails its check was damaged after it was made: the file may be
// half-written, and the journal is kept for whoever recovers the file. A
// journal of the first format ("JETJRNL1") was written in place, so one of
// those cut short was never finished and the file never touched; an empty
// one is a commit that could not delete its journal.
struct JournalImage {
  enum class State { Whole, Unfinished, Damaged };
  std::vector<uint8_t> bytes;
  State state = State::Unfinished;
  std::string damage;  // what is wrong with a damaged one
  uint64_t originalSize = 0;
  uint32_t count = 0;
  bool complete() const { return state == State::Whole; }
  uint32_t pageOf(uint32_t i) const { return le32(record(i)); }
  const uint8_t* pageBytes(uint32_t i) const { return record(i) + 4; }
  const uint8_t* record(uint32_t i) const {
    return bytes.data() + kJournalHeader + static_cast<size_t>(i) * kJournalRecord;
  }
};

// Why a journal under the journal's name cannot be used; empty when it can.
std::string journalFault(const std::vector<uint8_t>& b, size_t got, JournalImage& out) {
  if (got != b.size()) return "it could not be read whole";
  if (b.size() < kJournalHeader + kJournalTrailer) return "it is only " + std::to_string(b.size()) + " bytes long";
  if (std::memcmp(b.data(), kJournalMagic, 8) != 0 && std::memcmp(b.data(), kFirstJournalMagic, 8) != 0)
    return "it does not start as a rollback journal does";
  out.originalSize = le64(b.data() + 8);
  out.count = le32(b.data() + 16);
  const uint64_t expected = kJournalHeader + uint64_t{out.count} * kJournalRecord + kJournalTrailer;
  if (b.size() != expected)
    return "it is " + std::to_string(b.size()) + " bytes long where its header says " + std::to_string(expected);
  if (std::memcmp(b.data() + expected - 4, "END!", 4) != 0 ||
      fnv1a(b.data(), expected - kJournalTrailer) != le64(b.data() + expected - kJournalTrailer))
    return "its check sum does not match its contents";
  // Pages and lengths no Jet file can have: not a journal of ours to trust.
  if (out.originalSize > kReserve) return "it names a file length no database can have";
  for (uint32_t i = 0; i < out.count; ++i)
    if (static_cast<uint64_t>(out.pageOf(i)) * kPageSize >= out.originalSize)
      return "it holds a page past the file length it names";
  return {};
}

// Reads the journal at `path`; nullopt when there is none.
std::optional<JournalImage> readJournal(const std::string& path) {
  int j = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (j < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw Error(path + ": cannot read the rollback journal: " + errnoText());
  }
  JournalImage out;
  struct stat st {};
  if (::fstat(j, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(j);
    throw Error(path + ": the rollback journal is not a regular file");
  }
  // Longer than a journal of every page of the largest file: not read.
  if (static_cast<uint64_t>(st.st_size) > kJournalHeader + (kReserve / kPageSize) * kJournalRecord + kJournalTrailer) {
    ::close(j);
    out.state = JournalImage::State::Damaged;
    out.damage = "it is " + std::to_string(st.st_size) + " bytes long, longer than any journal";
    return out;
  }
  out.bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out.bytes.size()) {
    ssize_t r = ::pread(j, out.bytes.data() + got, out.bytes.size() - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(j);
  const std::vector<uint8_t>& b = out.bytes;
  out.damage = journalFault(b, got, out);
  if (out.damage.empty())
    out.state = JournalImage::State::Whole;
  else if (b.empty() || (got == b.size() && b.size() >= 8 && std::memcmp(b.data(), kFirstJournalMagic, 8) == 0))
    out.state = JournalImage::State::Unfinished;
  else
    out.state = JournalImage::State::Damaged;
  return out;
}

}  // namespace

// Every write to the file and its journal: writes at consecutive offsets
// go out in one call (a commit of many pages made one system call per page).
class GatheredWriter {
 public:
  GatheredWriter(int fd, std::string what) : fd_(fd), what_(std::move(what)) {}
  void add(const uint8_t* p, size_t n, uint64_t offset) {
    if (!pieces_.empty() && (offset != end_ || pieces_.size() == kMaxPieces)) flush();
    if (pieces_.empty()) start_ = end_ = offset;
    pieces_.push_back(iovec{const_cast<uint8_t*>(p), n});
    end_ += n;
  }
  void flush() {
    size_t first = 0;
    uint64_t offset = start_;
    while (first < pieces_.size()) {
      ssize_t w = ::pwritev(fd_, pieces_.data() + first, static_cast<int>(pieces_.size() - first), static_cast<off_t>(offset));
      if (w < 0) {
        if (errno == EINTR) continue;
        throw Error(what_ + ": " + errnoText());
      }
      if (w == 0) throw Error(what_ + ": nothing more could be written");
      offset += static_cast<uint64_t>(w);
      // Skip what was written; a piece written in part goes on from there.
      for (size_t done = static_cast<size_t>(w); done > 0;) {
        iovec& v = pieces_[first];
        size_t step = std::min(done, v.iov_len);
        v.iov_base = static_cast<uint8_t*>(v.iov_base) + step;
        v.iov_len -= step;
        done -= step;
        if (v.iov_len == 0) ++first;
      }
    }
    pieces_.clear();
  }

 private:
  static constexpr size_t kMaxPieces = 1024;  // IOV_MAX
  int fd_;
  std::string what_;  // the file, for messages
  std::vector<iovec> pieces_;
  uint64_t start_ = 0, end_ = 0;
};

std::string journalPathFor(const std::string& path) {
  // A file held open elsewhere, reached through its handle: the name this
  // would resolve to may be another file's, with another file's journal.
  if (path.rfind("/proc/self/fd/", 0) == 0 || path.rfind("/dev/fd/", 0) == 0) return {};
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(path, ec);
  return (ec ? path : real.string()) + "-journal";
}

void PagerFault::arm(uint64_t failAtWrite, Action action) {
  fault() = FaultState{failAtWrite, action, 0, std::nullopt};
}
void PagerFault::armSync(Sync which) {
  fault() = FaultState{};
  fault().failSync = which;
}
void PagerFault::disarm() { fault() = FaultState{}; }
uint64_t PagerFault::writesCounted() { return fault().writes; }

void PagerLimits::setLargestFile(uint64_t bytes) { largestFileSetting() = std::min(bytes, PagerLimits::kLargestJetFile); }
uint64_t PagerLimits::largestFile() { return largestFileSetting(); }

void PagerMemory::setHeapPages(size_t pages) { heapPagesSetting() = pages; }
size_t PagerMemory::heapPages() { return heapPagesSetting(); }
void PagerMemory::setReadPages(size_t pages) { readPagesSetting() = pages; }
size_t PagerMemory::readPages() { return readPagesSetting(); }

// Every so many distinct pages read, copied or written, lets go of the
// resident pages of the mappings, so that neither a scan nor a change as
// large as the file holds much of it. A statement that reads less than the
// window (a topic's replies) keeps all it read.
void Pager::touchPage(size_t pages) const {
  // A change lets go every 24 MB: its own pages and copies count as well,
  // and an import's memory must stay small.
  pagesTouched_ += pages;
  if (pagesTouched_ < (inTransaction_ ? kChangeWindow : releaseEvery_)) return;
  pagesTouched_ = 0;
  // Many of the pages were read before and let go of: the reads keep coming
  // back over more than the window (rows visited in an index's order, spread
  // wide; the same statement run again). Faulting them back would cost more
  // than the memory, so the window grows fourfold (and keeps what it holds),
  // up to the whole file. A single pass over a table reads each page once
  // and keeps the window.
  const bool comingBack = !inTransaction_ && rereads_ * 4 > releaseEvery_;
  rereads_ = 0;
  if (comingBack) {
    releaseEvery_ *= 4;
    return;
  }
  releaseResident();
  buffers_.releaseResident();
  ++releases_;
}

// A page read counts once between releases: reading it again costs no
// memory, and counting every read made releases (and the faults after
// them) a third of a bulk insert's time. A read of the mapping counts as
// the 16 pages around it: a fault maps the neighbours that are in the page
// cache as well, so rows read here and there hold sixteen times their pages.
void Pager::touchRead(uint32_t n) const {
  const uint32_t at = n & ~(kFaultAround - 1);
  reachPage(readIn_, at, kNeverRead);
  const uint32_t last = readIn_[at];
  if (last == releases_) return;
  if (last != kNeverRead) rereads_ += kFaultAround;  // let go of before: faulted back
  readIn_[at] = releases_;
  touchPage(kFaultAround);
}

void Pager::touchChanged(uint32_t n, const uint8_t* p) const {
  if (inTail(p))
    touchRead(n);  // a page of the file's own mapping
  else
    touchPage(buffers_.faultWeight(p));
}

void Pager::beforePageWrite(GatheredWriter& pending) {
  touchPage();
  FaultState& f = fault();
  if (f.failAt == 0) return;
  if (++f.writes == f.failAt) {
    pending.flush();  // the writes before this one happened
    if (f.action == PagerFault::Action::ExitProcess) ::_exit(77);
    if (f.action == PagerFault::Action::Stop) {
      ::raise(SIGSTOP);
      return;
    }
    throw Error(path_ + ": simulated failure at page write " + std::to_string(f.writes));
  }
}

Pager::Pager(const std::string& path, bool readOnly)
    : path_(path),
      readOnlyWanted_(readOnly),
      journalPath_(journalPathFor(path)),
      buffers_(std::filesystem::path(path).parent_path().string(), PagerMemory::heapPages()),
      readCache_(PagerMemory::readPages(), PagerMemory::readPages() * PagerMemory::kReadGrowth) {
  fd_ = readOnly ? -1 : ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  writable_ = fd_ >= 0;
  if (fd_ < 0 && (readOnly || errno == EACCES || errno == EROFS || errno == EPERM))
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) failFile(path, "cannot open: " + errnoText());
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    failFile(path, "is not a regular file");
  }
  locks_.emplace(fd_, path_);
  mapped_ = kReserve;
  void* m = ::mmap(nullptr, mapped_, PROT_READ, MAP_SHARED, fd_, 0);
  if (m == MAP_FAILED) {
    int e = errno;
    ::close(fd_);
    failFile(path, std::string("cannot map the file: ") + std::strerror(e));
  }
  data_ = static_cast<const uint8_t*>(m);
  try {
    ReadScope scope(*this);  // takes in the file, putting back what a crash left
    // A journal a crash cut short under its first name: the file was never
    // touched. Only a writer holding RESERVED writes one.
    if (writable_ && !journalPath_.empty() && locks_->tryReserved()) {
      ::unlink(journalPartPath().c_str());
      locks_->unlockReserved();
    }
  } catch (...) {
    ::munmap(const_cast<uint8_t*>(data_), mapped_);
    ::close(fd_);
    throw;
  }
}

Pager::~Pager() {
  tailAhead_.wait();
  if (tailActive_) dropTail();  // a transaction left open: its new pages go
  if (tail_) ::munmap(tail_, kReserve);
  if (data_) ::munmap(const_cast<uint8_t*>(data_), mapped_);
  if (fd_ >= 0) ::close(fd_);
}

uint8_t* ChangedPages::add(uint32_t n, uint8_t* buffer) {
  reachPage(byPage_, n);
  if (!byPage_[n]) {
    ++count_;
    listed_.push_back(n);
  }
  byPage_[n] = buffer;
  return buffer;
}

void ChangedPages::remove(uint32_t n) {
  if (n >= byPage_.size() || !byPage_[n]) return;
  --count_;
  byPage_[n] = nullptr;
}

std::vector<uint32_t> ChangedPages::pages() const {
  std::vector<uint32_t> out;
  out.reserve(count_);
  for (uint32_t n : listed_)
    if (byPage_[n]) out.push_back(n);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void ChangedPages::clear() {
  for (uint32_t n : listed_) byPage_[n] = nullptr;
  listed_.clear();
  count_ = 0;
}

void Pager::releaseResident() const {
  ::madvise(const_cast<uint8_t*>(data_), static_cast<size_t>(filePages_) * kPageSize, MADV_DONTNEED);
  releaseTail();
}

void Pager::releaseTail() const {
  const size_t from = static_cast<size_t>(filePages_) * kPageSize;
  if (tailActive_ && tailAllocated_ > from) ::madvise(tail_ + from, tailAllocated_ - from, MADV_DONTNEED);
}

const uint8_t* Pager::page(uint32_t n) const {
  if (n >= pageCount_)
    failPage(path_, n, "lies beyond the end of the file (" + std::to_string(pageCount_) + " pages)");
  if (!changed_.empty())
    if (const uint8_t* p = changed_.find(n)) {
      touchChanged(n, p);
      return p;
    }
  // (behind the transaction's fence: no buffer is taken from under a
  // pointer it holds)
  if (n < filePages_)
    if (const uint8_t* p = readCache_.get(fd_, path_, n, filePages_)) return p;
  touchRead(n);
  return data_ + static_cast<size_t>(n) * kPageSize;
}

// ---- Taking in other connections' commits ----------------------------------

Pager::Stamp Pager::currentStamp() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) failFile(path_, "cannot read the file's state: " + errnoText());
  return Stamp{static_cast<int64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
               st.st_ctim.tv_nsec};
}

void Pager::adoptFileLength(uint64_t size) {
  if (size < kPageSize)
    failFile(path_, "is " + std::to_string(size) + " bytes long, too short to be a Jet database (one page is 4096 bytes)");
  if (size > kReserve) failFile(path_, "is larger than any Jet 4 database can be");
  fileSize_ = size;
  filePages_ = pageCount_ = static_cast<uint32_t>(size / kPageSize);
}

void Pager::beginRead() {
  if (readDepth_++ > 0) return;
  try {
    locks_->lockShared();
    if (!inTransaction_) takeInReplacement();
    refresh();
  } catch (...) {
    locks_->unlockShared();
    --readDepth_;
    throw;
  }
}

void Pager::endRead() {
  if (readDepth_ == 0 || --readDepth_ > 0) return;
  locks_->unlockShared();
}

// Looks at the file as it is now. REQUIRES: SHARED or RESERVED held.
void Pager::refresh() {
  bool journalChanged = false;
  Stamp now;
  {
    // A writer grows the file past its committed length only after its
    // journal is there, and removes that journal only after cutting the
    // file back: the two looks must see one moment.
    locks_->lockLength(false);
    try {
      journalChanged = takeInJournal();
      now = currentStamp();
    } catch (...) {
      locks_->unlockLength();
      throw;
    }
    locks_->unlockLength();
  }
  if (now == stamp_ && !journalChanged && !replacementUnseen_) return;
  // Writing new pages through the mapping moves the file's times: while
  // they are there, only its length tells another program's change.
  if (tailActive_ && now.size == static_cast<int64_t>(tailAllocated_)) return;
  readCache_.forgetAll();
  if (inTransaction_)
    failFile(path_, "was changed by another program in the middle of this change; nothing of it was written");
  const bool first = stamp_.size < 0 && !replacementUnseen_;
  replacementUnseen_ = false;
  stamp_ = now;
  if (aroundJournal_) {
    // The journal's pages stand in for the file's, as long as it was then.
    adoptFileLength(std::min<uint64_t>(journalSize_, static_cast<uint64_t>(now.size)));
  } else {
    adoptFileLength(static_cast<uint64_t>(now.size));
  }
  ++generation_;
  ++epoch_;
  ++writes_;
  if (!first && changeHook_) changeHook_();
}

bool Pager::replacedOnDisk() const {
  struct stat named {}, open {};
  if (::stat(path_.c_str(), &named) != 0 || ::fstat(fd_, &open) != 0) return false;  // gone: what is open stays
  return named.st_ino != open.st_ino || named.st_dev != open.st_dev;
}

// Opens the file that now has the name, in the old one's place. Called
// holding SHARED or RESERVED of the old file (so a compaction's rename is
// over), before any look at the journal beside the name, which belongs to
// the new file. REQUIRES: no transaction.
void Pager::takeInReplacement() {
  for (int round = 0; replacedOnDisk(); ++round) {
    if (round == 8) failFile(path_, "keeps being replaced by other files");
    int fd = readOnlyWanted_ ? -1 : ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    const bool writable = fd >= 0;
    if (fd < 0) fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) failFile(path_, "was replaced by another file, which cannot be opened: " + errnoText());
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      failFile(path_, "was replaced by something that is not a regular file");
    }
    // Mapped, then moved over the old mapping: the reserved addresses stay
    // the file's (a pointer handed out earlier reads the new file; no cache
    // keeps one, all are dropped below).
    void* m = ::mmap(nullptr, mapped_, PROT_READ, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED ||
        ::mremap(m, mapped_, mapped_, MREMAP_MAYMOVE | MREMAP_FIXED, const_cast<uint8_t*>(data_)) == MAP_FAILED) {
      const std::string cause = errnoText();
      if (m != MAP_FAILED) ::munmap(m, mapped_);
      ::close(fd);
      failFile(path_, "was replaced by another file, which cannot be mapped: " + cause);
    }
    // A past transaction's tail maps the old file too: let go of it (its
    // pages read as zeros), so that the old file's space is given back.
    if (tail_) ::mmap(tail_, kReserve, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    const bool shared = locks_->sharedHeld(), reserved = locks_->reservedHeld();
    locks_->unlockShared();
    locks_->unlockReserved();
    ::close(fd_);
    fd_ = fd;
    writable_ = writable;
    locks_.emplace(fd_, path_);
    journalPath_ = journalPathFor(path_);
    readCache_.forgetAll();
    changed_.clear();
    buffers_.reset();
    aroundJournal_ = false;
    journalRead_ = JournalId{};
    readIn_.clear();
    stamp_ = Stamp{};
    ++replacements_;
    replacementUnseen_ = true;
    // Writers first: nobody waits for RESERVED holding SHARED.
    if (reserved) locks_->lockReserved();
    if (shared) locks_->lockShared();
  }
}

void Pager::replaceWhileExclusive(const std::function<void()>& put) {
  if (!inTransaction_ || !changed_.empty() || tailActive_ || readDepth_ > 0)
    failFile(path_, "can only be replaced from a transaction that changed nothing, outside a statement");
  locks_->lockExclusive();
  try {
    put();
  } catch (...) {
    locks_->unlockExclusive(false);
    throw;
  }
  locks_->unlockExclusive(false);
}

// A journal beside the file: rolled back for good when it is a crash's
// and this connection may write, else read around while it is there.
// True when what stands in for the file's pages changed.
bool Pager::takeInJournal() {
  if (tailActive_ || journalPath_.empty()) return false;  // this transaction's own, or none to look for
  struct stat js {};
  if (::lstat(journalPath().c_str(), &js) != 0) {
    journalDamage_.clear();
    if (!aroundJournal_) return false;
    aroundJournal_ = false;
    changed_.clear();
    buffers_.reset();
    return true;
  }
  JournalId id{static_cast<uint64_t>(js.st_ino), static_cast<int64_t>(js.st_size), js.st_mtim.tv_sec,
               js.st_mtim.tv_nsec};
  if (!journalDamage_.empty() && id == journalRead_) return false;  // read as it is, as before
  journalDamage_.clear();
  if (writable_ && rollBackHotJournal()) return true;
  if (!journalDamage_.empty()) {
    journalRead_ = id;
    if (!aroundJournal_) return false;
    aroundJournal_ = false;
    changed_.clear();
    buffers_.reset();
    return true;
  }
  if (aroundJournal_ && id == journalRead_) return false;
  return readAroundJournal(id);
}

std::string Pager::journalDamageMessage() const {
  return journalDamage_ + "; the file may be half-written; keep both files and run jet recover";
}

// The journal lies beside the name the file was opened by: through a
// second name (a hard link), a crash's journal would not be found, and the
// next writer through the first name would put it back over later commits.
void Pager::refuseSecondNames() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) failFile(path_, "cannot read the file's state: " + errnoText());
  if (st.st_nlink > 1)
    failFile(path_, "has " + std::to_string(st.st_nlink) +
                        " names (hard links): a crash's rollback journal would lie beside one of them only, so it "
                        "is not changed; make it a file of its own (copy it, and move the copy over it)");
}

// A damaged journal is kept and the file read as it is: what the journal
// would put back is not known, so no change may be built on the file.
void Pager::noteDamagedJournal(const std::string& damage) {
  journalDamage_ = "the rollback journal " + journalPath() + " is damaged (" + damage + ")";
}

// Holding SHARED, no page of the file is being written: a complete journal
// holds the committed bytes of its pages, whether its writer is alive and
// about to commit (then they equal the file's) or died mid-commit (then the
// file is torn and they are what it held). An incomplete one was never used.
bool Pager::readAroundJournal(const JournalId& id) {
  bool was = aroundJournal_;
  if (aroundJournal_) {
    changed_.clear();
    buffers_.reset();
    aroundJournal_ = false;
  }
  std::optional<JournalImage> j = readJournal(journalPath());
  journalRead_ = id;
  journalDamage_.clear();
  if (j && j->state == JournalImage::State::Damaged) noteDamagedJournal(j->damage);
  if (!j || !j->complete()) return was;
  for (uint32_t i = 0; i < j->count; ++i) {
    uint8_t* buf = buffers_.get();
    std::memcpy(buf, j->pageBytes(i), kPageSize);
    changed_.add(j->pageOf(i), buf);
  }
  journalSize_ = j->originalSize;
  aroundJournal_ = true;
  return true;
}

// A journal that no writer holds RESERVED for is a crash's: put its pages
// back. True when it was rolled back (or found gone meanwhile); false when
// it is a live writer's, readers keep us from it, or it is damaged.
bool Pager::rollBackHotJournal() {
  const bool hadReserved = locks_->reservedHeld();
  if (!hadReserved && !locks_->tryReserved()) return false;  // a live writer's, or being rolled back
  bool done = false;
  try {
    locks_->lockExclusive();
    try {
      done = restoreFromJournal();
    } catch (...) {
      locks_->unlockExclusive(locks_->sharedHeld());
      throw;
    }
    locks_->unlockExclusive(locks_->sharedHeld());
  } catch (const Error&) {
    // Readers keep us from it: read around the journal this time.
    if (!hadReserved) locks_->unlockReserved();
    if (hadReserved) throw;
    return false;
  } catch (...) {
    if (!hadReserved) locks_->unlockReserved();
    throw;
  }
  if (!hadReserved) locks_->unlockReserved();
  if (!journalDamage_.empty()) return false;
  if (done && aroundJournal_) {
    aroundJournal_ = false;
    changed_.clear();
    buffers_.reset();
  }
  return true;
}

// RESERVED, never waited for while holding SHARED: the writer that holds
// RESERVED may be waiting for this reader to leave.
void Pager::acquireReserved() {
  if (locks_->tryReserved()) return;
  if (!locks_->sharedHeld()) {
    locks_->lockReserved();
    return;
  }
  locks_->unlockShared();
  try {
    locks_->lockReserved();
  } catch (...) {
    locks_->lockShared();
    throw;
  }
  locks_->lockShared();
}

void Pager::begin() {
  if (!writable_) failFile(path_, "cannot be changed: it is open read-only");
  if (journalPath_.empty()) failFile(path_, "cannot be changed: it is open through a handle, with no name for a journal");
  if (inTransaction_) return;
  acquireReserved();
  try {
    takeInReplacement();
    refresh();
    if (!journalDamage_.empty()) failFile(path_, journalDamageMessage());
    refuseSecondNames();
  } catch (...) {
    locks_->unlockReserved();
    throw;
  }
  buffers_.reset();
  pagesTouched_ = 0;
  readIn_.clear();
  releases_ = 0;
  readCache_.fence();
  inTransaction_ = true;
}

uint8_t* Pager::change(uint32_t n) {
  if (!inTransaction_) failFile(path_, "page " + std::to_string(n) + " changed outside a transaction");
  if (n >= pageCount_) failPage(path_, n, "lies beyond the end of the file");
  ++writes_;
  uint8_t* existing = changed_.find(n);
  if (!savepoints_.empty()) {
    Undo& top = savepoints_.back();
    if (n < top.pageCount && !top.before.count(n)) {
      uint8_t* copy = nullptr;
      if (existing) {
        copy = newBuffer();
        std::memcpy(copy, existing, kPageSize);
      }
      top.before.emplace(n, copy);
    }
  }
  if (existing) {
    touchChanged(n, existing);  // changed again: mapped back, so it counts towards the window
    return existing;
  }
  uint8_t* buf = newBuffer();
  const uint8_t* held = readCache_.peek(n);
  std::memcpy(buf, held ? held : data_ + static_cast<size_t>(n) * kPageSize, kPageSize);
  ++generation_;
  return changed_.add(n, buf);
}

uint8_t* Pager::reuse(uint32_t n) {
  uint8_t* p = change(n);
  std::memset(p, 0, kPageSize);
  ++generation_;
  return p;
}

uint8_t* Pager::newBuffer() {
  touchPage();
  return buffers_.get();
}

uint32_t Pager::append() {
  if (!inTransaction_) failFile(path_, "page appended outside a transaction");
  if (const uint64_t largest = PagerLimits::largestFile(); (uint64_t{pageCount_} + 1) * kPageSize > largest)
    failFile(path_, "the change would make the file larger than " +
                        (largest == PagerLimits::kLargestJetFile ? std::string("2 GB")
                                                                 : std::to_string(largest) + " bytes") +
                        ", " + PagerLimits::kLargestFileReason + "; nothing of it was written");
  const uint32_t n = pageCount_;
  uint8_t* buf = buffers_.heapSpent() ? tailPage(n) : newBuffer();
  ++pageCount_;
  ++writes_;
  std::memset(buf, 0, kPageSize);
  changed_.add(n, buf);
  ++generation_;
  return n;
}

// ---- New pages in the file's tail ------------------------------------------

uint8_t* Pager::tailPage(uint32_t n) {
  if (!tailActive_) startTail();
  growTail(n);
  if (n >= tailMapped_) {
    // Mapped in a stretch at a time, the next stretch on another core
    // while this one fills: mapping fresh pages in was a twentieth of a
    // bulk insert's time.
    tailAhead_.wait();
    const uint32_t allocated = static_cast<uint32_t>(tailAllocated_ / kPageSize);
    if (n >= tailMapped_) {  // not mapped ahead: the first stretch, or no thread was to be had
      const uint32_t end = std::min<uint32_t>(n + kTailPopulatePages, allocated);
      mapIn(tail_ + static_cast<size_t>(n) * kPageSize, static_cast<size_t>(end - n) * kPageSize);
      tailMapped_ = end;
    }
    const uint32_t ahead = std::min<uint32_t>(tailMapped_ + kTailPopulatePages, allocated);
    if (ahead > tailMapped_ && tailAhead_.start(tail_ + static_cast<size_t>(tailMapped_) * kPageSize,
                                                static_cast<size_t>(ahead - tailMapped_) * kPageSize))
      tailMapped_ = ahead;
    // The disk starts on the tail a stretch behind where it grows: rows and
    // long values fill pages in turn, so those are mostly done with, and
    // the commit's sync then finds most of the tail written (it waited a
    // sixth of a bulk insert's time for it). A page changed again is
    // written again, no more.
    if (n > tailWrittenBack_ + 2 * kTailWritebackLag) {
      const uint32_t upTo = n - kTailWritebackLag;
      ::sync_file_range(fd_, static_cast<off_t>(tailWrittenBack_) * kPageSize,
                        static_cast<off_t>(upTo - tailWrittenBack_) * kPageSize, SYNC_FILE_RANGE_WRITE);
      tailWrittenBack_ = upTo;
    }
  }
  touchRead(n);
  return tail_ + static_cast<size_t>(n) * kPageSize;
}

// Before the file grows: a journal that names its committed length.
void Pager::startTail() {
  writeJournal(0);
  const size_t from = static_cast<size_t>(filePages_) * kPageSize;
  // Address space for the whole file, writable only past its committed
  // length (mapped again over a tail given up before).
  if (!tail_) {
    void* r = ::mmap(nullptr, kReserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (r != MAP_FAILED) tail_ = static_cast<uint8_t*>(r);
  }
  if (!tail_ || ::mmap(tail_ + from, kReserve - from, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd_,
                       static_cast<off_t>(from)) == MAP_FAILED) {
    const std::string cause = errnoText();
    ::unlink(journalPath().c_str());
    throw Error(path_ + ": cannot map the file for a large change: " + cause);
  }
  tailActive_ = true;
  tailAllocated_ = from;
  tailMapped_ = filePages_;
  tailWrittenBack_ = filePages_;
  tailGrowth_ = kTailGrowth;
}

// Blocks allocated before a page is handed out: writing through the
// mapping can then not fail for lack of space (the kernel would report
// that as a fault).
void Pager::growTail(uint32_t n) {
  const uint64_t need = (uint64_t{n} + 1) * kPageSize;
  if (need <= tailAllocated_) return;
  uint64_t want = std::min(std::max(need, tailAllocated_ + tailGrowth_), PagerLimits::largestFile());
  locks_->lockLength(true);
  int e = ::posix_fallocate(fd_, static_cast<off_t>(tailAllocated_), static_cast<off_t>(want - tailAllocated_));
  if (e != 0 && want > need) {
    // A file system may keep part of a request it could not meet whole:
    // cut that back, and from now on take only what each page needs.
    tailGrowth_ = kPageSize;
    want = need;
    if (::ftruncate(fd_, static_cast<off_t>(tailAllocated_)) == 0)
      e = ::posix_fallocate(fd_, static_cast<off_t>(tailAllocated_), static_cast<off_t>(want - tailAllocated_));
  }
  locks_->unlockLength();
  stamp_ = currentStamp();  // the file's length and times are this transaction's own
  if (e != 0) throw Error(path_ + ": no room for the change: " + std::strerror(e));
  tailAllocated_ = want;
}

void Pager::forgetTail() {
  tailAhead_.wait();
  const size_t from = static_cast<size_t>(filePages_) * kPageSize;
  if (tailAllocated_ > from)
    ::mmap(tail_ + from, tailAllocated_ - from, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  tailActive_ = false;
  tailAllocated_ = 0;
  tailMapped_ = 0;
}

void Pager::settleTail() {
  if (!tailActive_) return;
  tailAhead_.wait();
  releaseTail();
  // A pointer kept from the transaction must not change the file any more.
  const size_t from = static_cast<size_t>(filePages_) * kPageSize, to = static_cast<size_t>(pageCount_) * kPageSize;
  if (to > from) ::mprotect(tail_ + from, to - from, PROT_READ);
  tailActive_ = false;
  tailAllocated_ = 0;
  tailMapped_ = 0;
}

bool Pager::dropTail() {
  forgetTail();
  bool locked = true;
  try {
    locks_->lockLength(true);
  } catch (const Error&) {
    locked = false;  // cut back all the same: a reader at worst takes the longer length once
  }
  const bool cut = ::ftruncate(fd_, static_cast<off_t>(fileSize_)) == 0 && ::fsync(fd_) == 0;
  if (cut) {
    ::unlink(journalPath().c_str());
    ::unlink(journalPartPath().c_str());
  }
  if (locked) locks_->unlockLength();
  if (cut) syncFolderOf(path_);
  try {
    stamp_ = currentStamp();
  } catch (const Error&) {
  }
  return cut;
}

// ---- Commit ------------------------------------------------------------------

void Pager::writeJournal(uint32_t committedPages) {
  // A journal under the name would be the new file's, and put back into it.
  if (replacedOnDisk())
    failFile(path_, "was replaced by another file while this change was made; nothing of it was written");
  // Written under another name and renamed once whole and synced: a
  // journal under the journal's name is then always one that was whole
  // (see readJournal), and with pages in the tail, the journal naming the
  // committed length stays there until the full one replaces it.
  const std::string target = journalPartPath();
  // As private as the file: it holds the file's pages.
  struct stat file {};
  if (::fstat(fd_, &file) != 0) failFile(path_, "cannot read the file's state: " + errnoText());
  const mode_t mode = file.st_mode & 0666;
  // Made afresh: a part left by a crash is dead (its writer held RESERVED),
  // and a name linked there meanwhile is not written through.
  ::unlink(target.c_str());
  int j = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (j < 0) throw Error(target + ": cannot create the rollback journal: " + errnoText());
  try {
    // The umask could make it tighter than the file, so that another
    // account that writes the file could not read or remove it; the group
    // too (a member may set it), and the owner where this process may.
    if (::fchown(j, ::geteuid() == 0 ? file.st_uid : static_cast<uid_t>(-1), file.st_gid) != 0) {
      // Not a member of the file's group: the journal keeps ours.
    }
    if (::fchmod(j, mode) != 0) {
      // File systems whose modes come from the mount (FAT) may refuse any
      // change; what they gave must then be no more open than the file.
      const std::string cause = errnoText();
      struct stat given {};
      if (::fstat(j, &given) != 0 || (given.st_mode & 0777 & ~file.st_mode) != 0)
        throw Error(target + ": cannot set the rollback journal's permissions: " + cause);
    }
    std::vector<uint32_t> pages = changed_.pages();
    pages.erase(std::lower_bound(pages.begin(), pages.end(), committedPages), pages.end());
    uint8_t header[kJournalHeader];
    std::memcpy(header, kJournalMagic, 8);
    uint64_t size = fileSize_;
    for (int i = 0; i < 8; ++i) header[8 + i] = static_cast<uint8_t>(size >> (8 * i));
    uint32_t count = static_cast<uint32_t>(pages.size());
    for (int i = 0; i < 4; ++i) header[16 + i] = static_cast<uint8_t>(count >> (8 * i));
    GatheredWriter out(j, target);
    out.add(header, sizeof header, 0);
    uint64_t sum = fnv1a(header, sizeof header);
    uint64_t offset = kJournalHeader;
    // A record is the page number, then the page as the file has it.
    std::vector<uint8_t> numbers(pages.size() * 4);
    for (size_t k = 0; k < pages.size(); ++k)
      for (int i = 0; i < 4; ++i) numbers[4 * k + i] = static_cast<uint8_t>(pages[k] >> (8 * i));
    const auto original = [&](size_t k) { return data_ + static_cast<size_t>(pages[k]) * kPageSize; };
    const auto sumOf = [&](size_t from, size_t to, uint64_t h) {
      for (size_t k = from; k < to; ++k) h = fnv1a(original(k), kPageSize, fnv1a(numbers.data() + 4 * k, 4, h));
      return h;
    };
    // The sum goes a byte at a time (the journal's format fixes it), the
    // slowest part of a large journal: a stretch is summed on a second core
    // while it is written and the disk starts on it, the two kept in step
    // so that the pages they read stay within the resident window.
    for (size_t from = 0; from < pages.size(); from += kSumStretch) {
      const size_t to = std::min(pages.size(), from + kSumStretch);
      std::future<uint64_t> stretchSum;
      if (to - from == kSumStretch) {
        try {
          stretchSum = std::async(std::launch::async, sumOf, from, to, sum);
        } catch (const std::system_error&) {
          // no thread to be had: summed here
        }
      }
      const uint64_t stretchStart = offset;
      for (size_t k = from; k < to; ++k) {
        touchRead(pages[k]);
        beforePageWrite(out);
        out.add(numbers.data() + 4 * k, 4, offset);
        out.add(original(k), kPageSize, offset + 4);
        offset += kJournalRecord;
      }
      if (stretchSum.valid()) {
        out.flush();
        ::sync_file_range(j, static_cast<off_t>(stretchStart), static_cast<off_t>(offset - stretchStart), SYNC_FILE_RANGE_WRITE);
      }
      sum = stretchSum.valid() ? stretchSum.get() : sumOf(from, to, sum);
    }
    uint8_t trailer[kJournalTrailer];
    for (int i = 0; i < 8; ++i) trailer[i] = static_cast<uint8_t>(sum >> (8 * i));
    std::memcpy(trailer + 8, "END!", 4);
    out.add(trailer, sizeof trailer, offset);
    out.flush();
    if (syncFile(j, PagerFault::Sync::Journal) != 0)
      throw Error(target + ": cannot sync the rollback journal: " + errnoText());
    lastCommit_.journalBytes = offset + kJournalTrailer;
    if (::close(j) != 0) {
      j = -1;
      throw Error(target + ": cannot write the rollback journal: " + errnoText());
    }
    j = -1;
    if (::rename(target.c_str(), journalPath().c_str()) != 0)
      throw Error(journalPath() + ": cannot put the rollback journal in place: " + errnoText());
    // Its name must outlive a crash before any page is written. (Left in
    // place on failure: whole, it matches the untouched file or guards
    // the tail.)
    if (!syncFolderOf(path_)) throw Error(journalPath() + ": cannot sync the rollback journal's folder: " + errnoText());
  } catch (...) {
    if (j >= 0) ::close(j);
    ::unlink(target.c_str());
    throw;
  }
}

void Pager::writePages() {
  std::vector<uint32_t> pages = changed_.pages();
  GatheredWriter out(fd_, path_);
  // Scratch pages are let go of as soon as they are written: mapped back
  // only to be written once, they would otherwise pile up to the window.
  size_t mappedBack = 0;
  size_t written = 0;
  for (uint32_t n : pages) {
    const uint8_t* p = changed_.find(n);
    if (inTail(p)) continue;  // in the file already
    ++written;
    const uint32_t weight = buffers_.faultWeight(p);
    mappedBack += weight;
    touchPage(weight);
    beforePageWrite(out);
    out.add(p, kPageSize, static_cast<uint64_t>(n) * kPageSize);
    if (mappedBack >= kWrittenScratchWindow) {
      out.flush();
      buffers_.releaseResident();
      mappedBack = 0;
    }
  }
  out.flush();
  for (uint32_t n : pages) readCache_.forget(n);
  // Room allocated for the tail and pages a savepoint gave back.
  if (tailActive_ && ::ftruncate(fd_, static_cast<off_t>(pageCount_) * kPageSize) != 0)
    throw Error(path_ + ": cannot set the file's length: " + errnoText());
  if (syncFile(fd_, PagerFault::Sync::File) != 0) throw Error(path_ + ": cannot sync: " + errnoText());
  lastCommit_.pagesChanged = written;
}

// Makes this commit's change time unlike any before it (the kernel's clock
// for file times is coarse: two commits could share one), so that every
// other connection notices it. Setting an exact time needs the file's
// owner; others get the kernel's time.
void Pager::stampChange() {
  Stamp before = stamp_;
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec < before.mtimeSec || (now.tv_sec == before.mtimeSec && now.tv_nsec <= before.mtimeNsec)) {
    now.tv_sec = before.mtimeSec;
    now.tv_nsec = before.mtimeNsec + 1;
    if (now.tv_nsec >= 1000000000) {
      ++now.tv_sec;
      now.tv_nsec = 0;
    }
  }
  timespec times[2] = {{0, UTIME_OMIT}, now};
  if (::futimens(fd_, times) != 0) {
    times[1] = timespec{0, UTIME_NOW};
    ::futimens(fd_, times);
  }
  stamp_ = currentStamp();
}

// Deleting the journal is the commit point; a journal that cannot be
// deleted is emptied instead (an incomplete journal is never rolled back).
void Pager::finishCommit() {
  if (::unlink(journalPath().c_str()) != 0) {
    const std::string cause = errnoText();
    if (::truncate(journalPath().c_str(), 0) != 0)
      throw Error(journalPath() + ": cannot remove the rollback journal: " + cause);
  }
  syncFolderOf(path_);
}

// Puts back what a complete journal holds and removes it (an unfinished
// one is removed: the file was never touched). False when there is none,
// or when it is damaged (kept, and noted).
// REQUIRES: EXCLUSIVE held.
bool Pager::restoreFromJournal() {
  std::optional<JournalImage> j = readJournal(journalPath());
  if (!j) return false;
  if (j->state == JournalImage::State::Damaged) {
    noteDamagedJournal(j->damage);
    return false;
  }
  if (j->complete()) {
    GatheredWriter out(fd_, path_);
    for (uint32_t i = 0; i < j->count; ++i)
      out.add(j->pageBytes(i), kPageSize, static_cast<uint64_t>(j->pageOf(i)) * kPageSize);
    out.flush();
    if (::ftruncate(fd_, static_cast<off_t>(j->originalSize)) != 0 || ::fsync(fd_) != 0)
      throw Error(path_ + ": cannot finish rolling back an interrupted change: " + errnoText());
    stampChange();
  }
  if (::unlink(journalPath().c_str()) != 0 && errno != ENOENT)
    throw Error(journalPath() + ": cannot remove the rollback journal: " + errnoText());
  ::unlink(journalPartPath().c_str());  // a replacement a crash left half-written
  syncFolderOf(path_);
  return true;
}

void Pager::flushPending() const {
  if (!flushHook_) return;
  try {
    flushHook_();
  } catch (const std::exception& e) {
    noteStoppedHalfWay(e.what());
    throw;
  }
}

void Pager::noteStoppedHalfWay(const std::string& why) const {
  if (inTransaction_ && !failedFlush_) failedFlush_ = FailedFlush{savepoints_.size(), why};
}

void Pager::commit() {
  if (!inTransaction_) return;
  if (!failedFlush_) flushPending();  // else the work is half done: refused without trying it
  if (failedFlush_)
    throw Error(path_ + ": the transaction cannot be committed, a change of it stopped half-way (" + failedFlush_->why +
                "); it can only be rolled back");
  if (changed_.empty()) {
    if (tailActive_ && !dropTail()) writable_ = false;  // new pages all undone
    endTransaction();
    return;
  }
  lastCommit_ = CommitStats{};
  tailAhead_.wait();  // before the file's length is set
  writeJournal(filePages_);  // readers go on meanwhile: the file is untouched
  try {
    locks_->lockExclusive();
  } catch (...) {
    if (!tailActive_) ::unlink(journalPath().c_str());  // else it guards the tail until a rollback
    throw;
  }
  const bool keepShared = readDepth_ > 0;
  try {
    writePages();
    stampChange();
    finishCommit();
  } catch (...) {
    readCache_.forgetAll();  // some pages were written, and maybe put back
    if (tailActive_) {
      // Putting the journal back cuts the file's tail off: the new pages
      // are gone, so the transaction can only be rolled back.
      forgetTail();
      failedFlush_ = FailedFlush{0, "its new pages were given up when the commit failed"};
      ++generation_;  // what was read of them is gone
      ++epoch_;
    }
    try {
      restoreFromJournal();
    } catch (...) {
      writable_ = false;  // the journal stays; every connection reads around it until one rolls it back
    }
    try {
      stamp_ = currentStamp();
    } catch (...) {
    }
    locks_->unlockExclusive(keepShared);
    throw;
  }
  locks_->unlockExclusive(keepShared);
  settleTail();
  filePages_ = pageCount_;
  fileSize_ = static_cast<uint64_t>(filePages_) * kPageSize;
  changed_.clear();
  endTransaction();
  ++generation_;
  ++epoch_;
}

void Pager::endTransaction() {
  failedFlush_.reset();
  savepoints_.clear();
  readCache_.lift();
  inTransaction_ = false;
  locks_->unlockReserved();
}

void Pager::rollback() {
  if (tailActive_ && !dropTail()) writable_ = false;  // the journal stays; the next opener cuts the file back
  changed_.clear();
  pageCount_ = filePages_;
  endTransaction();
  ++generation_;
  ++epoch_;
}

void Pager::rollbackToStart() {
  failedFlush_.reset();
  changed_.clear();
  pageCount_ = filePages_;
  savepoints_.clear();
  ++generation_;
  ++epoch_;
}

size_t Pager::savepoint() {
  flushPending();
  savepoints_.push_back(Undo{pageCount_, {}});
  return savepoints_.size() - 1;
}

void Pager::rollbackTo(size_t level) {
  if (level >= savepoints_.size()) return;
  if (failedFlush_ && level < failedFlush_->savepoints) failedFlush_.reset();
  for (size_t i = savepoints_.size(); i-- > level;) {
    for (auto& [n, before] : savepoints_[i].before) {
      uint8_t* current = changed_.find(n);
      if (!current) continue;
      if (before)
        std::memcpy(current, before, kPageSize);
      else
        changed_.remove(n);
    }
  }
  pageCount_ = savepoints_[level].pageCount;
  for (uint32_t n : changed_.pages())
    if (n >= pageCount_) changed_.remove(n);
  for (size_t i = level; i < savepoints_.size(); ++i) recycleCopies(savepoints_[i]);
  savepoints_.resize(level + 1);
  ++generation_;
  ++epoch_;
}

void Pager::release(size_t level) {
  if (level >= savepoints_.size()) return;
  if (level > 0) {
    Undo& below = savepoints_[level - 1];
    for (size_t i = level; i < savepoints_.size(); ++i)
      for (auto& [n, before] : savepoints_[i].before)
        if (n < below.pageCount && !below.before.count(n)) {
          below.before.emplace(n, before);
          before = nullptr;
        }
  }
  for (size_t i = level; i < savepoints_.size(); ++i) recycleCopies(savepoints_[i]);
  savepoints_.resize(level);
  // What the savepoint's statement held back reaches the pages once the
  // savepoint is gone: a page the transaction changed before it (a leaf a
  // statement before took entries out of) then needs no copy to undo it by.
  // Work that stops half-way leaves a transaction that rolls back past it.
  flushPending();
}

// A savepoint's copies are the pager's own (no pointer to them was handed
// out), so their buffers serve again at once: statements that each take a
// savepoint would otherwise pile up copies until the transaction ends.
void Pager::recycleCopies(Undo& undo) {
  for (auto& [n, before] : undo.before)
    if (before) buffers_.recycle(before);
  undo.before.clear();
}

}  // namespace jet
