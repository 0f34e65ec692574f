// jet: the engine's command line. `jet --help` lists the commands and the
// exit statuses; each command's --help says what it takes.
#include <getopt.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "jet/catalog.h"
#include "jet/checker.h"
#include "jet/compact.h"
#include "jet/database.h"
#include "jet/dump.h"
#include "jet/header.h"
#include "jet/schema_ddl.h"
#include "jet/table_export.h"
#include "sql/sqlite_copy.h"
#include "tools/builder/content_builder.h"
#include "tools/sql_shell.h"

#ifndef OSTREL_VERSION
// Used by --version when the build defines no version string of its own.
#define OSTREL_VERSION "unknown"
#endif

namespace {

// Exit statuses.
constexpr int kDone = 0;
constexpr int kFindings = 1;   // the command ran and found faults (check) or lost rows (recover)
constexpr int kUsage = 2;      // the command line is wrong
constexpr int kCouldNotRun = 3;  // a file, the engine or the output failed

// A wrong command line: main prints it with a pointer to --help and exits with kUsage, whereas
// every other std::exception gives kCouldNotRun.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Standard output, checked: a full disk or a closed pipe is an error to
// report, never a silent loss.
void finishOutput() {
  // fflush pushes out what stdio still buffers, and ferror catches an earlier write that failed
  // unnoticed; if errno was left at 0, the message falls back to EIO's text.
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno ? errno : EIO));
}

void print(const std::string& s) {
  // All command output goes through here, so a short write throws at once and the command stops
  // rather than producing more output.
  if (std::fwrite(s.data(), 1, s.size(), stdout) != s.size())
    throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno ? errno : EIO));
}

// A command's own options: getopt_long's table and a handler for each.
struct Options {
  // getopt's short-option letters; a ':' after a letter marks one that takes a value.
  std::string shortOptions;
  // Holds no terminating entry; parseOptions appends --help and the terminator itself.
  std::vector<option> longOptions;
  // Called with each option's code (the short letter, or the long entry's val) and its argument,
  // which is null for a flag; it stores into the command's settings or throws UsageError.
  std::function<void(int, const char*)> take;
  std::string help;  // the lines --help adds
};

// One subcommand as run dispatches it: the name as typed, the operand bounds, the help text, an
// options factory, and a body that returns the exit status.
struct Command {
  const char* name;
  const char* operands;  // as the usage shows them
  size_t count;          // how many operands it takes (at most `count` + `optional`)
  const char* summary;
  // Receives only the operands left once getopt has taken the options, and only after their count
  // has passed the check against count and optional.
  std::function<int(const std::vector<std::string>&)> run;
  // A factory, not a table: parseOptions and commandHelp each call it for a fresh Options, and the
  // default means no options beyond --help.
  std::function<Options()> options = [] { return Options{}; };
  // Extra operands allowed beyond count; sql, for instance, takes FILE plus an optional statement,
  // so 1 or 2 operands.
  size_t optional = 0;
};

// Maps -b's word to the export's binary mode; any other word is a command-line error, so it exits
// with kUsage rather than kCouldNotRun.
jet::ExportOptions::Binary binaryMode(const std::string& mode) {
  if (mode == "raw") return jet::ExportOptions::Binary::Raw;
  if (mode == "strip") return jet::ExportOptions::Binary::Strip;
  if (mode == "octal") return jet::ExportOptions::Binary::Octal;
  if (mode == "hex") return jet::ExportOptions::Binary::Hex;
  throw UsageError("-b takes strip, raw, octal or hex, not '" + mode + "'");
}

// --format's names only; the INSERT format is chosen through -I instead.
jet::ExportOptions::Format exportFormat(const std::string& name) {
  if (name == "csv") return jet::ExportOptions::Format::Csv;
  if (name == "tsv") return jet::ExportOptions::Format::Tsv;
  if (name == "json") return jet::ExportOptions::Format::Json;
  if (name == "jsonl") return jet::ExportOptions::Format::JsonLines;
  throw UsageError("--format takes csv, tsv, json or jsonl, not '" + name + "'");
}

// The table list's settings, filled by its options.
struct TableListSettings {
  // Names are separated by line breaks by default, and -1 restores this after a -d.
  std::string delimiter = "\n";
  bool system = false;
  std::string type = "any";  // table, linkedtable, systable or any
};
// A function-local static that the option handler fills during parsing and listTables reads
// afterwards; main runs one command per process, so it starts at its defaults.
TableListSettings& tableListSettings() {
  static TableListSettings settings;
  return settings;
}

