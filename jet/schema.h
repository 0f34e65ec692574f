// Creating and dropping tables, and creating a database from nothing.
//
// A new table gets (as the fixtures' writer lays them out) a definition
// page, a holder page for its usage maps (row 0 a reference map of its
// data pages, row 1 an inline free-space map, one inline map per index,
// two per long-value column), an empty leaf root per index, and a row in
// MSysObjects (plus permission rows in MSysACEs copied from the Tables
// container's). A new database has the header, the global usage map on
// page 1, MSysObjects on page 2 with its containers and the system tables
// MSysACEs, MSysQueries and MSysRelationships, in General sort order.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tdef.h"

namespace jet {

struct ColumnSpec {
  std::string name;
  ColumnType type = ColumnType::Long;
  uint16_t length = 0;  // Text: characters; Binary: bytes; others ignored
  bool autoNumber = false;
  bool compressed = true;  // Text and Memo: Unicode compression allowed
  uint8_t precision = 18, scale = 0;  // Decimal
};

struct IndexSpec {
  std::string name;
  std::vector<std::pair<std::string, bool>> columns;  // name, ascending
  bool primary = false;
  bool unique = false;
  bool ignoreNulls = false;
};

struct TableSpec {
  std::string name;
  std::vector<ColumnSpec> columns;
  std::vector<IndexSpec> indexes;
  bool system = false;
};

class Database;

// Why Access would refuse `name` for a table, column or index ("" when it
// takes it): 1 to 64 characters, none of . ! ` [ ], no control character,
// no leading or trailing blank.
std::string accessNameFault(const std::string& name);
// `name` made one Access takes: each character it refuses becomes "_",
// leading and trailing blanks go, and it is cut to 64 characters.
std::string accessName(const std::string& name);

// REQUIRES: an open transaction on `db`. Raises on a name in use, a bad
// column or index.
void createTable(Database& db, const TableSpec& spec);
// A link stored in the catalog: table `remoteTable` of the file `database`.
void createLinkedTable(Database& db, const std::string& name, const std::string& database,
                       const std::string& remoteTable);
// Drops a local table (its rows, pages and permissions) or a stored link
// (its catalog and permission rows).
void dropTable(Database& db, const std::string& name);

// Where a new database file comes from: made at its path (which must not
// exist), or an empty file made ready for it there (a partial file, which
// its maker holds and removes on failure: see partial_file.h).
enum class FileStart { Create, IntoEmpty };

// Writes a new, empty Jet 4 database at `path`.
void createDatabase(const std::string& path, FileStart start = FileStart::Create);
// Starts a database file at `path`: `header` (one page) as page 0 and an
// empty global usage map on page 1, synced.
void startDatabaseFile(const std::string& path, const uint8_t* header, FileStart start = FileStart::Create);

// How a table's definition is laid down (createTable, and a compaction
// writing a definition's bytes again). REQUIRES: an open transaction.
//
// The pages a definition at `tdef` points at, made fresh: a holder page of
// usage-map rows (the table's owned pages as a reference map, its free
// space, one map per index holding its root, two per long-value column;
// another holder when one is full) and an empty leaf root per index.
struct DefinitionPages {
  RowPointer ownedMap, freeMap;
  std::vector<RowPointer> indexMaps;  // by real index
  std::vector<uint32_t> roots;        // by real index
  std::vector<std::pair<RowPointer, RowPointer>> longValueMaps;  // owned, free space
};
DefinitionPages allocateDefinitionPages(Pager& pager, uint32_t tdef, size_t indexes, size_t longValueColumns);
// Writes the logical definition `bytes` from page `tdef` on, taking
// continuation pages as it needs them.
void writeDefinitionChain(Pager& pager, uint32_t tdef, const std::vector<uint8_t>& bytes);

}  // namespace jet
