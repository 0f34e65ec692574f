// Copies between Jet and SQLite files.
//
// A Jet database copied into a new SQLite file: every user table with its
// columns (SQLite types as the bridge gives them), rows and indexes, in one
// transaction, row by row (memory does not grow with the tables).
#pragma once

#include <string>
#include <vector>

namespace sql {

struct SqliteCopyOptions {
  // The primary index becomes the table's PRIMARY KEY (else a unique index
  // like the others: what the benchmarks compare against).
  bool primaryKey = true;
};

// Writes `outFile`, which must not exist: made as "<outFile>.partial-XXXXXX"
// and renamed (never over a file) when complete, so a failure leaves
// nothing and a kill only that partial file.
// Raises SqlError naming the file and the cause.
void copyToSqlite(const std::string& jetFile, const std::string& outFile, const SqliteCopyOptions& options = {});

// A SQLite database copied into a new Jet 4 file: every table with its rows,
// primary key and indexes. Column types come from each column's declared
// type and the values it holds (whole numbers: Long when all fit, else
// Decimal; text: Text(255) when no value is longer, else Memo; dates declared as
// such and written YYYY-MM-DD[ HH:MM:SS[.fff]]: Date/Time; blobs: OLE;
// reals: Double). An index Jet cannot keep (on a Memo or OLE column, more
// than 10 columns) and a virtual table (its shadow tables are the module's)
// are left out; names Access refuses are changed into ones it takes. Each
// such step is told in `notes`. `outFile` must not exist; it is made under
// a temporary name and renamed when complete.
void copyFromSqlite(const std::string& sqliteFile, const std::string& outFile, std::vector<std::string>* notes);

}  // namespace sql
