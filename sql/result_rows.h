// The rows a statement returned. Their values and the bytes of their text
// live in a few large blocks rather than one allocation each: a search can
// return tens of thousands of rows, and a fresh allocation per value (each
// first touch of new memory a page fault) cost more than running the
// statement. Blocks of 2 MB and more ask the kernel for huge pages, and
// when the rows go they are kept for the next rows, up to a limit (new
// memory is cleared by the kernel on first touch: for a large result that
// cost as much again).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "sql_value.h"

namespace sql {

class ResultRows {
 public:
  // One row's values; valid while the rows live.
  class Row {
   public:
    Row(const SqlValue* values, size_t count) : values_(values), count_(count) {}
    const SqlValue& operator[](size_t i) const { return values_[i]; }
    // Raises std::out_of_range past the last column.
    const SqlValue& at(size_t i) const;
    size_t size() const { return count_; }
    const SqlValue* begin() const { return values_; }
    const SqlValue* end() const { return values_ + count_; }
    const SqlValue& back() const { return values_[count_ - 1]; }

   private:
    const SqlValue* values_;
    size_t count_;
  };

  class Iterator {
   public:
    Iterator(const ResultRows* rows, size_t i) : rows_(rows), i_(i) {}
    Row operator*() const { return (*rows_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& o) const { return i_ == o.i_; }

   private:
    const ResultRows* rows_;
    size_t i_;
  };

  ResultRows() = default;
  explicit ResultRows(size_t columns) : columns_(columns) {}
  ResultRows(ResultRows&& o) noexcept { swap(o); }
  ResultRows& operator=(ResultRows&& o) noexcept {
    ResultRows gone(std::move(*this));
    swap(o);
    return *this;
  }
  ResultRows(const ResultRows&) = delete;
  ResultRows& operator=(const ResultRows&) = delete;
  ~ResultRows();

  size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  Row operator[](size_t r) const { return Row(starts_[r], columns_); }
  // Raises std::out_of_range past the last row.
  Row at(size_t r) const;
  Row back() const { return (*this)[size() - 1]; }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }
  void clear() { *this = ResultRows(); }

  // Frees the blocks kept for the next rows (memory the process holds for
  // nothing until a large result comes).
  static void releaseKept();

  // Building: a new row of null values, and room for a value's bytes.
  SqlValue* addRow();
  char* allocateBytes(size_t n, size_t align = 1) { return static_cast<char*>(allocate(n, align)); }

 private:
  struct Block {
    std::byte* memory = nullptr;
    size_t size = 0, used = 0;
  };
  void* allocate(size_t n, size_t align);
  void swap(ResultRows& o) noexcept {
    std::swap(columns_, o.columns_);
    blocks_.swap(o.blocks_);
    starts_.swap(o.starts_);
  }

  size_t columns_ = 0;
  std::vector<Block> blocks_;
  std::vector<const SqlValue*> starts_;
};

}  // namespace sql