Options tableListOptions() {
  Options o;
  o.shortOptions = "1d:St:";
  o.longOptions = {{"single-column", no_argument, nullptr, '1'},
                   {"delimiter", required_argument, nullptr, 'd'},
                   {"system", no_argument, nullptr, 'S'},
                   {"type", required_argument, nullptr, 't'}};
  // Options apply in the order given, so of -1 and -d, whichever comes last wins.
  o.take = [](int option, const char* arg) {
    TableListSettings& t = tableListSettings();
    switch (option) {
      case '1': t.delimiter = "\n"; break;
      case 'd': t.delimiter = arg; break;
      case 'S': t.system = true; break;
      case 't': {
        const std::string type = arg;
        if (type != "table" && type != "linkedtable" && type != "systable" && type != "any" && type != "all")
          throw UsageError("-t takes table, linkedtable, systable or any, not '" + type + "'");
        // "all" is accepted as another spelling of "any" and stored as "any", so listTables tests
        // only four values.
        t.type = type == "all" ? "any" : type;
        break;
      }
    }
  };
  o.help =
      "  -1, --single-column      one name per line (the default)\n"
      "  -d, --delimiter=TEXT     after each name instead of a line break\n"
      "  -S, --system             system tables too\n"
      "  -t, --type=TYPE          only tables (local), linkedtable, systable, or any (default)\n";
  return o;
}

// Reading goes on beside a damaged rollback journal, with a word that the
// file may be half-written.
void warnIfTorn(const jet::Database& db) {
  // A non-empty journal description means damage; the warning goes to standard error so it never
  // mixes with the data on standard output.
  if (!db.pager().journalDamage().empty())
    std::fprintf(stderr, "jet: warning: %s: %s; the file may be half-written\n", db.path().c_str(),
                 db.pager().journalDamage().c_str());
}

int listTables(const std::string& file) {
  const TableListSettings& t = tableListSettings();
  jet::Database db(file, jet::Database::Mode::ReadOnly);
  warnIfTorn(db);
  std::string out;
  // Names come out in the catalog's own order, unsorted.
  for (const jet::CatalogEntry& e : db.catalog().entries) {
    const bool system = e.isSystem();
    // Any entry kind other than a local table counts as linked.
    const bool linked = e.kind != jet::CatalogEntry::Kind::Table;
    // "any" lists user tables, and system ones only with -S; "systable" lists system tables alone
    // whatever -S says; "linkedtable" lists non-system entries that are not local tables; "table"
    // lists local user tables. -S matters only for "any".
    const bool wanted = t.type == "any"           ? (!system || t.system)
                        : t.type == "systable"    ? system
                        : t.type == "linkedtable" ? linked && !system
                                                  : !linked && !system;
    // The delimiter follows every name, the last one included: with -d ", " two tables print as
    // "A, B, ".
    if (wanted) out += e.name + t.delimiter;
  }
  // With no names at all, the output stays empty and no line break is added.
  if (!out.empty() && t.delimiter != "\n") out += '\n';  // the list ends its line, as mdb-tables does
  print(out);
  return kDone;
}

int showFormat(const std::string& file) {
  // Identifies the format from the file without opening it as a database; an unrecognised file
  // becomes a failure carrying the identifier's description.
  jet::FileFormat f = jet::identifyFormat(file);
  if (f.name == "unknown") throw std::runtime_error(file + ": " + f.description);
  std::string out = f.name + "\n" + "format: " + f.description + "\n";
  // Encryption, code page and sort order are printed only when the identifier could read them;
  // otherwise only the name and format lines appear.
  if (f.detailsKnown) {
    out += std::string("encrypted: ") + (f.encrypted ? "yes" : "no") + "\n";
    out += "code page: " + std::to_string(f.codePage) + "\n";
    // Printed as its LCID and version, with a note added when it is the general legacy order.
    out += "sort order: LCID " + std::to_string(f.sortOrder.lcid) + ", version " +
           std::to_string(f.sortOrder.version) + (f.sortOrder.isGeneralLegacy() ? " (General, legacy)" : "") + "\n";
  }
  print(out);
  return kDone;
}

// The sql command's shell options and optional script path, filled by sqlOptions' handler and read
// by runSql.
struct SqlSettings {
  tools::SqlShellOptions shell;
  std::string scriptFile;
};
SqlSettings& sqlSettings() {
  static SqlSettings settings;
  return settings;
}

