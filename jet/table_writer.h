// Inserting and deleting rows of one table, inside a pager transaction.
//
// Insert: every value is checked against its column before anything
// changes (type, range, length, unique keys); long values are written
// first (inline up to 64 bytes, one LVAL row up to 4,076 bytes, else a
// chain), then the row on a page of the table with room (the free-space
// map's pages in page order, else a new page added to the table's maps),
// then every index entry, then the row count and autonumber counter in the
// definition. Delete: index entries first (held back and taken out sorted
// with the others of their index), then the row (flagged 0xC000, bytes
// given back), its long values, and the count; a long-value page left
// without rows goes back to the file, a table's page left without rows
// keeps one deleted row, and a page with room joins the free-space map.
// A text index in another sort order than General (legacy) cannot be
// maintained, so a table with one refuses every change.
#pragma once

#include <unordered_map>
#include <span>
#include <vector>

#include "index_writer.h"
#include "pager.h"
#include "table.h"
#include "value.h"

namespace jet {

// Values of a new row, one per column of the definition (tdef order);
// null (monostate) for absent values. An autonumber column left null gets
// the next number.
using RowValues = std::vector<Value>;

class TableWriter {
 public:
  // Per free-space map (keyed by its row pointer): the page the last row
  // went to, tried first, so that a run of inserts does not read the map
  // each time; and where the next look through the map starts (the pages
  // it lists below that were too full for the rows tried). Hints only: a
  // page is checked before a row goes on it, and a delete that gives a
  // page room moves the start back.
  struct InsertHint {
    uint32_t page = 0;
    uint32_t scanFrom = 0;
  };
  using InsertHints = std::unordered_map<uint32_t, InsertHint>;

  // The memory a row's change works in, kept between rows by the caller: a
  // bulk insert allocated it afresh for every row (several blocks a row).
  struct Buffers {
    struct Part {  // a variable value's place in `var`
      uint32_t start = 0, size = 0;
      bool present = false;
    };
    std::vector<std::string> keys;  // by real index
    std::vector<Part> parts;        // by column
    std::vector<uint8_t> var, row;
    std::vector<uint16_t> starts;
  };

  TableWriter(Pager& pager, const Table& table, SortOrder databaseDefault, IndexNodeCache& indexCache,
              InsertHints& hints, Buffers& buffers);

  RowPointer insert(RowValues& values);  // fills in autonumbers
  void remove(RowPointer row);

 private:
  void checkWritable() const;
  std::string indexName(const RealIndex& ix) const;
  [[noreturn]] void refuseDuplicate(const RealIndex& ix) const;
  void appendLongValue(const Column& column, const Value& value, size_t& rowBudget, std::vector<uint8_t>& out);
  RowPointer storeLongValue(const Column& column, const uint8_t* bytes, size_t length, bool chained);
  RowPointer putRow(std::span<const uint8_t> row, uint32_t owner, RowPointer ownedMap, RowPointer freeMap,
                    bool tracked);
  // After rows left `page`: a page left without rows is emptied whole (its
  // row table too), a long-value page given back to the file; one with
  // room goes into the free-space map.
  void reclaim(uint32_t page, RowPointer ownedMap, RowPointer freeMap, bool tracked, bool longValues);
  // Into buffers_.keys.
  void keysOf(const RowValues& values);
  RowValues readRow(RowPointer row) const;
  void releaseLongValues(RowPointer row);

  Pager& pager_;
  const Table& table_;
  const TableDef& def_;
  SortOrder sortOrder_;
  IndexNodeCache& indexCache_;
  InsertHints& hints_;
  Buffers& buffers_;
};

// Checks `value` against `column`; raises jet::Error naming the column.
void checkValue(const TableDef& def, const Column& column, const Value& value);

// Jet date from calendar fields.
double fromCalendar(const CalendarTime& t);

}  // namespace jet
