// Equality seeks on an index whose leading column is a whole number, served
// from memory: a join that looks up the inner row of every outer row makes
// thousands of seeks on the same index in one statement. The index's
// entries are read once, in order, and grouped by the leading column's key
// bytes (the same length for every non-null value of such a column).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "jet/bytes.h"
#include "jet/index_page.h"

namespace sql {

class SeekCache {
 public:
  // `partLength`: the length of the leading column's key part (at most 8);
  // `expectedEntries`: about how many entries the index has (its table's rows).
  SeekCache(const jet::IndexReader& reader, size_t partLength, size_t expectedEntries);

  // Appends the rows whose key starts with `part`, in index order.
  void find(std::string_view part, std::vector<jet::RowPointer>& out) const;

  size_t partLength() const { return partLength_; }

 private:
  uint64_t pack(std::string_view part) const;
  size_t home(uint64_t key) const;

  // Kept small (an import's delete builds one over a table's whole key):
  // a group's key and where its rows start, and a table of group numbers.
  size_t partLength_;
  std::vector<jet::RowPointer> rows_;  // every entry's row, in index order
  std::vector<uint64_t> keys_;         // by group, in index order
  std::vector<uint32_t> firsts_;       // by group, its first row, and rows_.size(); empty when group g is row g
  std::vector<uint32_t> slots_;        // open addressing: group number + 1, 0 when empty
};

}  // namespace sql