Options sqlOptions() {
  Options o;
  // 'H' is missing from the short string, so --no-header has only its long form.
  o.shortOptions = "f:m:w";
  o.longOptions = {{"file", required_argument, nullptr, 'f'},
                   {"mode", required_argument, nullptr, 'm'},
                   {"no-header", no_argument, nullptr, 'H'},
                   {"write", no_argument, nullptr, 'w'}};
  o.take = [](int option, const char* arg) {
    SqlSettings& s = sqlSettings();
    switch (option) {
      // -f only records the path; runSql reads the file, and first refuses it if a statement
      // operand is given as well.
      case 'f': s.scriptFile = arg; break;
      case 'H': s.shell.header = false; break;
      case 'w': s.shell.write = true; break;
      case 'm': {
        const std::string mode = arg;
        using Mode = tools::SqlShellOptions::Mode;
        if (mode == "tsv") s.shell.mode = Mode::Tsv;
        else if (mode == "csv") s.shell.mode = Mode::Csv;
        else if (mode == "json") s.shell.mode = Mode::Json;
        else if (mode == "table") s.shell.mode = Mode::Table;
        else throw UsageError("--mode takes tsv, csv, json or table, not '" + mode + "'");
        break;
      }
    }
  };
  o.help =
      "  -f, --file=SCRIPT        read the statements from SCRIPT (without STATEMENT and -f:\n"
      "                           from standard input)\n"
      "  -m, --mode=MODE          tsv (default: tab-separated, \\t \\n \\r \\\\ escaped, null \\N),\n"
      "                           csv, json (an array per statement) or table (aligned)\n"
      "      --no-header          no line of column names\n"
      "  -w, --write              open the file for writing even if no statement writes\n";
  return o;
}

// Reads a stream to its end in 64 KiB pieces. fread returns 0 both at end of file and on error, so
// ferror afterwards tells the two apart.
std::string readAll(std::FILE* in, const std::string& name) {
  std::string text;
  char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) text.append(chunk, n);
  if (std::ferror(in)) throw std::runtime_error(name + ": cannot read: " + std::strerror(errno ? errno : EIO));
  return text;
}

// Opens in binary mode so the bytes reach the caller unchanged; an open failure reports the path
// with errno's text.
std::string readFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error(path + ": cannot open: " + std::strerror(errno));
  // fclose runs when guard leaves scope, whether readAll returns or throws.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(f, std::fclose);
  return readAll(f, path);
}

// The statements come from exactly one source: the second operand, the -f file, or standard input
// when neither is given.
int runSql(const std::vector<std::string>& a) {
  const SqlSettings& s = sqlSettings();
  std::string script;
  if (a.size() == 2) {
    if (!s.scriptFile.empty()) throw UsageError("give a STATEMENT or -f, not both");
    script = a[1];
  } else if (!s.scriptFile.empty()) {
    script = readFile(s.scriptFile);
  } else {
    script = readAll(stdin, "standard input");
  }
  // a[0] is the database file; after this returns, finishOutput in main still checks stdout for
  // any write that failed.
  tools::runSqlScript(a[0], script, s.shell, stdout);
  return kDone;
}

// A backend the INSERT export and the schema know, or a wrong command line.
std::string knownBackend(const char* name) {
  try {
    // Called only to see whether the name is accepted: the result is discarded, and whatever it
    // throws becomes a usage error with the same text.
    jet::ddlBackend(name);
  } catch (const std::exception& e) {
    throw UsageError(e.what());
  }
  return name;
}

std::string& schemaBackend() {
  // The backend schema uses when -b is not given.
  static std::string backend = "access";
  return backend;
}

Options schemaOptions() {
  Options o;
  o.shortOptions = "b:";
  o.longOptions = {{"backend", required_argument, nullptr, 'b'}};
  // This is the only option, so the option code is ignored.
  o.take = [](int, const char* arg) { schemaBackend() = knownBackend(arg); };
  o.help = "  -b, --backend=BACKEND    access (default), sqlite, postgres or mysql\n";
  return o;
}

// The export's settings, filled by its options.
jet::ExportOptions& exportSettings() {
  static jet::ExportOptions settings;
  return settings;
}

