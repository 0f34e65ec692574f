// A table's rows as text, streamed: CSV in the form mdb-export prints (by
// default exactly its default output), tab-separated text, JSON, or INSERT
// statements for another database.
//
// The CSV default: a header of column names, columns in column-number
// order, text, memo, dates, binary and OLE values in double quotes with
// quotes doubled, numbers bare, booleans 1/0, dates as mm/dd/yy hh:mm:ss,
// currency with four decimals, null values as nothing. Where mdb-export
// loses data we do not copy it: characters outside the Basic Multilingual
// Plane are printed as themselves (mdb-export prints "??"), empty text
// prints as "" (mdb-export prints it like null), and binary values print
// whole (mdb-export stops at their first zero byte).
#pragma once

#include <cstdio>
#include <string>

#include "table.h"

namespace jet {

struct ExportOptions {
  enum class Format {
    Csv,        // the options below apply
    Tsv,        // tab-separated, unquoted, \t \n \r \\ escaped, null as \N, binary as hex
    Json,       // one array of objects
    JsonLines,  // one object per line
    Insert,     // INSERT statements for `backend`
  };
  enum class Binary { Raw, Strip, Octal, Hex };

  Format format = Format::Csv;
  bool header = true;
  std::string delimiter = ",";
  std::string rowDelimiter = "\n";
  bool quoteText = true;
  std::string quote = "\"";
  std::string escape;            // put before a quote in a field; empty: the quote is doubled
  bool escapeInvisible = false;  // \r \t \n and \ written C-style
  std::string null;              // the text of a null field
  std::string dateFormat = "%m/%d/%y %H:%M:%S";  // strftime(3)
  bool isoDates = false;         // YYYY-MM-DDTHH:MM:SS (with milliseconds when there are any)
  Binary binary = Binary::Raw;
  bool booleanWords = false;     // TRUE/FALSE instead of 1/0
  std::string backend = "sqlite";  // Insert: sqlite, postgres, mysql or access
};

// Raises jet::Error on a bad option (an unknown backend) and when the
// output cannot be written.
void exportTable(const Table& table, const ExportOptions& options, std::FILE* out);
std::string exportTable(const Table& table, const ExportOptions& options);

// The default CSV.
void exportCsv(const Table& table, std::FILE* out);
std::string exportCsv(const Table& table);

}  // namespace jet
