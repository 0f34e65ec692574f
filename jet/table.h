// Tables: a definition plus the rows on the data pages it owns.
//
// RowCursor walks the table's owned pages in page order and each page's
// slots in order, skipping deleted slots (0x8000) and following overflow
// pointers (0x4000) to the row they name, so every live row is seen once.
// Values are decoded only when asked for.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "header.h"
#include "pager.h"
#include "row_codec.h"
#include "tdef.h"
#include "usage_map.h"
#include "value.h"

namespace jet {

class Table;

class RowCursor {
 public:
  explicit RowCursor(const Table& table);

  // Advances to the next live row; false at the end.
  bool next();
  // Positions on a given row; false when that slot holds no live row.
  bool moveTo(RowPointer where);

  RowPointer position() const { return position_; }
  const RowView& row() const { return row_; }

  bool isNull(const Column& c) const;
  // Decoded value (memo and OLE read in full).
  Value value(const Column& c) const;
  // The value for copying it to another row, into `out` (whose memory
  // serves again): text as its UTF-16 units (UTF-8 would turn an unpaired
  // surrogate into U+FFFD), the rest as value() gives it.
  void storedValue(const Column& c, Value& out) const;
  // Text and Memo as UTF-8, appended to `out`; false when null.
  bool appendText(const Column& c, std::string& out) const;
  // Raw bytes of a Memo/OLE value, or of a Binary/fixed value.
  bool appendBytes(const Column& c, std::vector<uint8_t>& out) const;

 private:
  bool loadSlot(RowPointer where, bool fromScan);

  const Table& table_;
  const Pager& pager_;
  size_t pageIndex_ = 0;
  int slot_ = -1;
  RowPointer position_;
  RowView row_;
  PagePin rowPage_;  // keeps row_'s bytes while other pages are read
  mutable std::vector<uint8_t> scratch_;
};

class Table {
 public:
  Table(const Pager& pager, TableDef def);

  // The definition; its counts (rows, autonumber, distinct keys) are read
  // again after the file changed, its schema never changes.
  const TableDef& def() const;
  const std::string& name() const { return def_.name; }
  const Pager& pager() const { return pager_; }
  // The data pages the table owns, read from its usage map on first use so
  // that opening a table costs the same whatever its size.
  const std::vector<uint32_t>& dataPages() const;

  RowCursor scan() const { return RowCursor(*this); }
  // Why the table's rows cannot be changed (an index's text keys are in a
  // sort order whose keys we cannot compute), empty when they can; worked
  // out once, not for every row a bulk insert writes.
  const std::string& changeRefusal(SortOrder databaseDefault) const;
  // The same table in a file that took its file's name (a compaction):
  // takes the pages and sort orders of `fresh`, keeping every column and
  // index object in place (whoever points at them goes on). False, with
  // nothing changed, when `fresh` describes other columns or indexes.
  bool relocate(const TableDef& fresh);

 private:
  const Pager& pager_;
  mutable TableDef def_;
  mutable std::optional<UsageMap> owned_;
  mutable uint64_t ownedGeneration_ = 0;
  mutable uint64_t countsGeneration_ = 0;
  mutable uint64_t countsWrites_ = 0;  // a transaction's changes to a page it changed already
  mutable std::optional<std::pair<SortOrder, std::string>> changeRefusal_;
};

}  // namespace jet