Options exportOptions() {
  Options o;
  // 'F' and 'i' are missing from the short string, so --format and --iso-dates exist only in their
  // long forms.
  o.shortOptions = "Hd:R:Qq:X:eI:D:T:0:b:B";
  o.longOptions = {{"no-header", no_argument, nullptr, 'H'},     {"delimiter", required_argument, nullptr, 'd'},
                   {"row-delimiter", required_argument, nullptr, 'R'}, {"no-quote", no_argument, nullptr, 'Q'},
                   {"quote", required_argument, nullptr, 'q'},     {"escape", required_argument, nullptr, 'X'},
                   {"escape-invisible", no_argument, nullptr, 'e'}, {"insert", required_argument, nullptr, 'I'},
                   {"date-format", required_argument, nullptr, 'D'}, {"datetime-format", required_argument, nullptr, 'T'},
                   {"null", required_argument, nullptr, '0'},      {"bin", required_argument, nullptr, 'b'},
                   {"boolean-words", no_argument, nullptr, 'B'},   {"format", required_argument, nullptr, 'F'},
                   {"iso-dates", no_argument, nullptr, 'i'}};
  o.take = [](int option, const char* arg) {
    jet::ExportOptions& e = exportSettings();
    switch (option) {
      case 'H': e.header = false; break;
      case 'd': e.delimiter = arg; break;
      case 'R': e.rowDelimiter = arg; break;
      case 'Q': e.quoteText = false; break;
      case 'q': e.quote = arg; break;
      case 'X': e.escape = arg; break;
      case 'e': e.escapeInvisible = true; break;
      case 'I': {
        const std::string backend = knownBackend(arg);
        // -I is refused once --format has chosen anything but CSV; a repeated -I only changes the
        // backend, because Insert is allowed as well.
        if (e.format != jet::ExportOptions::Format::Csv && e.format != jet::ExportOptions::Format::Insert)
          throw UsageError("-I and --format cannot go together");
        e.format = jet::ExportOptions::Format::Insert;
        e.backend = backend;
        break;
      }
      case 'D': break;  // date-only columns are not told apart: -T sets the form of every date
      case 'T': e.dateFormat = arg; break;
      case '0': e.null = arg; break;
      case 'b': e.binary = binaryMode(arg); break;
      case 'B': e.booleanWords = true; break;
      case 'F':
        // Fails once any format other than CSV is set, whether by -I or by an earlier --format:
        // "--format json --format tsv" fails, while "--format csv --format tsv" passes.
        if (e.format != jet::ExportOptions::Format::Csv) throw UsageError("-I and --format cannot go together");
        e.format = exportFormat(arg);
        break;
      case 'i': e.isoDates = true; break;
    }
  };
  o.help =
      "  -H, --no-header          no header line\n"
      "  -d, --delimiter=TEXT     between fields (default ,)\n"
      "  -R, --row-delimiter=TEXT after each row (default a line break)\n"
      "  -Q, --no-quote           text, dates and binary values without quotes\n"
      "  -q, --quote=TEXT         around text, dates and binary values (default \")\n"
      "  -X, --escape=TEXT        before a quote (or itself) inside a value; default: the quote doubled\n"
      "  -e, --escape-invisible   \\r \\t \\n and \\\\ written C-style\n"
      "  -0, --null=TEXT          for a null value (default nothing)\n"
      "  -T, --datetime-format=F  dates by strftime(3) (default %m/%d/%y %H:%M:%S)\n"
      "  -D, --date-format=F      accepted as mdb-export takes it; -T sets every date\n"
      "      --iso-dates          dates as YYYY-MM-DDTHH:MM:SS[.fff]\n"
      "  -b, --bin=MODE           binary values: raw (default), strip, octal or hex\n"
      "  -B, --boolean-words      TRUE/FALSE instead of 1/0\n"
      "  -I, --insert=BACKEND     INSERT statements for sqlite, postgres, mysql or access\n"
      "      --format=FORMAT      csv (default), tsv (tab-separated, escaped, null \\N),\n"
      "                           json (one array) or jsonl (one object per line); JSON\n"
      "                           values are exact: numbers, text, ISO 8601 dates, binary\n"
      "                           as base64\n";
  return o;
}

// A recovery's report: a line per table, then what it lost.
std::string recoveryReport(const jet::RecoverReport& report) {
  std::string out;
  // A damaged journal is reported first, as its own line before any table.
  if (!report.damagedJournal.empty())
    out += report.damagedJournal + "; the copy holds the file as it stands, which a crash may have left half-written\n";
  for (const jet::RecoverReport::TableReport& t : report.tables) {
    out += t.name + ": ";
    // A table whose definition is lost prints no counts, though its reasons still follow below it.
    if (t.definitionLost) {
      out += "lost (its definition cannot be read)\n";
    } else {
      // Singular only at exactly one ("1 row", "0 rows"); the lost-row part appears only when
      // non-zero, e.g. "T: 5 rows, 2 lost".
      out += std::to_string(t.rowsCopied) + (t.rowsCopied == 1 ? " row" : " rows");
      if (t.rowsLost) out += ", " + std::to_string(t.rowsLost) + " lost";
      if (t.valuesLost) out += ", " + std::to_string(t.valuesLost) + (t.valuesLost == 1 ? " value" : " values") + " lost";
      if (!t.pagesSkipped.empty()) {
        out += ", pages skipped:";
        // Skipped page numbers follow, separated by spaces, e.g. ", pages skipped: 12 40".
        for (uint32_t p : t.pagesSkipped) out += " " + std::to_string(p);
      }
      out += "\n";
    }
    // Each reason is indented two spaces under its table's line.
    for (const std::string& why : t.reasons) out += "  " + why + "\n";
  }
  return out;
}

jet::CompactOptions& compactSettings() {
  static jet::CompactOptions settings;
  return settings;
}

Options compactOptions() {
  Options o;
  o.shortOptions = "k";
  o.longOptions = {{"keep-backup", no_argument, nullptr, 'k'}, {"sort-order", required_argument, nullptr, 's'}};
  // --sort-order has val 's' but no short letter, so only the long form reaches that case.
  o.take = [](int option, const char* arg) {
    jet::CompactOptions& c = compactSettings();
    switch (option) {
      case 'k': c.keepBackup = true; break;
      case 's':
        if (std::string(arg) != "general") throw UsageError("--sort-order takes general, not '" + std::string(arg) + "'");
        c.generalSortOrder = true;
        break;
    }
  };
  o.help =
      "  -k, --keep-backup        in place: keep the file as it was as FILE.bak\n"
      "      --sort-order=general the header and every text column name the General\n"
      "                           sort order, and every index is keyed in it\n";
  return o;
}

