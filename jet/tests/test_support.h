// Helpers shared by the engine's tests: where the shared samples and
// fixtures are, scratch copies of them, a folder on a case-blind file
// system, and running mdbtools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace jet {
struct TableSpec;
}

namespace jet::test {

std::filesystem::path sharedDir();
// Every Access-made sample and every fixture database the tests read.
std::vector<std::filesystem::path> allDatabases();
std::filesystem::path smallArchive();

// A fresh temporary folder, removed when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }
  // Copies `source` into the folder (writable) and returns the copy's path.
  std::filesystem::path copy(const std::filesystem::path& source, const std::string& name = "") const;

 private:
  std::filesystem::path path_;
};

// A folder on exFAT, in a file image mounted through FUSE (and a loop
// device) while the object lives: names compare without letter case, and
// the file system has no hard links, no exclusive rename, no symbolic
// links and no permissions. Mounting needs root, /dev/fuse, a free loop
// device and exfatprogs and exfat-fuse; without them skipReason() says
// what is missing (for GTEST_SKIP) and path() is empty.
class CaseBlindFolder {
 public:
  CaseBlindFolder();
  ~CaseBlindFolder();  // unmounts; what was in it goes with the image
  CaseBlindFolder(const CaseBlindFolder&) = delete;
  CaseBlindFolder& operator=(const CaseBlindFolder&) = delete;
  const std::filesystem::path& path() const { return mounted_; }
  const std::string& skipReason() const { return reason_; }

 private:
  ScratchDir scratch_;  // the image and the mount point
  std::filesystem::path mounted_;
  std::string device_, reason_;
};

// Pagers opened while it lives keep only `pages` changed pages in memory
// and put the rest in their scratch file (new pages in the file's tail).
class SmallPageMemory {
 public:
  explicit SmallPageMemory(size_t pages = 8);
  ~SmallPageMemory();
};

// A new database at `file` holding one empty table.
void createDatabaseWith(const std::filesystem::path& file, const TableSpec& table);

std::vector<uint8_t> readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);

// Runs a shell command and returns its standard output; fails the test when
// it exits non-zero.
std::string runCommand(const std::string& command);
// Waits for a child process: its exit status, or 128 + the signal that ended it.
int exitStatusOf(int pid);
// Whether a rollback journal, or one half-written to replace it, lies beside `file`.
bool journalLeft(const std::filesystem::path& file);

// Each phase of a commit failing through the pager's fault switch: the
// journal's first write, its sync, the write numbered `fileWrite` (a page
// of the file when it is past the journal's records), the file's sync; and
// a text the failure's message holds.
struct CommitFault {
  const char* phase;
  std::function<void()> arm;
  const char* cause;
};
std::vector<CommitFault> commitFaults(uint64_t fileWrite);
std::string shellQuote(const std::string& s);

// CSV as mdb-export prints it, parsed into fields (quoted or not).
struct Field {
  std::string text;
  bool quoted = false;
  bool operator==(const Field&) const = default;
};
using Record = std::vector<Field>;
std::vector<Record> parseCsv(const std::string& csv);
std::string mdbExport(const std::filesystem::path& file, const std::string& table);
// Rows after the header in a fixed order (where mdbtools reads moved rows
// elsewhere than we do).
void sortRecords(std::vector<Record>& records);
// Equal, or different only as mdb-export's known faults make it: empty text
// printed like null, characters outside the BMP printed as "??", Binary
// values cut at their first zero byte, far dates as zero fields.
bool sameAsMdbToolsShowsIt(const Field& ours, const Field& theirs);

// A file our engine wrote: the checker finds it clean and mdb-export reads
// every user table as we do (rows compared in sorted order).
void expectSound(const std::filesystem::path& file);

}  // namespace jet::test
