/*
 * Gives the engine's tests their shared setup and helpers. It finds the shared samples and
 * fixtures, and two global gtest environments act on every test program: one skips every test when
 * the data is absent, the other shrinks the page read cache and the index node cache for the whole
 * run. It also makes scratch folders, mounts an exFAT image through shell tools, lists the commit
 * faults, and compares our CSV export with mdb-export's. expectSound ties these together: it runs
 * the checker, then parses and sorts both exports and compares them field by field.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>

#include "jet/checker.h"
#include "jet/index_writer.h"
#include "jet/table_export.h"
#include "jet/database.h"
#include "jet/pager.h"
#include "jet/schema.h"

namespace jet::test {

namespace fs = std::filesystem;

fs::path sharedDir() { return fs::path(OSTREL_SHARED_DIR); }

namespace {

// Every test program reads the shared samples and fixtures; a checkout
// without them (a lone clone) skips its tests and says where they come from.
class SharedData : public testing::Environment {
 public:
  void SetUp() override {
    // The small archive stands for the whole shared checkout; GTEST_SKIP inside an environment's
    // SetUp skips every test in the program.
    if (!fs::exists(smallArchive()))
      GTEST_SKIP() << "no shared test data at " << sharedDir().string()
                   << ": the samples and fixtures come from the team's ../shared checkout (CMake's OSTREL_SHARED_DIR)";
  }
};

// Registered during static initialisation, before main runs the tests; gtest owns the environment
// object from then on.
[[maybe_unused]] testing::Environment* const kSharedData = testing::AddGlobalTestEnvironment(new SharedData);

// Pages are read into a few buffers only, used again after a few more pages:
// code that keeps a page's bytes across later reads without pinning them
// then reads another page's bytes in every test, not only on large files.
// Likewise a few parsed index nodes: changes trim them all the time.
class SmallReadCache : public testing::Environment {
 public:
  void SetUp() override {
    // 16 read pages and 8 index nodes; TearDown puts back the defaults after the last test.
    PagerMemory::setReadPages(16);
    IndexNodeCache::setMaxNodes(8);
  }
  void TearDown() override {
    PagerMemory::setReadPages(PagerMemory::kDefaultReadPages);
    IndexNodeCache::setMaxNodes(IndexNodeCache::kDefaultMaxNodes);
  }
};

[[maybe_unused]] testing::Environment* const kSmallReadCache = testing::AddGlobalTestEnvironment(new SmallReadCache);

}  // namespace

std::vector<fs::path> allDatabases() {
  std::vector<fs::path> out;
  // The error_code makes a missing folder add nothing instead of throwing.
  for (const char* dir : {"jet4/samples", "fixtures/small", "fixtures/packages/src"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(sharedDir() / dir, ec))
      if (e.path().extension() == ".mdb") out.push_back(e.path());
  }
  // directory_iterator's order is unspecified, so the list is sorted to give the same order on
  // every run.
  std::sort(out.begin(), out.end());
  return out;
}

fs::path smallArchive() { return sharedDir() / "fixtures/small/ostrel.mdb"; }

ScratchDir::ScratchDir() {
  // mkdtemp rewrites the XXXXXX in place, so it needs the string's own writable buffer.
  std::string tmpl = (fs::temp_directory_path() / "jet-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(path_, ec);
}

fs::path ScratchDir::copy(const fs::path& source, const std::string& name) const {
  // An empty name keeps the source's file name.
  fs::path target = path_ / (name.empty() ? source.filename().string() : name);
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  // This replaces every permission bit, so a read-only source gives a copy its owner can write.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  return target;
}

namespace {

// Runs a shell command (the system folders on its path), its output and
// errors gathered; returns its exit status.
int runQuietly(const std::string& command, std::string* output = nullptr) {
  // Appending the sbin folders lets tools there be found when PATH lacks them; 2>&1 folds errors
  // into the captured text. A failed popen or an abnormal exit gives -1.
  FILE* p = ::popen(("PATH=\"$PATH:/usr/sbin:/sbin\" " + command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
  const int status = ::pclose(p);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

CaseBlindFolder::CaseBlindFolder() {
  // Each check that fails records its reason and returns early, leaving mounted_ empty, which is
  // how callers see the skip.
  if (::geteuid() != 0) {
    reason_ = "mounting an exFAT image needs root";
    return;
  }
  for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup"})
    if (runQuietly(std::string("command -v ") + tool) != 0) {
      reason_ = std::string(tool) + " is missing (packages exfatprogs, exfat-fuse)";
      return;
    }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    reason_ = "no /dev/fuse";
    return;
  }
  const fs::path image = scratch_.path() / "exfat.img", folder = scratch_.path() / "mounted";
  fs::create_directory(folder);
  std::string out;
  std::ofstream{image}.close();
  // 64 << 20 is 67,108,864 bytes, a 64 MiB image grown from the empty file just made.
  if (::truncate(image.c_str(), off_t{64} << 20) != 0) {
    reason_ = "cannot make the image file";
    return;
  }
  if (runQuietly("mkfs.exfat " + shellQuote(image.string()), &out) != 0) {
    reason_ = "mkfs.exfat failed: " + out;
    return;
  }
  if (runQuietly("losetup -f --show " + shellQuote(image.string()), &out) != 0) {
    reason_ = "no loop device: " + out;
    return;
  }
  // Set before mounting, so the destructor detaches the loop device even when the mount fails.
  device_ = out;
  if (runQuietly("mount.exfat-fuse " + shellQuote(device_) + " " + shellQuote(folder.string()), &out) != 0) {
    reason_ = "mount.exfat-fuse failed: " + out;
    return;
  }
  mounted_ = folder;
}

CaseBlindFolder::~CaseBlindFolder() {
  // A busy mount falls back to a lazy unmount.
  if (!mounted_.empty() && runQuietly("umount " + shellQuote(mounted_.string())) != 0)
    runQuietly("umount -l " + shellQuote(mounted_.string()));
  // Detached now, or (still open by the FUSE daemon on its way out) once it lets go.
  if (!device_.empty()) runQuietly("losetup -d " + shellQuote(device_));
}

// Lasts as long as the object: the destructor restores the default heap page count.
SmallPageMemory::SmallPageMemory(size_t pages) { PagerMemory::setHeapPages(pages); }
SmallPageMemory::~SmallPageMemory() { PagerMemory::setHeapPages(PagerMemory::kDefaultHeapPages); }

// The table is created inside its own committed transaction on a freshly made file.
void createDatabaseWith(const fs::path& file, const TableSpec& table) {
  createDatabase(file.string());
  Database db(file.string());
  db.begin();
  createTable(db, table);
  db.commit();
}

std::vector<uint8_t> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Each single quote becomes '\'' (close the quote, add an escaped quote, reopen). Example: it's
// gives 'it'\''s'.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

bool journalLeft(const std::filesystem::path& file) {
  return std::filesystem::exists(file.string() + "-journal") || std::filesystem::exists(file.string() + "-journal.part");
}

int exitStatusOf(int pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by signal 9 gives 128 + 9 = 137, like a shell.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// fileWrite is captured by value, so each lambda can be called after this returns.
std::vector<CommitFault> commitFaults(uint64_t fileWrite) {
  return {
      {"journal write", [] { PagerFault::arm(1, PagerFault::Action::Throw); }, "simulated failure"},
      {"journal sync", [] { PagerFault::armSync(PagerFault::Sync::Journal); }, "cannot sync the rollback journal"},
      {"page write", [fileWrite] { PagerFault::arm(fileWrite, PagerFault::Action::Throw); }, "simulated failure"},
      {"page sync", [] { PagerFault::armSync(PagerFault::Sync::File); }, "cannot sync"},
  };
}

std::string runCommand(const std::string& command) {
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) {
    // ADD_FAILURE does not stop the test; the caller gets empty text.
    ADD_FAILURE() << "cannot run " << command;
    return {};
  }
  std::string out;
  std::array<char, 65536> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = pclose(p);
  // EXPECT rather than ASSERT, so the output is still returned on a non-zero status.
  EXPECT_EQ(status, 0) << command;
  return out;
}

// A quote opens quoted text only at the start of a field (started is false); a doubled quote
// inside it gives one quote. Commas and newlines inside quotes stay in the field. Example:
// "a""b",c followed by a newline gives one row: quoted a"b, then unquoted c.
std::vector<Record> parseCsv(const std::string& s) {
  std::vector<Record> rows;
  Record row;
  Field f;
  size_t i = 0;
  bool started = false;
  while (i < s.size()) {
    char c = s[i];
    // A quote in the middle of an unquoted field is kept as an ordinary character.
    if (c == '"' && !started) {
      f.quoted = true;
      started = true;
      ++i;
      while (i < s.size()) {
        if (s[i] == '"') {
          if (i + 1 < s.size() && s[i + 1] == '"') {
            f.text.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        f.text.push_back(s[i++]);
      }
      continue;
    }
    // A field is pushed only at a comma or a newline, and a row only at a newline.
    if (c == ',' || c == '\n') {
      row.push_back(std::move(f));
      f = Field{};
      started = false;
      if (c == '\n') {
        rows.push_back(std::move(row));
        row.clear();
      }
      ++i;
      continue;
    }
    f.text.push_back(c);
    started = true;
    ++i;
  }
  return rows;
}

std::string mdbExport(const fs::path& file, const std::string& table) {
  return runCommand("LC_ALL=C mdb-export " + shellQuote(file.string()) + " " + shellQuote(table) + " 2>/dev/null");
}

void sortRecords(std::vector<Record>& records) {
  // Row 0 is the header and stays first; with fewer than two rows there is nothing to sort.
  if (records.size() < 2) return;
  auto line = [](const Record& r) {
    std::string s;
    // The 0x1f separator keeps field boundaries in the sort key: ["ab","c"] and ["a","bc"] sort
    // apart.
    for (const Field& f : r) s += f.text + '\x1f';
    return s;
  };
  std::sort(records.begin() + 1, records.end(), [&](const Record& a, const Record& b) { return line(a) < line(b); });
}

bool sameAsMdbToolsShowsIt(const Field& a, const Field& b) {
  if (a == b) return true;
  // Our quoted empty text matches their unquoted empty field.
  if (a.quoted && a.text.empty() && !b.quoted && b.text.empty()) return true;
  // mdb-export shows dates before 1899-12-30 or past its own limit (about
  // year 4637) as zero fields; ours show the date.
  if (a.quoted && b.quoted && (b.text == "01/00/00 00:00:00" || b.text == "00/00/00 00:00:00") && a.text.size() == 17 &&
      a.text[2] == '/' && a.text[5] == '/')
    return true;
  // mdb-export cuts Binary values at their first zero byte.
  if (size_t zero = a.text.find('\0'); zero != std::string::npos)
    return b.text == a.text.substr(0, zero) || (zero == 0 && b.text.empty());
  std::string shown;
  for (size_t i = 0; i < a.text.size(); ++i) {
    if ((static_cast<unsigned char>(a.text[i]) & 0xF8) == 0xF0) {
      shown += "??";
      i += 3;
    } else {
      shown.push_back(a.text[i]);
    }
  }
  return shown == b.text;
}

void expectSound(const fs::path& file) {
  Database db(file.string());
  // The checker's errors are reported together; a failure here does not stop the export
  // comparison.
  CheckReport report = checkDatabase(db);
  std::string errors;
  for (const std::string& e : report.errors) errors += e + "\n";
  EXPECT_TRUE(report.clean()) << file << "\n" << errors;
  for (const CatalogEntry& entry : db.catalog().entries) {
    // System entries and anything that is not a table are skipped.
    if (entry.isSystem() || entry.kind != CatalogEntry::Kind::Table) continue;  // links live elsewhere
    const std::string& name = entry.name;
    std::vector<Record> ours = parseCsv(exportCsv(db.table(entry)));
    std::vector<Record> theirs = parseCsv(mdbExport(file, name));
    // ASSERT stops this file's comparison, because the loop below indexes both sides by the same
    // row number.
    ASSERT_EQ(ours.size(), theirs.size()) << name;
    // Both sides are sorted the same way, so a row found at a different position in one of the
    // exports still lines up.
    sortRecords(ours);
    sortRecords(theirs);
    for (size_t r = 0; r < ours.size(); ++r) {
      ASSERT_EQ(ours[r].size(), theirs[r].size()) << name << " row " << r;
      for (size_t c = 0; c < ours[r].size(); ++c)
        EXPECT_TRUE(sameAsMdbToolsShowsIt(ours[r][c], theirs[r][c]))
            << name << " row " << r << " column " << c << ": " << ours[r][c].text << " / " << theirs[r][c].text;
    }
  }
}

}  // namespace jet::test