const std::vector<Command>& commands() {
  // Built once. Its order is the order of the usage listing, and run picks the entry whose name
  // equals the command word exactly.
  static const std::vector<Command> all = {
      {"tables", "[OPTIONS] FILE", 1, "the user tables (local and linked), one per line",
       [](const std::vector<std::string>& a) { return listTables(a[0]); }, tableListOptions},
      {"count", "FILE TABLE", 2, "how many rows a table holds",
       [](const std::vector<std::string>& a) {
         jet::Database db(a[0], jet::Database::Mode::ReadOnly);
         warnIfTorn(db);
         jet::Pager::ReadScope scope(db.pager());
         print(std::to_string(db.table(a[1]).def().rowCount) + "\n");
         return kDone;
       }},
      {"ver", "FILE", 1,
       "the file's format (the name mdb-ver prints first), and whether it is encrypted, its code page and sort "
       "order; reads Jet 3 and ACE files too",
       [](const std::vector<std::string>& a) { return showFormat(a[0]); }},
      {"export", "[OPTIONS] FILE TABLE", 2,
       "one table as CSV (by default as mdbtools' mdb-export prints it), TSV, JSON or INSERT statements",
       [](const std::vector<std::string>& a) {
         jet::Database db(a[0], jet::Database::Mode::ReadOnly);
         warnIfTorn(db);
         jet::Pager::ReadScope scope(db.pager());  // one committed state throughout
         // Rows are written straight to stdout with the settings gathered while the options were
         // parsed.
         jet::exportTable(db.table(a[1]), exportSettings(), stdout);
         return kDone;
       },
       exportOptions},
      {"json", "FILE TABLE", 2, "one table as JSON, one object per row and line (export --format jsonl)",
       [](const std::vector<std::string>& a) {
         jet::Database db(a[0], jet::Database::Mode::ReadOnly);
         warnIfTorn(db);
         jet::Pager::ReadScope scope(db.pager());
         // A fresh ExportOptions, so export's settings never affect json; only the format is set.
         jet::ExportOptions options;
         options.format = jet::ExportOptions::Format::JsonLines;
         jet::exportTable(db.table(a[1]), options, stdout);
         return kDone;
       }},
      {"dump", "FILE", 1, "every table in a canonical text form, for diff",
       [](const std::vector<std::string>& a) {
         jet::Database db(a[0], jet::Database::Mode::ReadOnly);
         warnIfTorn(db);
         jet::Pager::ReadScope scope(db.pager());
         jet::dumpDatabase(db, stdout);
         return kDone;
       }},
      {"check", "FILE", 1, "the consistency checker; exit status 1 with findings",
       [](const std::vector<std::string>& a) {
         jet::Database db(a[0], jet::Database::Mode::ReadOnly);
         warnIfTorn(db);
         // Declared outside the inner block so the report outlives the read scope and is printed
         // after it has ended.
         jet::CheckReport report;
         {
           jet::Pager::ReadScope scope(db.pager());  // no commit lands halfway through the check
           report = jet::checkDatabase(db);
         }
         // Notes print first, each prefixed "note: ", then one line per error.
         for (const std::string& note : report.notes) print("note: " + note + "\n");
         for (const std::string& error : report.errors) print(error + "\n");
         if (report.clean()) print(a[0] + ": clean\n");
         // The exit status follows clean(): kFindings whenever it is false.
         return report.clean() ? kDone : kFindings;
       }},
      {"sql", "[OPTIONS] FILE [STATEMENTS]", 1,
       "SQL statements (SQLite's dialect over the file's tables), from the command line, -f or standard "
       "input: each statement's rows under a header, or how many rows it changed",
       runSql, sqlOptions, 1},
      {"schema", "[--backend BACKEND] FILE", 1,
       "DDL that recreates the tables, primary keys, indexes and enforced relationships in another database",
       [](const std::vector<std::string>& a) {
         jet::Database db(a[0], jet::Database::Mode::ReadOnly);
         warnIfTorn(db);
         jet::Pager::ReadScope scope(db.pager());
         // ddlBackend is called again on the stored name, which is either the default or one
         // knownBackend accepted while parsing.
         print(jet::schemaDdl(db, jet::ddlBackend(schemaBackend())));
         return kDone;
       },
       schemaOptions},
      {"to-sqlite", "FILE OUT.sqlite", 2,
       "every table into a new SQLite file, with its primary key and indexes, in one transaction",
       [](const std::vector<std::string>& a) {
         // Nothing is printed on success; any failure reaches main as an exception.
         sql::copyToSqlite(a[0], a[1]);
         return kDone;
       }},
      {"from-sqlite", "IN.sqlite OUT.mdb", 2,
       "every table of a SQLite file into a new Jet 4 file, with its primary key and the indexes Jet can keep",
       [](const std::vector<std::string>& a) {
         std::vector<std::string> notes;
         // Notes go to standard error, one line each, and never change the exit status.
         sql::copyFromSqlite(a[0], a[1], &notes);
         for (const std::string& note : notes) std::fprintf(stderr, "jet: %s\n", note.c_str());
         return kDone;
       }},
      {"compact", "[OPTIONS] FILE [OUT]", 1,
       "the database written again without the space its changes left behind, into OUT or in place of FILE",
       [](const std::vector<std::string>& a) {
         // Two operands mean a copy into OUT; one means FILE is rewritten in place.
         if (a.size() == 2) {
           // --keep-backup means something only in place, so pairing it with OUT is a usage error
           // rather than an option silently ignored.
           if (compactSettings().keepBackup) throw UsageError("--keep-backup is for compacting in place, without OUT");
           jet::compactToFile(a[0], a[1], compactSettings());
         } else {
           jet::compactInPlace(a[0], compactSettings());
         }
         return kDone;
       },
       compactOptions, 1},
      {"recover", "DAMAGED OUT", 2,
       "every row that can still be read from a damaged database, into a new sound file, with what was lost",
       [](const std::vector<std::string>& a) {
         const jet::RecoverReport report = jet::recoverToFile(a[0], a[1]);
         print(recoveryReport(report));
         // A recovery that lost anything still writes OUT and the report, but exits with
         // kFindings.
         return report.lostNothing() ? kDone : kFindings;
       }},
      {"build", "CONTENT.json OUT.mdb", 2, "a new database from a JSON content description",
       [](const std::vector<std::string>& a) {
         // The whole description is read into memory first, so a missing or unreadable file fails
         // before OUT is touched.
         builder::buildDatabase(readFile(a[0]), a[1]);
         return kDone;
       }},
  };
  return all;
}

