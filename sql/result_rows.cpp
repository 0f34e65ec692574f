#include "result_rows.h"

#include <sys/mman.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace sql {

namespace {

constexpr size_t kFirstBlock = 16 * 1024;
constexpr size_t kHugePage = 2 * 1024 * 1024;
constexpr size_t kLargestBlock = 4 * kHugePage;
constexpr size_t kKeptBytes = 64 * 1024 * 1024;

// Large blocks that rows let go of, for the next rows (any thread).
class KeptBlocks {
 public:
  // A kept block of at least `size` bytes (the smallest), or null.
  std::pair<std::byte*, size_t> take(size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t best = blocks_.size();
    for (size_t i = 0; i < blocks_.size(); ++i)
      if (blocks_[i].second >= size && (best == blocks_.size() || blocks_[i].second < blocks_[best].second)) best = i;
    if (best == blocks_.size()) return {nullptr, 0};
    auto block = blocks_[best];
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(best));
    bytes_ -= block.second;
    return block;
  }
  // Keeps the block if there is room, else frees it.
  void give(std::byte* p, size_t size) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (bytes_ + size <= kKeptBytes) {
        blocks_.emplace_back(p, size);
        bytes_ += size;
        return;
      }
    }
    std::free(p);
  }
  void releaseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [p, size] : blocks_) std::free(p);
    blocks_.clear();
    bytes_ = 0;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::byte*, size_t>> blocks_;
  size_t bytes_ = 0;
};

KeptBlocks& keptBlocks() {
  static KeptBlocks* kept = new KeptBlocks();  // never destroyed: rows may outlive static destruction
  return *kept;
}

}  // namespace

ResultRows::~ResultRows() {
  for (const Block& b : blocks_) {
    if (b.size >= kHugePage)
      keptBlocks().give(b.memory, b.size);
    else
      std::free(b.memory);
  }
}

void ResultRows::releaseKept() { keptBlocks().releaseAll(); }

const SqlValue& ResultRows::Row::at(size_t i) const {
  if (i >= count_) throw std::out_of_range("no column " + std::to_string(i) + " in a row of " + std::to_string(count_));
  return values_[i];
}

ResultRows::Row ResultRows::at(size_t r) const {
  if (r >= size()) throw std::out_of_range("no row " + std::to_string(r) + " of " + std::to_string(size()));
  return (*this)[r];
}

SqlValue* ResultRows::addRow() {
  auto* values = static_cast<SqlValue*>(allocate(sizeof(SqlValue) * columns_, alignof(SqlValue)));
  for (size_t i = 0; i < columns_; ++i) new (values + i) SqlValue();
  starts_.push_back(values);
  return values;
}

void* ResultRows::allocate(size_t n, size_t align) {
  if (!blocks_.empty()) {
    Block& b = blocks_.back();
    size_t at = (b.used + align - 1) & ~(align - 1);
    if (at + n <= b.size) {
      b.used = at + n;
      return b.memory + at;
    }
  }
  blocks_.reserve(blocks_.size() + 1);  // before taking memory: the block cannot be lost
  // Each block twice the last, up to a limit; a larger value gets its own.
  size_t size = blocks_.empty() ? kFirstBlock : std::min(blocks_.back().size * 2, kLargestBlock);
  while (size < n) size *= 2;
  void* p = nullptr;
  if (size >= kHugePage) {
    size = (size + kHugePage - 1) & ~(kHugePage - 1);
    auto [kept, keptSize] = keptBlocks().take(size);
    if (kept) {
      p = kept;
      size = keptSize;
    } else {
      p = std::aligned_alloc(kHugePage, size);
      if (p) madvise(p, size, MADV_HUGEPAGE);  // a hint: without huge pages it is only slower
    }
  } else {
    p = std::malloc(size);
  }
  if (!p) throw std::bad_alloc();
  blocks_.push_back(Block{static_cast<std::byte*>(p), size, n});
  return p;
}

}  // namespace sql
