#include "result_rows.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

namespace sql {

namespace {

constexpr size_t kFirstBlock = 16 * 1024;
constexpr size_t kHugePage = 2 * 1024 * 1024;
constexpr size_t kLargestBlock = 4 * kHugePage;

}  // namespace

const SqlValue& ResultRows::Row::at(size_t i) const {
  if (i >= count_) throw std::out_of_range("no column " + std::to_string(i) + " in a row of " + std::to_string(count_));
  return values_[i];
}

ResultRows::Row ResultRows::at(size_t r) const {
  if (r >= size()) throw std::out_of_range("no row " + std::to_string(r) + " of " + std::to_string(size()));
  return (*this)[r];
}

void ResultRows::Free::operator()(void* p) const { std::free(p); }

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
      return b.memory.get() + at;
    }
  }
  // Each block twice the last, up to a limit; a larger value gets its own.
  size_t size = blocks_.empty() ? kFirstBlock : std::min(blocks_.back().size * 2, kLargestBlock);
  while (size < n) size *= 2;
  void* p;
  if (size >= kHugePage) {
    size = (size + kHugePage - 1) & ~(kHugePage - 1);
    p = std::aligned_alloc(kHugePage, size);
    if (p) madvise(p, size, MADV_HUGEPAGE);  // a hint: without huge pages it is only slower
  } else {
    p = std::malloc(size);
  }
  if (!p) throw std::bad_alloc();
  blocks_.push_back(Block{std::unique_ptr<std::byte, Free>(static_cast<std::byte*>(p)), size, n});
  return p;
}

}  // namespace sql