std::string usageLines() {
  std::string out = "usage: jet COMMAND [--help] OPERANDS...\n       jet --help | --version\n\ncommands:\n";
  for (const Command& c : commands()) {
    std::string line = std::string("  ") + c.name + " " + c.operands;
    // Pads the command column to at least 30 characters and always leaves two spaces after it: "
    // count FILE TABLE" (18 characters) becomes 30, and "  export [OPTIONS] FILE TABLE" (29)
    // becomes 31.
    line.resize(std::max<size_t>(line.size() + 2, 30), ' ');
    out += line + c.summary + "\n";
  }
  out +=
      "\nexit status: 0 done; 1 the check found faults, or recover lost something;\n"
      "2 a wrong command line; 3 the command could not run (a file, the engine or\n"
      "the output failed).\n";
  return out;
}

// What a command's --help tells after its options (and its manual page says).
const char* commandDetails(const std::string& name) {
  // Keyed by the command's name, with one paragraph per command.
  if (name == "tables")
    return "Linked tables are listed with the local ones unless -t picks a kind. The list\n"
           "ends its line whatever the delimiter, as mdb-tables' does.\n";
  if (name == "count")
    return "The count kept in the table's definition, as mdb-count gives it; jet check\n"
           "tells whether it is right.\n";
  if (name == "ver")
    return "First the name mdbtools' mdb-ver prints (JET3, JET4, ACE12 ... ACE17,\n"
           "MSISAM), then what it is, and for Jet 4 and ACE files whether it is\n"
           "encrypted, its code page and its sort order. Only the first page is read,\n"
           "so it also names files the other commands refuse.\n";
  if (name == "export")
    return "The options mean what mdb-export's mean, and without options the output is\n"
           "what mdb-export prints, apart from what mdb-export loses: characters beyond\n"
           "the Basic Multilingual Plane, empty text (it prints nothing, as for null),\n"
           "binary values after a zero byte, and dates before 1899-12-30 (printed as\n"
           "the true date). -D is accepted and changes nothing: -T sets the form of\n"
           "every date. -I writes one INSERT statement per row with literals that\n"
           "database reads back exactly; with jet schema of the same backend it\n"
           "recreates the table. Rows stream: memory does not grow with the table.\n";
  if (name == "json")
    return "Numbers, text, ISO 8601 dates and binary values as base64, exactly as\n"
           "stored; the same as export --format jsonl.\n";
  if (name == "dump")
    return "Each table's columns and indexes, then its rows in primary key order (else\n"
           "as stored), one value per field in a form that does not depend on the\n"
           "locale: two files with the same content dump the same.\n";
  if (name == "check")
    return "Reads every page the file uses: the header, the catalog, each table's\n"
           "definition, usage maps and rows, every index entry against every row, and\n"
           "long values. Each fault is a line on standard output; the exit status is 1\n"
           "when there is any, 0 when the file is clean. A commit that was interrupted\n"
           "is read around (its journal holds the pages as they were) and said in a\n"
           "note.\n";
  if (name == "sql")
    return "Each table of the file is a table of the same name; text compares as Jet\n"
           "compares it (case-blind). The file opens read-only unless a statement\n"
           "writes. Statements run in order, so BEGIN ... COMMIT spans statements; the\n"
           "first failure ends the run (exit status 3) and undoes that statement, and a\n"
           "transaction the script leaves open is rolled back. Changes are written in\n"
           "a transaction a crash cannot tear. Rows print as they are fetched (table\n"
           "mode holds one statement's rows to align them); a statement that changes\n"
           "rows prints how many (on standard error in csv and json modes).\n";
  if (name == "schema")
    return "Columns with their types mapped, autonumbers as the target makes them,\n"
           "NOT NULL where Access requires a value (and for Yes/No columns), defaults\n"
           "that are literals, Now() or Date(), primary keys, indexes, and the\n"
           "relationships Jet enforces as foreign keys with their cascades; names\n"
           "quoted the target's way. Other default expressions and validation rules\n"
           "are left out. The access backend writes Jet's own DDL, which takes no\n"
           "defaults.\n";
  if (name == "to-sqlite")
    return "OUT.sqlite must not exist. Columns take the types the tables have through\n"
           "jet sql; rows are copied one by one (memory does not grow with the\n"
           "tables). The file is made as OUT.sqlite.partial-XXXXXX and takes its name\n"
           "only when complete, never over a file: a failure leaves nothing, a killed\n"
           "run only that partial file, which the next run into OUT.sqlite removes.\n";
  if (name == "from-sqlite")
    return "Column types come from the declared types and the values: whole numbers\n"
           "Long (Decimal when one does not fit), text Text(255) (Memo when one is\n"
           "longer), dates declared as such Date/Time, reals Double, blobs OLE. An\n"
           "index Jet cannot keep (on a Memo or OLE column, an expression, more than 10\n"
           "columns), a virtual table and a name Access refuses are left out or\n"
           "renamed, each told on standard error. OUT.mdb must not exist; it is made\n"
           "as OUT.mdb.partial-XXXXXX and takes its name only when complete, never\n"
           "over a file: a failure leaves nothing, a killed run only that partial file\n"
           "and its journal, which the next run into OUT.mdb removes.\n";
  if (name == "compact")
    return "Every table, system tables too, is written again into a fresh file: rows in\n"
           "primary key order, indexes built anew, no free page left; definitions,\n"
           "queries, permissions, relationships and properties come over unchanged, and\n"
           "a table's catalog Id becomes its new definition page wherever it is named.\n"
           "The copy must pass the consistency check before it takes a name. With OUT\n"
           "(which must not exist) it is made as OUT.partial-XXXXXX and renamed when\n"
           "complete. Without OUT, FILE is replaced: the copy is made as\n"
           "FILE.partial-XXXXXX while compact holds FILE's write lock (others read on;\n"
           "a writer waits, for the lock wait at most), then FILE is kept as FILE.bak\n"
           "and the copy renamed over it while no statement reads, and FILE.bak is\n"
           "removed unless --keep-backup (where the file system has no hard links, as\n"
           "exFAT, FILE.bak is a copy, made only with --keep-backup). Programs that\n"
           "have FILE open read the compacted file from their next statement. A kill\n"
           "leaves FILE old or new, complete, and at most the partial copy and its\n"
           "journal (or, at the rename, FILE.bak); the next run into the same FILE or\n"
           "OUT removes such a partial copy and journal. A file whose text indexes\n"
           "use a sort order other than General (legacy) is refused unless\n"
           "--sort-order=general rewrites it in that order.\n";
  if (name == "recover")
    return "DAMAGED is only read. Each table comes over as compact writes it, with what\n"
           "can be read: a page that is not the table's is skipped, a row that cannot\n"
           "be read is lost, a value that cannot be read (a long value whose pages are\n"
           "gone) becomes null and its row keeps its other columns, a row the new\n"
           "indexes refuse (a duplicate key) is lost, and a table whose definition\n"
           "cannot be read is lost with its catalog rows. Indexes are keyed in the\n"
           "General sort order. The report names each table with its rows recovered\n"
           "and what it lost; the exit status is 1 when anything was lost. OUT (which\n"
           "must not exist) is made as OUT.partial-XXXXXX, passes the consistency\n"
           "check, and is renamed when complete; a killed run leaves only that partial\n"
           "file and its journal, which the next run into OUT removes. A damaged\n"
           "rollback journal beside DAMAGED (a crash's, cut or changed afterwards) is\n"
           "kept: the copy holds DAMAGED as it stands, the report says so first, and\n"
           "the exit status is 1.\n";
  if (name == "build")
    return "The description names each table's columns (\"NAME TYPE\"), its indexes\n"
           "(\"NAME [PRIMARY] [UNIQUE] : COLUMN...\") and its rows as objects.\n";
  // A name with no entry gives an empty string, which commandHelp takes to mean no details.
  return "";
}

