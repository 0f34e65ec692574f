// Compaction: a database written again into a fresh file, as small as its
// content allows.
//
// The copy keeps the header page as it is (the database's dates, code page,
// password and sort order) and starts a fresh global usage map. Every
// table of the catalog, system tables too, gets its definition's logical
// bytes again, unknown bytes included, with only the page numbers in them
// new: its usage maps and index roots (fresh, as createTable makes them),
// its long-value column maps, the definition page a foreign key's index
// names; the row and distinct-key counts start again at zero (the inserts
// count them) and the last AutoNumber stays. MSysObjects keeps page 2;
// the other definitions follow it in their old order. Rows then go in
// through the row writer in primary-key order (the others in scan order),
// so every index is built afresh, and every usage and free-space map is
// exact: no page of the new file is free.
//
// A table's catalog Id is its definition's page, so every column that
// names objects by Id (MSysObjects Id and ParentId, MSysACEs.ObjectId,
// MSysQueries.ObjectId, the navigation pane's ObjectID columns) takes the
// new page of a table it names; other objects keep their Ids, and a
// compaction that would give one of them a table's new Id is refused.
//
// Invariants: the source is read in one committed state (the caller holds
// a read scope or a transaction on it); the new file is made under a name
// of its own, passes the consistency checker before anything gives it the
// source's or the asked-for name, and holds every row of every table;
// whatever fails, the source is left as it was and the new file removed.
#pragma once

#include <string>
#include <vector>

#include "database.h"

namespace jet {

struct CompactOptions {
  // Gives the header and every text column the General (legacy) sort
  // order and keys every index in it, for a file whose text indexes use an
  // order whose keys this engine cannot compute.
  bool generalSortOrder = false;
  // In place: the file as it was stays as "<file>.bak".
  bool keepBackup = false;
};

// Writes the compacted copy of `source` into the new file `target` (which
// must not exist). REQUIRES: `source` read in one committed state.
void compactDatabase(const Database& source, const std::string& target, const CompactOptions& options);

// `file` compacted into `out`, which must not exist: made as
// "<out>.partial-XXXXXX", checked, and given its name when complete.
void compactToFile(const std::string& file, const std::string& out, const CompactOptions& options);

// Recovery: what can still be read of a damaged file, written into a
// fresh one the same way. The damaged file is only read. A table whose
// definition cannot be read is lost whole (its catalog and permission rows
// leave with it); a page that is not the table's data page is skipped; a
// row that cannot be read is lost; a value that cannot be read (a long
// value whose pages are gone) becomes null and the row keeps its other
// columns; a row the new indexes refuse (a duplicate key) is lost. Every
// row on an undamaged page comes back. Indexes are keyed in the General
// sort order (the only one whose keys this engine computes).
struct RecoverReport {
  struct TableReport {
    std::string name;
    bool definitionLost = false;
    size_t rowsCopied = 0, rowsLost = 0, valuesLost = 0;
    std::vector<uint32_t> pagesSkipped;
    std::vector<std::string> reasons;  // the first few, one of each kind
  };
  std::vector<TableReport> tables;  // every table of the catalog, in its order
  // Why the file's rollback journal is damaged, when it is: the copy holds
  // the file as it stands, which a crash may have left half-written.
  std::string damagedJournal;
  bool lostNothing() const;
};

// `damaged` recovered into `out`, which must not exist: made as
// "<out>.partial-XXXXXX", checked, and given its name when complete.
RecoverReport recoverToFile(const std::string& damaged, const std::string& out);

// `file` replaced by its compacted copy. The copy is made beside it while
// this holds the file's write lock (others read on; a writer waits, and
// gives up after the lock wait), checked, and renamed over it with no
// statement of anyone reading; the file as it was is "<file>.bak" from
// before the rename until after it (kept with `keepBackup`; where the file
// system has no hard links, a copy, made only to be kept). Connections
// open on the file take in the new one at their next statement. A kill
// leaves the file old or new, complete, and at most the partial copy
// (and, once the rename is near, the backup); the next compaction of the
// file removes such a partial copy.
void compactInPlace(const std::string& file, const CompactOptions& options);

}  // namespace jet
