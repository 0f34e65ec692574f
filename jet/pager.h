// Pager: the file's pages, and transactions that change them.
//
// Reading: pages are read into a budget of buffers of the connection's own
// (ReadCache), used again for other pages as reads go on: a page's pointer
// stays valid while a few thousand other pages are read in, or for as long
// as a PagePin holds it, and a page a transaction read until it ends.
// Where no buffer is free, pages come from a read-only shared mapping of
// the file (address space for the largest Jet file is reserved once, so
// the mapping never moves and a pointer into it stays valid while the file
// grows). page(n) refuses n >= pageCount(), so no caller reads outside
// the file.
//
// Other connections, in this process or another, may change the file at any
// time between our statements (see FileLocks for the discipline):
// - A read scope (beginRead/endRead, nesting; a statement holds one) holds
//   the SHARED lock, so no commit is written meanwhile. Its start notices a
//   commit made elsewhere (the file's length and change times, which every
//   commit of ours makes unique) and drops what was known of the file:
//   pageCount(), and every cache that compares generation() or epoch();
//   the change hook reloads what the owner keeps (catalog, header).
// - A journal found beside the file at that moment is read around when it
//   is complete (its pages are the committed ones, whoever is about to put
//   them back), and rolled back for good when nobody holds RESERVED and the
//   file is open for writing.
//
// Replacement: the file's name may come to name another file (a
// compaction writes a new file and renames it over the old one while it
// holds RESERVED and EXCLUSIVE: replaceWhileExclusive). The outermost read
// scope's start and begin() compare the name's file with the open one
// before anything else; when they differ, the pager opens the new file in
// the old one's place (its mapping at the same addresses), drops all it
// knew of the old, moves its locks over, and the change hook runs with
// replacements() counting up. A transaction keeps the file it began on
// (its RESERVED keeps a compaction away), and its journal is never written
// once the name names another file: the commit fails instead.
//
// Writing: begin() takes RESERVED (waiting, bounded, for another writer to
// finish) and then looks at the file afresh, so every change is built on
// the last commit and new pages are numbered from the file's current
// length. Changed pages live in buffers of their own (copy on first write;
// see PageBuffers) and page(n) returns the changed copy. commit() writes
// the original of every changed page (and the original file length) to a
// rollback journal beside the file ("<file>-journal", beside the real file
// when the path is a link: journalPathFor) and syncs it, takes
// EXCLUSIVE (waiting, bounded, for readers to leave), writes the new pages,
// syncs, stamps the change time, and deletes the journal. Every failure
// raises, with the file as it was before the transaction. Savepoints roll
// back part of a transaction.
//
// The journal is written as "<journal>.part" and renamed once whole and
// synced, with the file's permission bits (and owner, for root): under its
// name it is always one that was whole, so one that fails its check there
// was damaged after a crash. It is then kept, the file is read as it is and
// begin() refuses (journalDamage()). A file with more than one name (hard
// links) is never changed: a crash's journal would lie beside one name only.
//
// Pages appended once the transaction's memory budget is spent are written
// in the file itself, past its committed end (a page written twice would
// otherwise take fresh memory twice, in the scratch file and at commit):
// before the file first grows, a journal of no pages records its committed
// length, so that a crash or a rollback cuts the file back to it, and
// readers (reading around a complete journal) never see the new pages. At
// commit the full journal replaces it whole (written beside it, then
// renamed), so a complete journal names the committed length throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "file_locks.h"
#include "map_ahead.h"
#include "page_buffers.h"
#include "read_cache.h"