// The usage line and summary come first, then an options section only when the command has
// options, then the details when there are any.
std::string commandHelp(const Command& c) {
  std::string help = std::string("usage: jet ") + c.name + " " + c.operands + "\n" + c.summary + "\n";
  // The factory is called only for its help text; the handler it builds is never run here.
  std::string options = c.options().help;
  if (!options.empty()) help += "\noptions:\n" + options;
  if (const std::string details = commandDetails(c.name); !details.empty()) help += "\n" + details;
  return help;
}

// Parses the command's options (and --help, which every command takes);
// returns false when --help was given.
bool parseOptions(const Command& c, int argc, char** argv) {
  Options o = c.options();
  std::string shortOptions = ":h" + o.shortOptions;  // ':' tells a missing value from an unknown option
  std::vector<option> longOptions = o.longOptions;
  // Every command's table gets --help, and ":h" heads the short string, so -h and --help work
  // after any command.
  longOptions.push_back({"help", no_argument, nullptr, 'h'});
  // getopt_long stops at an entry whose name is null, so the array must end with one.
  longOptions.push_back({nullptr, 0, nullptr, 0});
  // optind = 1 restarts getopt on the shifted argv, whose element 0 is the command word, and
  // opterr = 0 silences getopt's own messages so UsageError is the only report.
  optind = 1;
  opterr = 0;
  bool help = false;
  for (int opt; (opt = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) != -1;) {
    // optind already points past the word just read, so argv[optind - 1] is that word; it serves
    // only the messages below, to tell a long option from a short one.
    const std::string given = argv[optind - 1];  // a long option, or the short options' word
    if (opt == 'h') help = true;
    else if (opt == ':')
      throw UsageError("option " + (given.rfind("--", 0) == 0 ? given : "-" + std::string(1, static_cast<char>(optopt))) +
                       " needs a value");
    else if (opt == '?')
      throw UsageError(given.rfind("--", 0) == 0 ? (optopt ? "option " + given.substr(0, given.find('=')) + " takes no value"
                                                            : "unknown option " + given.substr(0, given.find('=')))
                                                 : "unknown option -" + std::string(1, static_cast<char>(optopt)));
    else o.take(opt, optarg);
  }
  // --help only sets a flag and parsing goes on, so a wrong option anywhere on the line still
  // gives a usage error instead of the help.
  return !help;
}

