// jet sql: runs a script of SQL statements on a Jet file and prints each
// statement's rows as they are fetched.
#pragma once

#include <cstdio>
#include <string>

namespace tools {

struct SqlShellOptions {
  enum class Mode { Tsv, Csv, Json, Table };
  Mode mode = Mode::Tsv;
  bool header = true;
  bool write = false;  // open for writing even when every statement only reads
};

// Runs `script` on `file`, opened read-only unless a statement writes (or
// options.write). Rows go to `out` (table mode holds one statement's rows
// to align them; the others hold none); a statement that changes rows
// prints how many. Raises on the first failure; a transaction the script
// left open is rolled back.
void runSqlScript(const std::string& file, const std::string& script, const SqlShellOptions& options, std::FILE* out);

}  // namespace tools