namespace jet {

constexpr size_t kPageSize = 4096;

class GatheredWriter;

// Where the rollback journal of the file at `path` lies: beside the file
// itself, symbolic links followed, so that every name of the file finds
// the same journal. None (empty) for a file reached through a handle
// (/proc/self/fd/N): it is read as it stands and never changed.
std::string journalPathFor(const std::string& path);

// Test hook: makes the k-th page write of later commits (journal or file,
// counted from 1) fail, by an error or by ending the process on the spot,
// or stop the process there (SIGSTOP) with its locks held; or the next
// sync of the journal or of the file fail as a disk does (EIO).
struct PagerFault {
  enum class Action { Throw, ExitProcess, Stop };
  enum class Sync { Journal, File };
  static void arm(uint64_t failAtWrite, Action action);
  static void armSync(Sync which);
  static void disarm();
  // The page writes counted since arm() (a switch armed past the last
  // write counts them all).
  static uint64_t writesCounted();
};

// How many changed pages a transaction keeps in memory before the rest go
// to a scratch file; applies to pagers opened afterwards. Tests lower it.
// And how many pages a connection reads into buffers of its own at first
// and at most (see ReadCache).
struct PagerMemory {
  static constexpr size_t kDefaultHeapPages = 4096;  // 16 MB
  // 4 MB at first: the fresh memory a one-shot command zeroes for 16 MB
  // cost it more than its reads (a forum's list 5 % of its time); a
  // statement run again grows it in a run or two.
  static constexpr size_t kDefaultReadPages = 1024;
  static constexpr size_t kReadGrowth = 16;  // and at most sixteen times that (64 MB)
  static void setHeapPages(size_t pages);
  static size_t heapPages();
  static void setReadPages(size_t pages);
  static size_t readPages();
};

// The largest file a change may make: 2 GB, where Jet 4's page numbers and
// Access stop. A change that would pass it fails before anything is written;
// tests set a smaller one.
struct PagerLimits {
  static constexpr uint64_t kLargestJetFile = uint64_t{1} << 31;
  // What the failure of such a change says (callers look for it).
  static constexpr const char* kLargestFileReason = "the largest a Jet 4 database can be";
  static void setLargestFile(uint64_t bytes);
  static uint64_t largestFile();
};

struct CommitStats {
  size_t pagesChanged = 0;   // pages written to the file
  size_t journalBytes = 0;   // bytes written to the journal
};

// The pages changed in a transaction, found by page number in a flat table
// (a hash probe on every page read and change cost a bulk insert dearly).
// The buffers belong to the pager's PageBuffers.
class ChangedPages {
 public:
  uint8_t* find(uint32_t n) const { return n < byPage_.size() ? byPage_[n] : nullptr; }
  uint8_t* add(uint32_t n, uint8_t* buffer);
  void remove(uint32_t n);
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  // The changed page numbers, ascending.
  std::vector<uint32_t> pages() const;
  void clear();

 private:
  std::vector<uint8_t*> byPage_;
  std::vector<uint32_t> listed_;  // may name pages taken since
  size_t count_ = 0;
};

class Pager {
 public:
  // Opens and maps `path`, read-write when the file allows it (rolling back
  // a leftover journal first), else read-only (reading around such a
  // journal). Raises jet::Error when the file cannot be opened or is
  // shorter than one page.
  // `readOnly` opens without write access even where the file allows it.
  explicit Pager(const std::string& path, bool readOnly = false);
  ~Pager();
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

  const std::string& path() const { return path_; }
  uint32_t pageCount() const { return pageCount_; }
  uint64_t fileSize() const { return fileSize_; }
  bool contains(uint32_t n) const { return n < pageCount_; }

  // The 4096 bytes of page n (the transaction's copy when it changed it);
  // raises when n is outside the file.
  const uint8_t* page(uint32_t n) const;
  // Raw committed file bytes, for the header check before the length check.
  const uint8_t* data() const { return data_; }

  // Pins for PagePin: page n's read buffer (token 0 when it has none).
  uint32_t pin(uint32_t n) const { return readCache_.pin(n); }
  void repin(uint32_t token) const { readCache_.repin(token); }
  void unpin(uint32_t token) const { readCache_.unpin(token); }

  // A read scope: pages read inside it come from one committed state. The
  // outermost start takes SHARED and takes in other connections' commits.
  void beginRead();
  void endRead();
  class ReadScope {
   public:
    explicit ReadScope(const Pager& pager) : pager_(const_cast<Pager&>(pager)) { pager_.beginRead(); }
    ~ReadScope() { pager_.endRead(); }
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

   private:
    Pager& pager_;
  };
  // Called when a read scope finds that another connection changed the
  // file: the owner reads again what it keeps of it.
  void setChangeHook(std::function<void()> hook) { changeHook_ = std::move(hook); }
  // How often another file that took this one's name was taken in (see
  // the top of this file); the change hook compares it.
  uint64_t replacements() const { return replacements_; }
  // Puts another file in this one's place: `put` (a rename over the path)
  // runs with EXCLUSIVE held, so no connection reads meanwhile; each takes
  // in the new file at its next statement. REQUIRES: a transaction that
  // changed nothing (its RESERVED held since before the new file was read,
  // so no commit is lost), no read scope open.
  void replaceWhileExclusive(const std::function<void()>& put);

