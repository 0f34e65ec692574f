// jet: the engine's command line. `jet --help` lists the commands and the
// exit statuses; each command's --help says what it takes.
#include <getopt.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "jet/checker.h"
#include "jet/csv_export.h"
#include "jet/database.h"
#include "jet/dump.h"
#include "sql/sql_connection.h"
#include "tools/builder/content_builder.h"

#ifndef OSTREL_VERSION
#define OSTREL_VERSION "unknown"
#endif

namespace {

// Exit statuses.
constexpr int kDone = 0;
constexpr int kFindings = 1;   // the command ran and found faults (check)
constexpr int kUsage = 2;      // the command line is wrong
constexpr int kCouldNotRun = 3;  // a file, the engine or the output failed

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Standard output, checked: a full disk or a closed pipe is an error to
// report, never a silent loss.
void finishOutput() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno ? errno : EIO));
}

void print(const std::string& s) {
  if (std::fwrite(s.data(), 1, s.size(), stdout) != s.size())
    throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno ? errno : EIO));
}

std::string tsvField(const sql::SqlValue& v) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  switch (v.type()) {
    case sql::SqlValue::Type::Null: return "\\N";
    case sql::SqlValue::Type::Blob:
      out = "0x";
      for (unsigned char c : v.bytes()) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
      }
      return out;
    case sql::SqlValue::Type::Text:
      for (char c : v.asString()) {
        switch (c) {
          case '\\': out += "\\\\"; break;
          case '\t': out += "\\t"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          default: out.push_back(c);
        }
      }
      return out;
    default: return v.asString();
  }
}

int runSql(const std::string& file, const std::string& statement) {
  sql::SqlConnection connection(file);
  sql::ResultSet result = connection.execute(statement);
  if (!result.returnsRows) {
    print(std::to_string(result.changes) + "\n");
    return kDone;
  }
  std::string out;
  for (size_t i = 0; i < result.columns.size(); ++i) {
    if (i) out += '\t';
    out += result.columns[i];
  }
  out += '\n';
  for (const auto& row : result.rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) out += '\t';
      out += tsvField(row[i]);
    }
    out += '\n';
    if (out.size() >= (1 << 20)) {
      print(out);
      out.clear();
    }
  }
  print(out);
  return kDone;
}

struct Command {
  const char* name;
  const char* operands;  // as the usage shows them
  size_t count;          // how many operands it takes
  const char* summary;
  std::function<int(const std::vector<std::string>&)> run;
};

const std::vector<Command>& commands() {
  static const std::vector<Command> all = {
      {"tables", "FILE", 1, "the user tables, one per line",
       [](const std::vector<std::string>& a) {
         jet::Database db(a[0], jet::Database::Mode::ReadOnly);
         for (const std::string& name : db.userTableNames()) print(name + "\n");
         return kDone;
       }},
      {"export", "FILE TABLE", 2, "one table as CSV, as mdbtools' mdb-export prints it",
       [](const std::vector<std::string>& a) {
         jet::Database db(a[0], jet::Database::Mode::ReadOnly);
         jet::Pager::ReadScope scope(db.pager());  // one committed state throughout
         jet::exportCsv(db.table(a[1]), stdout);
         return kDone;
       }},
      {"dump", "FILE", 1, "every table in a canonical text form, for diff",
       [](const std::vector<std::string>& a) {
         jet::Database db(a[0], jet::Database::Mode::ReadOnly);
         jet::Pager::ReadScope scope(db.pager());
         jet::dumpDatabase(db, stdout);
         return kDone;
       }},
      {"check", "FILE", 1, "the consistency checker; exit status 1 with findings",
       [](const std::vector<std::string>& a) {
         jet::Database db(a[0], jet::Database::Mode::ReadOnly);
         jet::CheckReport report;
         {
           jet::Pager::ReadScope scope(db.pager());  // no commit lands halfway through the check
           report = jet::checkDatabase(db);
         }
         for (const std::string& note : report.notes) print("note: " + note + "\n");
         for (const std::string& error : report.errors) print(error + "\n");
         if (report.clean()) print(a[0] + ": clean\n");
         return report.clean() ? kDone : kFindings;
       }},
      {"sql", "FILE STATEMENT", 2,
       "one SQL statement: rows as tab-separated text under a header, or the number of rows changed",
       [](const std::vector<std::string>& a) { return runSql(a[0], a[1]); }},
      {"build", "CONTENT.json OUT.mdb", 2, "a new database from a JSON content description",
       [](const std::vector<std::string>& a) {
         std::ifstream in(a[0], std::ios::binary);
         if (!in) throw std::runtime_error(a[0] + ": cannot open");
         std::stringstream content;
         content << in.rdbuf();
         builder::buildDatabase(content.str(), a[1]);
         return kDone;
       }},
  };
  return all;
}

std::string usageLines() {
  std::string out = "usage: jet COMMAND [--help] OPERANDS...\n       jet --help | --version\n\ncommands:\n";
  for (const Command& c : commands()) {
    std::string line = std::string("  ") + c.name + " " + c.operands;
    line.resize(std::max<size_t>(line.size() + 2, 30), ' ');
    out += line + c.summary + "\n";
  }
  out +=
      "\nexit status: 0 done; 1 the check found faults; 2 a wrong command line;\n"
      "3 the command could not run (a file, the engine or the output failed).\n";
  return out;
}

std::string commandHelp(const Command& c) {
  return std::string("usage: jet ") + c.name + " " + c.operands + "\n" + c.summary + "\n";
}

// Options common to every command: --help, and nothing else yet.
bool wantsHelp(int argc, char** argv) {
  static const option kOptions[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
  optind = 1;
  opterr = 0;
  bool help = false;
  for (int c; (c = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1;) {
    if (c == 'h') help = true;
    else throw UsageError(std::string("unknown option ") + argv[optind - 1]);
  }
  return help;
}

int run(int argc, char** argv) {
  if (argc < 2) throw UsageError("no command given");
  const std::string first = argv[1];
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
    if (wantsHelp(argc - 1, argv + 1)) {
      print(commandHelp(c));
      return kDone;
    }
    std::vector<std::string> operands(argv + 1 + optind, argv + argc);
    if (operands.size() != c.count)
      throw UsageError(std::string(c.name) + " takes " + c.operands + ", " + std::to_string(operands.size()) +
                       (operands.size() == 1 ? " operand" : " operands") + " given");
    return c.run(operands);
  }
  throw UsageError("unknown command '" + first + "'");
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit fails the write (EFBIG), which is reported
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe fails the write (EPIPE), which is reported
  int status;
  try {
    status = run(argc, argv);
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