int run(int argc, char** argv) {
  if (argc < 2) throw UsageError("no command given");
  const std::string first = argv[1];
  // The plain word "help" also shows the general usage, and "-h" means this only as the first
  // argument; after a command word it asks for that command's help.
  if (first == "--help" || first == "-h" || first == "help") {
    print(usageLines());
    return kDone;
  }
  if (first == "--version") {
    print(std::string("jet ") + OSTREL_VERSION + "\n");
    return kDone;
  }
  for (const Command& c : commands()) {
    if (first != c.name) continue;
    // argv is shifted by one so getopt sees the command word as its program name. GNU getopt moves
    // operands behind the options, so from argv + 1 + optind onward everything is an operand.
    if (!parseOptions(c, argc - 1, argv + 1)) {
      print(commandHelp(c));
      return kDone;
    }
    std::vector<std::string> operands(argv + 1 + optind, argv + argc);
    // compact, for example (count 1, optional 1), accepts one or two operands; with three it
    // reports "compact takes [OPTIONS] FILE [OUT], 3 operands given".
    if (operands.size() < c.count || operands.size() > c.count + c.optional)
      throw UsageError(std::string(c.name) + " takes " + c.operands + ", " + std::to_string(operands.size()) +
                       (operands.size() == 1 ? " operand" : " operands") + " given");
    return c.run(operands);
  }
  // Reached only when no name matches exactly; there is no matching by prefix.
  throw UsageError("unknown command '" + first + "'");
}

}  // namespace

// Turns run's result and exceptions into the exit statuses: the command's own status on success,
// kUsage for UsageError, and kCouldNotRun for any other std::exception.
int main(int argc, char** argv) {
  std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit fails the write (EFBIG), which is reported
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe fails the write (EPIPE), which is reported
  int status;
  try {
    status = run(argc, argv);
    // Output is flushed and checked before the status is returned, so a write failure that stdio
    // had buffered turns a success into kCouldNotRun.
    finishOutput();
  } catch (const UsageError& e) {
    std::fprintf(stderr, "jet: %s\nTry 'jet --help' for more information.\n", e.what());
    return kUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "jet: %s\n", e.what());
    return kCouldNotRun;
  }
  return status;
}