  bool writable() const { return writable_; }
  bool inTransaction() const { return inTransaction_; }
  // Whether a complete journal of an interrupted commit stands in for the
  // file's pages (a read-only open beside one).
  bool readsAroundJournal() const { return aroundJournal_; }
  // Whether that journal is a live writer's (its change under way), not a crash's.
  bool journalWriterAlive() const { return aroundJournal_ && locks_->reservedByOther(); }
  // Why the journal beside the file is damaged (empty when there is none
  // or it is sound): the file is read as it is, and begin() refuses.
  const std::string& journalDamage() const { return journalDamage_; }
  // That, and what to do about it.
  std::string journalDamageMessage() const;
  // Takes RESERVED and the file's latest state. Raises when the file is
  // read-only or another writer keeps it beyond the lock wait.
  void begin();
  // The transaction's copy of page n, made on first use. REQUIRES: begin().
  uint8_t* change(uint32_t n);
  // A new zero page at the end of the file. REQUIRES: begin().
  uint32_t append();
  // Page n, a free page taken again, as zeros: like a page appended, it
  // makes every cache of which pages a map lists start afresh.
  // REQUIRES: begin().
  uint8_t* reuse(uint32_t n);
  // Raises on any failure (the transaction stays open; rollback() ends it).
  void commit();
  void rollback();

  // Work kept outside the pages (changed index nodes, held index entries)
  // that must reach them before a commit, a savepoint or its release, or a
  // read of those pages. A flush that fails may have reached some pages and
  // not others: the transaction then refuses to commit until it is rolled
  // back past the work (to a savepoint taken before it, or whole).
  void setFlushHook(std::function<void()> hook) { flushHook_ = std::move(hook); }
  void flushPending() const;
  // The same refusal for work that stopped half-way while a change applied
  // it (held entries, a row's insert or delete).
  void noteStoppedHalfWay(const std::string& why) const;

  // Savepoints nest; each returns to the state when it was taken.
  size_t savepoint();
  void rollbackTo(size_t savepoint);
  // Undoes every change of the open transaction, which stays open.
  void rollbackToStart();
  // Keeps the changes since the savepoint, then flushes the pending work as
  // part of the level below; when that fails, the savepoint is gone and the
  // transaction rolls back to one taken before it, or whole.
  void release(size_t savepoint);
  size_t savepointCount() const { return savepoints_.size(); }

  // Changes whenever what page() returns may have changed; caches compare it.
  uint64_t generation() const { return generation_; }
  // Changes when a transaction ends or returns to a savepoint: caches of
  // what the transaction wrote compare it.
  uint64_t epoch() const { return epoch_; }
  // Counts calls that may change a page's bytes (change, append); with
  // epoch(), caches of what pages hold compare it.
  uint64_t writes() const { return writes_; }
  const CommitStats& lastCommit() const { return lastCommit_; }

  // Where page allocation (page_alloc.h) looks for a free page next: no
  // page below `from` is free, as far as this epoch's changes tell.
  struct FreePageCursor {
    uint64_t epoch = ~uint64_t{0};
    uint32_t from = 0;
  };
  FreePageCursor& freePageCursor() { return freePageCursor_; }

 private:
  struct Undo {
    uint32_t pageCount;
    std::unordered_map<uint32_t, uint8_t*> before;  // null: page was not changed before
  };
  // What tells one committed state of the file from another.
  struct Stamp {
    int64_t size = -1;
    int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const Stamp&) const = default;
  };
  // A journal as found beside the file, to notice when it is another one.
  struct JournalId {
    uint64_t inode = 0;
    int64_t size = -1, mtimeSec = 0, mtimeNsec = 0;
    bool operator==(const JournalId&) const = default;
  };
  Stamp currentStamp() const;
  void refresh();
  // Whether the path names another file than the open one now.
  bool replacedOnDisk() const;
  void takeInReplacement();
  void adoptFileLength(uint64_t size);
  bool takeInJournal();
  bool readAroundJournal(const JournalId& id);
  void noteDamagedJournal(const std::string& damage);
  void refuseSecondNames() const;
  bool rollBackHotJournal();
  void acquireReserved();
  void endTransaction();
  void stampChange();
  void writeJournal(uint32_t committedPages);
  void writePages();
  void finishCommit();
  bool restoreFromJournal();
  void beforePageWrite(GatheredWriter& pending);
  uint8_t* newBuffer();
  void touchPage(size_t pages = 1) const;
  // Lets the kernel drop the mapping's resident pages. They stay in the page
  // cache and are faulted back on the next access, so pointers into the
  // mapping remain valid (touchPage decides when).
  void releaseResident() const;
  void releaseTail() const;
  // A read of page n through the mapping.
  void touchRead(uint32_t n) const;
  // An access to p, page n's copy in this transaction (in memory, the
  // scratch file or the file's tail).
  void touchChanged(uint32_t n, const uint8_t* p) const;
  void recycleCopies(Undo& undo);
  // Appended pages in the file's own tail (see the top of this file).
  uint8_t* tailPage(uint32_t n);
  void startTail();
  void growTail(uint32_t n);
  bool inTail(const uint8_t* p) const {
    return tail_ && p >= tail_ + static_cast<size_t>(filePages_) * kPageSize && p < tail_ + tailAllocated_;
  }
  // Gives up the tail's pages: they read as zeros from then on (pointers
  // handed out stay readable, a truncated file would fault).
  void forgetTail();
  // After a commit: the tail's pages are committed ones, let go of and
  // read-only from then on.
  void settleTail();
  // And cuts the file back to its committed length and removes the
  // journal. False when the file could not be cut back (the journal then
  // stays, for whoever opens the file next).
  bool dropTail();
  const std::string& journalPath() const { return journalPath_; }
  // Where a journal that replaces another is written first.
  std::string journalPartPath() const { return journalPath_ + ".part"; }

