// Writes a manual page for each jet command from its --help text, so that
// the pages say what the program says:
//   jet_man_pages JET VERSION OUTDIR  ->  OUTDIR/jet-COMMAND.1.gz
// The help's form: "usage: jet NAME OPERANDS", a summary line, then
// optionally "options:" with entries whose descriptions start at column 27,
// then paragraphs.
#include <stdio.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Help lines in an options block: if the first 27 characters are blank, the line continues the
// last description; otherwise those characters hold the option names.
constexpr size_t kDescriptionColumn = 27;

// Each embedded quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
// 'it'\''s'.
std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Output is read in 4096-byte chunks until EOF. pclose gives a nonzero status on a failed exit,
// which throws and ends the tool.
std::string run(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + command);
  std::string out;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
  if (::pclose(p) != 0) throw std::runtime_error(command + " failed");
  return out;
}

// getline drops each '\n' and keeps a last line that has no newline; text ending in a newline
// yields no trailing empty line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Only spaces are trimmed; an empty or all-space string gives "".
std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Roff text: backslashes escaped, option dashes as minus signs, no line
// read as a request.
std::string roff(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // \e prints a backslash in roff.
    if (c == '\\') out += "\\e";
    else if (c == '-' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '-' || text[i - 1] == '(' || text[i - 1] == '['))
      out += "\\-";
    else out.push_back(c);
  }
  // A line starting with '.' or '\'' would be read as a request; the zero-width \& in front
  // prevents that.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// Throws unless the help has at least two lines and the first starts with the usage prefix. With
// "usage: jet copy SRC DST", the synopsis is ".B jet copy" followed by "SRC DST".
std::string page(const std::string& command, const std::string& help, const std::string& version) {
  const std::vector<std::string> in = lines(help);
  const std::string usagePrefix = "usage: jet " + command;
  if (in.size() < 2 || in[0].rfind(usagePrefix, 0) != 0) throw std::runtime_error("jet " + command + " --help: no usage line");
  std::string upper = "JET-" + command;
  // ASCII-only uppercasing, independent of the locale.
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  std::string out = ".TH " + upper + " 1 \"\" \"ostrel " + version + "\" \"User Commands\"\n";
  out += ".SH NAME\njet\\-" + roff(command) + " \\- " + roff(in[1]) + "\n";
  out += ".SH SYNOPSIS\n.B jet " + roff(command) + "\n" + roff(trim(in[0].substr(usagePrefix.size()))) + "\n";

  std::string options, description;
  bool inOptions = false, paragraphOpen = false;
  for (size_t i = 2; i < in.size(); ++i) {
    const std::string& line = in[i];
    if (line == "options:") {
      inOptions = true;
      continue;
    }
    if (line.empty()) {
      inOptions = false;
      paragraphOpen = false;
      continue;
    }
    if (inOptions) {
      // For example, 27 spaces followed by text is a continuation; a line of exactly 27 spaces is
      // not, and gives an empty .TP entry.
      const bool continuation = line.size() > kDescriptionColumn && trim(line.substr(0, kDescriptionColumn)).empty();
      if (continuation) {
        options += roff(trim(line)) + "\n";
      } else {
        // "  -f, --force" becomes ".B \-f, \-\-force": the first dash follows the start of the
        // trimmed text, the second a space, the third a dash.
        options += ".TP\n.B " + roff(trim(line.substr(0, kDescriptionColumn))) + "\n";
        if (line.size() > kDescriptionColumn) options += roff(trim(line.substr(kDescriptionColumn))) + "\n";
      }
      continue;
    }
    if (!paragraphOpen) description += ".PP\n";
    paragraphOpen = true;
    description += roff(line) + "\n";
  }
  // substr(4) drops the first ".PP\n", since .SH already starts a paragraph. With no paragraphs,
  // the summary line plus a period is used.
  out += ".SH DESCRIPTION\n" + (description.empty() ? roff(in[1]) + ".\n" : description.substr(4));
  if (!options.empty()) out += ".SH OPTIONS\n" + options;
  out += ".SH EXIT STATUS\nAs for every command: see\n.BR jet (1).\n";
  out += ".SH SEE ALSO\n.BR jet (1)\n";
  return out;
}

void writeGzip(const std::string& path, const std::string& text) {
  gzFile f = gzopen(path.c_str(), "wb9");  // no name or time in the header: the same bytes each build
  if (!f) throw std::runtime_error(path + ": cannot create");
  // gzwrite takes an unsigned length and returns the bytes written, so a short write counts as a
  // failure. The file is closed before either error is raised.
  const bool ok = gzwrite(f, text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size());
  if (gzclose(f) != Z_OK || !ok) throw std::runtime_error(path + ": cannot write");
}

}  // namespace

int main(int argc, char** argv) {
  // Exits with 2 for a wrong argument count and 1 for any failure.
  if (argc != 4) {
    std::fprintf(stderr, "usage: jet_man_pages JET VERSION OUTDIR\n");
    return 2;
  }
  try {
    const std::string jet = shellQuoted(argv[1]);
    bool inCommands = false;
    int written = 0;
    for (const std::string& line : lines(run(jet + " --help"))) {
      if (line == "commands:") {
        inCommands = true;
        continue;
      }
      // Before "commands:" nothing is read. Inside the list, an empty line ends it, while an
      // unindented non-empty line is skipped and the list goes on.
      if (!inCommands || line.rfind("  ", 0) != 0) {
        inCommands = inCommands && !line.empty();
        continue;
      }
      // The first word is the command: "  copy   Copy files" gives "copy".
      const std::string command = trim(line).substr(0, trim(line).find(' '));
      // The version goes into the .TH line; OUTDIR must already exist, or writeGzip throws.
      writeGzip(std::string(argv[3]) + "/jet-" + command + ".1.gz", page(command, run(jet + " " + command + " --help"), argv[2]));
      ++written;
    }
    if (written == 0) throw std::runtime_error("jet --help lists no commands");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "jet_man_pages: %s\n", e.what());
    return 1;
  }
  return 0;
}