  std::string path_;
  bool readOnlyWanted_ = false;
  uint64_t replacements_ = 0;
  bool replacementUnseen_ = false;  // the change hook has not run for it yet
  std::string journalPath_;
  const uint8_t* data_ = nullptr;
  size_t mapped_ = 0;
  uint64_t fileSize_ = 0;
  uint32_t pageCount_ = 0;     // including pages appended in the transaction
  uint32_t filePages_ = 0;     // pages in the file as committed
  int fd_ = -1;
  std::optional<FileLocks> locks_;
  int readDepth_ = 0;
  Stamp stamp_;             // the file as last taken in
  bool aroundJournal_ = false;  // pages of a journal stand in for the file's
  JournalId journalRead_;
  std::string journalDamage_;  // why the journal beside the file is damaged; empty when it is not
  uint64_t journalSize_ = 0;    // the file's length the journal records
  bool writable_ = false;
  bool inTransaction_ = false;
  uint64_t generation_ = 0;
  uint64_t epoch_ = 0;
  uint64_t writes_ = 0;
  ChangedPages changed_;
  // Buffers of the changed pages and savepoints' copies. Those of the last
  // transaction are kept until the next one begins, so that pointers handed
  // out during it stay readable.
  PageBuffers buffers_;
  mutable size_t pagesTouched_ = 0;
  mutable size_t releaseEvery_ = 8192;  // distinct pages between releases (32 MB at first)
  mutable size_t rereads_ = 0;   // pages read again after a release let go of them
  mutable uint32_t releases_ = 0;
  mutable std::vector<uint32_t> readIn_;  // by 16 pages: the release period they were last read in
  mutable ReadCache readCache_;
  std::vector<Undo> savepoints_;
  CommitStats lastCommit_;
  FreePageCursor freePageCursor_;
  std::function<void()> flushHook_;
  std::function<void()> changeHook_;
  struct FailedFlush {
    size_t savepoints;  // how many there were: the work came after the last of them
    std::string why;
  };
  mutable std::optional<FailedFlush> failedFlush_;
  uint8_t* tail_ = nullptr;     // the file mapped writable, at the reserve's size
  bool tailActive_ = false;     // this transaction has pages in the file's tail
  uint64_t tailAllocated_ = 0;  // the file's length with the room allocated for them
  uint32_t tailMapped_ = 0;     // pages of the tail mapped in ahead
  MapAhead tailAhead_;          // the next stretch of it
  uint32_t tailWrittenBack_ = 0;  // pages before it the disk was asked to start on
  uint64_t tailGrowth_ = 0;     // bytes the tail is allocated at a time
};

// Keeps the bytes page(n) returned for page n in place while it lives (a
// cursor on a row holds one while other pages are read).
class PagePin {
 public:
  PagePin() = default;
  PagePin(const Pager& pager, uint32_t n) : pager_(&pager), token_(pager.pin(n)) {}
  PagePin(const PagePin& o) : pager_(o.pager_), token_(o.token_) {
    if (pager_) pager_->repin(token_);
  }
  PagePin(PagePin&& o) noexcept : pager_(o.pager_), token_(o.token_) { o.token_ = 0; }
  PagePin& operator=(PagePin o) noexcept {
    std::swap(pager_, o.pager_);
    std::swap(token_, o.token_);
    return *this;
  }
  ~PagePin() {
    if (pager_) pager_->unpin(token_);
  }

 private:
  const Pager* pager_ = nullptr;
  uint32_t token_ = 0;
};

}  // namespace jet
