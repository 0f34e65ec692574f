// Unpacking: every failure with its message, the target name rule, and the
// targets it refuses; packages made here with zlib in every form.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "import/unpack.h"
#include "jet/tests/test_support.h"

namespace import {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Compresses data in one deflate call at level 6 with the given zlib windowBits: 15 gives a zlib
// wrapper, 31 a gzip one and -15 raw deflate. One helper thus builds every stream form the tests
// accept or refuse. The buffer is deflateBound plus slack, so Z_FINISH must finish in a single
// call. A failed EXPECT is recorded, but the function still returns its bytes.
Bytes deflated(const Bytes& data, int windowBits, const Bytes& dictionary = {}) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // A dictionary set before any input makes the zlib header carry the preset-dictionary flag,
  // which is the form the unpacker must reject.
  if (!dictionary.empty()) deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size()));
  Bytes out(deflateBound(&z, data.size()) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // total_out is the stream's exact length, so the unused tail of the bound-sized buffer is
  // dropped.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Builds a package: N as 4 bytes, little-endian, then the stream unchanged. N is cast to unsigned
// first, so -1 becomes FF FF FF FF and 1000 becomes E8 03 00 00.
Bytes package(int32_t n, const Bytes& stream) {
  Bytes p;
  p.reserve(4 + stream.size());
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * i)));
  for (uint8_t b : stream) p.push_back(b);
  return p;
}

Bytes patterned(size_t size) {
  Bytes b(size);
  // Byte i is the low byte of (i*7) xor (i/32). For example, i = 40 gives 280 xor 1 = 281, which
  // is stored as 25. Because the bytes keep changing, a prefix compare catches bytes that are
  // shifted or missing.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((i * 7) ^ (i >> 5));
  return b;
}

// 100000 bytes: more than one 65535-byte stored block and more than one 64 KiB read.
Bytes content() { return patterned(100000); }

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A zlib stream of stored blocks: its length is known to the byte, so its
// check value can be put at any offset.
Bytes storedStream(const Bytes& data) {
  // 0x78 0x01 is a valid zlib header, since 0x7801 = 30721 = 31 × 991, and it has no dictionary
  // flag.
  Bytes s = {0x78, 0x01};
  size_t at = 0;
  // The do-while makes empty data still yield one final, empty block. Each block is a header byte
  // whose low bit marks the last block, then LEN and its complement NLEN little-endian, then LEN
  // raw bytes. The stream is therefore 2 bytes + 5 per block + the data + 4.
  do {
    const size_t len = std::min<size_t>(data.size() - at, 65535);
    const bool last = at + len == data.size();
    s.push_back(last ? 1 : 0);
    for (uint16_t v : {static_cast<uint16_t>(len), static_cast<uint16_t>(~len)}) {
      s.push_back(static_cast<uint8_t>(v));
      s.push_back(static_cast<uint8_t>(v >> 8));
    }
    s.insert(s.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + len));
    at += len;
  } while (at < data.size());
  // The Adler-32 of all the data, seeded with adler32's own initial value, is appended big-endian
  // after the last block, as zlib expects.
  const uLong check = adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size()));
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<uint8_t>(check >> shift));
  return s;
}

// The message of a failed unpack, or "" when it succeeds.
std::string unpackError(const fs::path& pkg, const fs::path& archive, const UnpackOptions& options = {}) {
  try {
    unpackPackage(pkg.string(), archive.string(), options);
    return "";
  } catch (const UnpackError& e) {
    return e.what();
  }
}

// Every entry under a folder as it stands: links by their text, files by
// their bytes (for "nothing was touched").
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // Names are relative to dir. A link is checked first and recorded by its text, so a link to a
  // file is never read through, and the iterator does not descend into linked folders.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) out[name] = "link " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[name] = "folder";
    else if (it->is_regular_file()) out[name] = "file " + readAll(it->path());
    else out[name] = "other";
  }
  return out;
}

// Lists only the top level of dir, by file name, so a leftover temporary or an extra target shows
// up as an extra name.
std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Each case writes the package as p.opk beside an old p.mdb and unpacks with ostrel.mdb as the
// archive. A failure must give exactly the listed message and remove the old target. A success
// must leave a target of the listed size that holds the start of data. N counts output bytes: N
// larger than the stream yields is a read error, while N = 0 succeeds even with garbage after it.
TEST(Unpack, EveryCaseByTable) {
  const Bytes data = content();
  const Bytes zlib = deflated(data, 15);
  Bytes damaged = zlib;
  damaged[0] ^= 0x01;  // header check fails
  Bytes withTail = zlib;
  withTail.insert(withTail.end(), {1, 2, 3, 4, 5});
  // 32 bytes of 'd'. They serve only to make the stream one that needs a preset dictionary.
  Bytes dictionary(32, 'd');
  struct Case {
    const char* name;
    Bytes file;
    const char* error;  // nullptr: succeeds
    size_t size;        // bytes of the target on success
  } cases[] = {
      {"N = 0 with garbage after it", package(0, {9, 9, 9}), nullptr, 0},
      {"N = 0 and nothing after it", package(0, {}), nullptr, 0},
      {"a 4-byte file with N > 0", package(10, {}), "Stream read error", 0},
      {"0 bytes", {}, "Stream read error", 0},
      {"3 bytes", {1, 0, 0}, "Stream read error", 0},
      {"N = -1", package(-1, zlib), "Stream write error", 0},
      {"N smaller than the stream", package(1000, zlib), nullptr, 1000},
      {"N exactly the stream", package(static_cast<int32_t>(data.size()), zlib), nullptr, data.size()},
      {"N larger than the stream", package(static_cast<int32_t>(data.size() + 1), zlib), "Stream read error", 0},
      {"N larger, bytes after the stream", package(static_cast<int32_t>(data.size() + 1), withTail), "Stream read error", 0},
      {"a damaged header", package(1000, damaged), "error", 0},
      {"gzip", package(1000, deflated(data, 31)), "error", 0},
      {"raw deflate", package(1000, deflated(data, -15)), "error", 0},
      {"a preset dictionary", package(1000, deflated(data, 15, dictionary)), "error", 0},
  };
  jet::test::ScratchDir dir;
  for (const Case& c : cases) {
    fs::path pkg = dir.path() / "p.opk", target = dir.path() / "p.mdb";
    jet::test::writeFile(pkg, c.file);
    jet::test::writeFile(target, {42});  // an old target goes in every case
    if (c.error) {
      try {
        unpackPackage(pkg.string(), (dir.path() / "ostrel.mdb").string());
        ADD_FAILURE() << c.name << ": no error";
      } catch (const UnpackError& e) {
        EXPECT_STREQ(e.what(), c.error) << c.name;
      }
      EXPECT_FALSE(fs::exists(target)) << c.name;
    } else {
      unpackPackage(pkg.string(), (dir.path() / "ostrel.mdb").string());
      ASSERT_TRUE(fs::exists(target)) << c.name;
      std::string got = readAll(target);
      EXPECT_EQ(got.size(), c.size) << c.name;
      // The target must equal the first got.size() bytes of data, so N = 1000 must yield exactly
      // the 1000 leading bytes.
      EXPECT_TRUE(Bytes(got.begin(), got.end()) == Bytes(data.begin(), data.begin() + static_cast<long>(got.size()))) << c.name;
    }
    // Only the package and, on success, the target may remain in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), fs::exists(target) ? 2 : 1)
        << c.name << ": a temporary file was left";
  }
}

// Each fixture unpacks into name.mdb beside its copy and must match the source database byte for
// byte. UPPER.OPK shows that the extension matches in any letter case and the target gets a
// lower-case ".mdb".
TEST(Unpack, TheFixturePackagesGiveTheirDatabasesByteForByte) {
  jet::test::ScratchDir dir;
  fs::path packages = fs::path(OSTREL_TEST_DATA) / "fixtures/packages";
  for (const char* name : {"update", "no-forum", "mismatch", "mismatch-extra"}) {
    fs::path copy = dir.copy(packages / (std::string(name) + ".opk"));
    unpackPackage(copy.string(), (dir.path() / "ostrel.mdb").string());
    EXPECT_EQ(readAll(dir.path() / (std::string(name) + ".mdb")), readAll(packages / "src" / (std::string(name) + ".mdb"))) << name;
  }
  fs::path upper = dir.copy(packages / "UPPER.OPK");
  unpackPackage(upper.string(), (dir.path() / "ostrel.mdb").string());
  EXPECT_TRUE(fs::exists(dir.path() / "UPPER.mdb"));
}

TEST(Unpack, TargetNamesAndRefusedTargets) {
  // Every ".opk", in any letter case, becomes ".mdb", folder parts included. A path with none
  // comes back unchanged.
  EXPECT_EQ(targetPathFor("/forum/0412.opk"), "/forum/0412.mdb");
  EXPECT_EQ(targetPathFor("/forum/0412.OPK"), "/forum/0412.mdb");
  EXPECT_EQ(targetPathFor("/forum.opk/0412.Opk"), "/forum.mdb/0412.mdb");
  EXPECT_EQ(targetPathFor("/forum/0412.zip"), "/forum/0412.zip");

  jet::test::ScratchDir dir;
  const Bytes pkg = package(3, deflated({1, 2, 3}, 15));
  std::string archivePath = (dir.path() / "ostrel.mdb").string();
  // ".opk" in a folder name: the target lies in the ".mdb" folder.
  fs::create_directories(dir.path() / "in.opk");
  jet::test::writeFile(dir.path() / "in.opk" / "a.opk", pkg);
  try {
    unpackPackage((dir.path() / "in.opk" / "a.opk").string(), archivePath);
    ADD_FAILURE() << "no error without the folder";
  } catch (const UnpackError& e) {
    // The target lands in in.mdb, which does not exist yet, so creating it fails with exactly this
    // message.
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + (dir.path() / "in.mdb" / "a.mdb").string());
  }
  // There the stream's own faults come first, as when the target is made
  // only after inflating.
  Bytes damaged = deflated({1, 2, 3}, 15);
  damaged[0] ^= 0x01;
  // The folder is still missing, yet a bad header gives "error" and N = 4 over a 3-byte stream
  // gives "Stream read error". The stream is judged before the target is created.
  for (const auto& [file, error] :
       {std::pair{package(3, damaged), "error"}, {package(4, deflated({1, 2, 3}, 15)), "Stream read error"}}) {
    jet::test::writeFile(dir.path() / "in.opk" / "a.opk", file);
    EXPECT_EQ(unpackError(dir.path() / "in.opk" / "a.opk", archivePath), error);
  }
  jet::test::writeFile(dir.path() / "in.opk" / "a.opk", pkg);
  // Once the folder exists, the same package unpacks to its 3 bytes.
  fs::create_directories(dir.path() / "in.mdb");
  unpackPackage((dir.path() / "in.opk" / "a.opk").string(), archivePath);
  EXPECT_EQ(fs::file_size(dir.path() / "in.mdb" / "a.mdb"), 3u);

  // A path without ".opk" and the archive's own name: refused, nothing touched.
  jet::test::writeFile(dir.path() / "plain.pkg", pkg);
  // A package path without ".opk" is refused, and the package keeps its full size.
  EXPECT_THROW(unpackPackage((dir.path() / "plain.pkg").string(), archivePath), UnpackError);
  EXPECT_EQ(fs::file_size(dir.path() / "plain.pkg"), pkg.size());
  jet::test::writeFile(dir.path() / "ostrel.opk", pkg);
  jet::test::writeFile(archivePath, {7, 7});
  // ostrel.opk would unpack to ostrel.mdb, the archive itself, so it is refused and the archive
  // keeps its 2 bytes.
  EXPECT_THROW(unpackPackage((dir.path() / "ostrel.opk").string(), archivePath), UnpackError);
  EXPECT_EQ(fs::file_size(archivePath), 2u);

  // A missing package while a target exists: the message, and no target left.
  jet::test::writeFile(dir.path() / "gone.mdb", {1});
  // Opening the missing package fails with this message, yet the old target gone.mdb is removed
  // all the same.
  try {
    unpackPackage((dir.path() / "gone.opk").string(), archivePath);
    ADD_FAILURE() << "no error";
  } catch (const UnpackError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + (dir.path() / "gone.opk").string());
  }
  EXPECT_FALSE(fs::exists(dir.path() / "gone.mdb"));
}


TEST(Unpack, TheCheckValueIsVerifiedWhereverTheReadsFall) {
  // Reads of 64 KiB start after the 4-byte length; positions around both
  // that boundary and the plain multiples, the check value before, across
  // and after each.
  std::set<size_t> positions;
  // Each position is the offset in the package file where the 4-byte check value starts. The
  // ranges overlap, and the set keeps each position once.
  for (size_t boundary : {size_t{65536}, size_t{65540}, size_t{131072}, size_t{131076}})
    for (size_t p = boundary - 5; p <= boundary + 1; ++p) positions.insert(p);
  const Bytes all = patterned(*positions.rbegin());
  jet::test::ScratchDir dir;
  const fs::path pkg = dir.path() / "p.opk", target = dir.path() / "p.mdb", archive = dir.path() / "ostrel.mdb";
  for (size_t at : positions) {
    // 4 bytes of length, 2 of header, 5 per stored block, then the data.
    const size_t blocks = at - 6 > 65535 + 5 ? 2 : 1;
    const Bytes data(all.begin(), all.begin() + static_cast<long>(at - 6 - 5 * blocks));
    const int32_t n = static_cast<int32_t>(data.size());
    Bytes stream = storedStream(data);
    const Bytes right = package(n, stream);
    // Confirms the layout arithmetic: the check value starts at file offset at.
    ASSERT_EQ(right.size(), at + 4) << at;
    // Index size-3 is the second byte of the big-endian Adler-32, so only the check value changes.
    stream[stream.size() - 3] ^= 0x10;
    const Bytes wrong = package(n, stream);
    const Bytes shorter = package(n - 1, stream);  // the check value is not read
    struct Case {
      const char* name;
      const Bytes& file;
      const char* error;
      size_t size;
    } cases[] = {
        {"a right check value", right, "", data.size()},
        {"a wrong check value", wrong, "error", 0},
        {"a wrong check value after N", shorter, "", data.size() - 1},
    };
    for (const Case& c : cases) {
      jet::test::writeFile(pkg, c.file);
      EXPECT_EQ(unpackError(pkg, archive), c.error) << c.name << " at " << at;
      // A missing target counts as size 0, so a failure must leave no target.
      EXPECT_EQ(fs::exists(target) ? fs::file_size(target) : 0, c.size) << c.name << " at " << at;
      // On error only the package remains; on success, the package and the target.
      EXPECT_EQ(names(dir.path()).size(), *c.error ? 1u : 2u) << c.name << " at " << at;
    }
  }
}

TEST(Unpack, TheOutcomeDoesNotDependOnTheReadSize) {
  const Bytes all = content();
  const Bytes data(all.begin(), all.begin() + 3000);
  const int32_t n = static_cast<int32_t>(data.size());
  const Bytes zlib = deflated(data, 15);
  // Flips mask in the byte fromEnd from the end: 1 is the last check byte, 4 the first.
  auto changed = [](Bytes b, size_t fromEnd, uint8_t mask) {
    b[b.size() - fromEnd] ^= mask;
    return b;
  };
  // Drops trailing bytes, cutting into or removing the check value.
  auto cut = [](Bytes b, size_t bytes) {
    b.resize(b.size() - bytes);
    return b;
  };
  Bytes withTail = zlib;
  withTail.insert(withTail.end(), {7, 7, 7});
  // Bytes after a complete stream are ignored. The check value is needed and verified only when N
  // reaches the stream's end, so with N - 1 a wrong or missing check value still succeeds.
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
    size_t size;
  } cases[] = {
      {"a right check value", package(n, zlib), "", data.size()},
      {"bytes after a right check value", package(n, withTail), "", data.size()},
      {"a wrong check value", package(n, changed(zlib, 1, 0x01)), "error", 0},
      {"a wrong first check byte", package(n, changed(zlib, 4, 0x80)), "error", 0},
      {"a wrong check value, stored blocks", package(n, changed(storedStream(data), 2, 0x01)), "error", 0},
      {"a wrong check value after N", package(n - 1, changed(zlib, 1, 0x01)), "", data.size() - 1},
      {"no check value after N", package(n - 1, cut(zlib, 4)), "", data.size() - 1},
      {"no check value", package(n, cut(zlib, 4)), "Stream read error", 0},
      {"half a check value", package(n, cut(zlib, 2)), "Stream read error", 0},
      {"a stream shorter than N", package(n + 1, zlib), "Stream read error", 0},
  };
  jet::test::ScratchDir dir;
  const fs::path pkg = dir.path() / "p.opk", target = dir.path() / "p.mdb", archive = dir.path() / "ostrel.mdb";
  for (const Case& c : cases) {
    jet::test::writeFile(pkg, c.file);
    // Read sizes from 1 byte up to 64 KiB split the header, the blocks and the check value at
    // different places. Every size must give the same message and the same bytes.
    for (size_t readSize : {1, 2, 3, 4, 5, 7, 64, 65536}) {
      UnpackOptions options;
      options.readSize = readSize;
      EXPECT_EQ(unpackError(pkg, archive, options), c.error) << c.name << ", reading " << readSize;
      if (*c.error) {
        // A failure leaves only the package.
        EXPECT_EQ(names(dir.path()), std::set<std::string>{"p.opk"}) << c.name << ", reading " << readSize;
      } else {
        const std::string got = readAll(target);
        EXPECT_TRUE(Bytes(got.begin(), got.end()) == Bytes(data.begin(), data.begin() + static_cast<long>(c.size)))
            << c.name << ", reading " << readSize;
      }
    }
  }
}

// The unpack runs in a child whose files may not grow past 50,000 bytes:
// a write beyond fails (like a full disk), or, where SIGXFSZ is left to its
// default, kills the child in the middle of writing.
TEST(Unpack, NothingIsLeftAfterAFailedOrKilledUnpack) {
  // 100000 bytes to write against a 50000-byte limit, so the write must fail partway through.
  const Bytes data = content();
  const Bytes file = package(static_cast<int32_t>(data.size()), deflated(data, 15));
  // Only a kill with a named temporary leaves a file behind, reported as "leftover" whatever its
  // suffix. An unnamed temporary leaves nothing, even when the process dies.
  struct Case {
    const char* name;
    bool unnamed;
    bool killed;
    std::set<std::string> left;  // besides the package
  } cases[] = {
      {"write fails", true, false, {}},
      {"killed", true, true, {}},
      {"write fails, named temporary", false, false, {}},
      {"killed, named temporary", false, true, {"leftover"}},
  };
  for (const Case& c : cases) {
    jet::test::ScratchDir dir;
    const fs::path pkg = dir.path() / "p.opk", archive = dir.path() / "ostrel.mdb";
    jet::test::writeFile(pkg, file);
    UnpackOptions options;
    options.unnamedTemporary = c.unnamed;
    // The limits go on a forked child, so the test process keeps its own.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Core files are turned off so that a kill by SIGXFSZ writes none. The signal's disposition
      // is chosen before the size limit takes effect.
      const rlimit size{50000, 50000}, core{0, 0};
      ::setrlimit(RLIMIT_CORE, &core);
      ::signal(SIGXFSZ, c.killed ? SIG_DFL : SIG_IGN);
      ::setrlimit(RLIMIT_FSIZE, &size);
      // _exit skips the child's copies of atexit handlers. The exit status carries whether the
      // message was exactly "Stream write error".
      _exit(unpackError(pkg, archive, options) == "Stream write error" ? 0 : 1);
    }
    int status = 0;
    // A killed case must end by SIGXFSZ; the others must exit cleanly with 0.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.killed)
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << c.name << ": status " << status;
    else
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": status " << status;
    std::set<std::string> left;
    for (const std::string& name : names(dir.path()))
      if (name != "p.opk") left.insert(name.rfind(".unpacking-", 0) == 0 ? "leftover" : name);
    EXPECT_EQ(left, c.left) << c.name;
    // The next unpack into the folder succeeds and clears what a kill left.
    EXPECT_EQ(unpackError(pkg, archive, options), "") << c.name;
    // Exactly the target and the package remain, so any leftover from a kill was removed by this
    // unpack.
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{"p.mdb", "p.opk"})) << c.name;
  }
}

TEST(Unpack, OnlyLeftoversThatNobodyHoldsAreRemoved) {
  jet::test::ScratchDir dir;
  const fs::path pkg = dir.path() / "p.opk", archive = dir.path() / "ostrel.mdb";
  jet::test::writeFile(pkg, package(3, deflated({1, 2, 3}, 15)));
  const fs::path held = dir.path() / ".unpacking-heldHELD0123";
  // Only .unpacking-gone00000000 is removed below. Each of the others differs from it in one way:
  // held under a lock, a shorter tail, the prefix not at the start, a '-' in the tail, a link
  // rather than a file, or a file in another folder.
  for (const char* name : {".unpacking-heldHELD0123", ".unpacking-gone00000000", ".unpacking-short", "x.unpacking-keep00000000",
                           ".unpacking-keep0000000-"})
    jet::test::writeFile(dir.path() / name, {1});
  fs::create_directories(dir.path() / "other");
  jet::test::writeFile(dir.path() / "other" / ".unpacking-otherFolder0", {1});
  jet::test::writeFile(dir.path() / "mine.txt", {5});
  // The link's target mine.txt is checked below to keep its byte, so removal never follows the
  // link.
  fs::create_symlink("mine.txt", dir.path() / ".unpacking-linkLINK0000");
  // An exclusive flock held on a leftover stands for an unpack still running, and the named unpack
  // must leave that file in place.
  int holder = ::open(held.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);  // an unpack still running

  UnpackOptions named;
  named.unnamedTemporary = false;
  EXPECT_EQ(unpackError(pkg, archive, named), "");
  EXPECT_EQ(names(dir.path()),
            (std::set<std::string>{".unpacking-heldHELD0123", ".unpacking-short", "x.unpacking-keep00000000",
                                   ".unpacking-keep0000000-", ".unpacking-linkLINK0000", "mine.txt", "other", "p.mdb", "p.opk"}));
  EXPECT_TRUE(fs::exists(dir.path() / "other" / ".unpacking-otherFolder0"));
  EXPECT_EQ(readAll(dir.path() / "mine.txt"), "\x05");

  ::close(holder);  // that unpack went
  // With the lock released, the next named unpack removes the held file.
  EXPECT_EQ(unpackError(pkg, archive, named), "");
  EXPECT_FALSE(fs::exists(held));
  // An unpack through an unnamed file leaves the folder alone.
  jet::test::writeFile(held, {1});
  EXPECT_EQ(unpackError(pkg, archive), "");
  EXPECT_TRUE(fs::exists(held));
}

// Each case builds a folder and then unpacks. The message must contain the listed part, and
// snapshots before and after must match: nothing is created, changed or removed, the package
// included.
TEST(Unpack, TargetsThatAreThePackageOrTheArchiveAreRefusedUntouched) {
  const Bytes pkg = package(3, deflated({1, 2, 3}, 15));
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* package;  // in the folder
    const char* archive;  // in the folder
    const char* message;  // a part of the message
  } cases[] = {
      {"the target is a link to the package",
       [&](const fs::path& d) {
         jet::test::writeFile(d / "s.opk", pkg);
         fs::create_symlink("s.opk", d / "s.mdb");
       },
       "s.opk", "ostrel.mdb", "over itself"},
      {"the target is a hard link to the package",
       [&](const fs::path& d) {
         jet::test::writeFile(d / "s.opk", pkg);
         fs::create_hard_link(d / "s.opk", d / "s.mdb");
       },
       "s.opk", "ostrel.mdb", "over itself"},
      {"the target is the package through another folder",
       [&](const fs::path& d) {
         fs::create_directories(d / "q.opk");
         // q.mdb must exist for q.mdb/../pkgfile to resolve. The package path q.opk/../pkgfile
         // maps to it, which is the package itself.
         fs::create_directories(d / "q.mdb");
         jet::test::writeFile(d / "pkgfile", pkg);
       },
       "q.opk/../pkgfile", "ostrel.mdb", "over itself"},
      {"the target is a link to the archive",
       [&](const fs::path& d) {
         jet::test::writeFile(d / "ostrel.mdb", {7, 7});
         jet::test::writeFile(d / "x.opk", pkg);
         fs::create_symlink("ostrel.mdb", d / "x.mdb");
       },
       "x.opk", "ostrel.mdb", "over the archive"},
      {"the archive is named through a link to the target",
       [&](const fs::path& d) {
         jet::test::writeFile(d / "x.mdb", {7, 7});
         jet::test::writeFile(d / "x.opk", pkg);
         // Here the archive's name is the link, and the target x.mdb is the real file it points
         // at.
         fs::create_symlink("x.mdb", d / "ostrel.mdb");
       },
       "x.opk", "ostrel.mdb", "over the archive"},
      {"the target's folder is a link to the archive's",
       [&](const fs::path& d) {
         fs::create_directories(d / "data");
         jet::test::writeFile(d / "data" / "ostrel.mdb", {7, 7});
         jet::test::writeFile(d / "data" / "ostrel.opk", pkg);
         // link/ostrel.opk unpacks to link/ostrel.mdb, which is data/ostrel.mdb, the archive.
         fs::create_directory_symlink("data", d / "link");
       },
       "link/ostrel.opk", "data/ostrel.mdb", "over the archive"},
      {"the archive not there, its name through '..'",
       [&](const fs::path& d) {
         fs::create_directories(d / "sub");
         // The archive is absent, yet sub/../ostrel.mdb names the same path as the target
         // ostrel.mdb, so the unpack is refused anyway.
         jet::test::writeFile(d / "ostrel.opk", pkg);
       },
       "ostrel.opk", "sub/../ostrel.mdb", "over the archive"},
      {"the journal, not there",
       [&](const fs::path& d) {
         jet::test::writeFile(d / "ostrel.mdb", {7, 7});
         // ostrel.opk-journal maps to the archive's name plus "-journal". The following cases
         // refuse it whether or not that file exists, with a ".part" suffix, in other letter case,
         // or through a link.
         jet::test::writeFile(d / "ostrel.opk-journal", pkg);
       },
       "ostrel.opk-journal", "ostrel.mdb", "journal"},
      {"the journal, there",
       [&](const fs::path& d) {
         jet::test::writeFile(d / "ostrel.mdb", {7, 7});
         jet::test::writeFile(d / "ostrel.mdb-journal", {8, 8});
         jet::test::writeFile(d / "ostrel.opk-journal", pkg);
       },
       "ostrel.opk-journal", "ostrel.mdb", "journal"},
      {"the name a journal is written under first",
       [&](const fs::path& d) {
         jet::test::writeFile(d / "ostrel.mdb", {7, 7});
         jet::test::writeFile(d / "ostrel.opk-journal.part", pkg);
       },
       "ostrel.opk-journal.part", "ostrel.mdb", "journal"},
      {"the journal in other letter case",
       [&](const fs::path& d) {
         jet::test::writeFile(d / "ostrel.mdb", {7, 7});
         jet::test::writeFile(d / "OSTREL.OPK-Journal", pkg);
       },
       "OSTREL.OPK-Journal", "ostrel.mdb", "journal"},
      {"the journal through a link",
       [&](const fs::path& d) {
         jet::test::writeFile(d / "ostrel.mdb", {7, 7});
         jet::test::writeFile(d / "ostrel.mdb-journal", {8, 8});
         jet::test::writeFile(d / "j.opk", pkg);
         fs::create_symlink("ostrel.mdb-journal", d / "j.mdb");
       },
       "j.opk", "ostrel.mdb", "journal"},
  };
  for (const Case& c : cases) {
    jet::test::ScratchDir dir;
    c.make(dir.path());
    const auto before = snapshot(dir.path());
    const std::string error = unpackError(dir.path() / c.package, dir.path() / c.archive);
    // Only a part of the message is compared.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(snapshot(dir.path()), before) << c.name;
  }
}

// On a case-blind disk (exFAT here) a name in other letters is the
// archive's own entry, whatever inode numbers the file system reports; on
// an ordinary one it is another file, and the package unpacks.
TEST(Unpack, ANamesakeInOtherLettersIsTheArchiveOnlyWhereTheDiskIgnoresCase) {
  const Bytes pkg = package(3, deflated({1, 2, 3}, 15));
  jet::test::ScratchDir ordinary;
  jet::test::CaseBlindFolder caseBlind;
  // Without a case-blind disk, only the ordinary folder is tested and the reason is printed.
  if (!caseBlind.skipReason().empty()) std::printf("case-blind disk skipped: %s\n", caseBlind.skipReason().c_str());
  struct Disk {
    fs::path folder;
    bool ignoresCase;
  };
  std::vector<Disk> disks{{ordinary.path(), false}};
  if (caseBlind.skipReason().empty()) disks.push_back({caseBlind.path(), true});
  for (const Disk& disk : disks) {
    SCOPED_TRACE(disk.folder.string());
    const fs::path d = disk.folder / "f";
    fs::create_directories(d);
    jet::test::writeFile(d / "ostrel.mdb", {7, 7});
    // OSTREL.opk maps to OSTREL.mdb, which differs from the archive's name only in letter case.
    jet::test::writeFile(d / "OSTREL.opk", pkg);
    const std::string error = unpackError(d / "OSTREL.opk", d / "ostrel.mdb");
    EXPECT_EQ(error.find("over the archive") != std::string::npos, disk.ignoresCase) << error;
    // The archive keeps its two bytes on both disks.
    EXPECT_EQ(jet::test::readFile(d / "ostrel.mdb"), Bytes({7, 7}));
    if (!disk.ignoresCase) {
      EXPECT_EQ(jet::test::readFile(d / "OSTREL.mdb"), Bytes({1, 2, 3}));
    }
    // Clears the folder so that nothing from this disk's run stays behind.
    fs::remove_all(d);
  }
}

// A link on the target's path swapped between two folders while imports
// run: the folder is opened once, so the look and the act reach the same
// folder, and the archive in one of them is never replaced.
TEST(Unpack, AFolderLinkSwappedMeanwhileNeverCostsTheArchive) {
  const Bytes pkg = package(3, deflated({1, 2, 3}, 15));
  jet::test::ScratchDir dir;
  const fs::path d = dir.path();
  fs::create_directories(d / "real");
  fs::create_directories(d / "other");
  jet::test::writeFile(d / "real/ostrel.mdb", {7, 7});
  jet::test::writeFile(d / "real/ostrel.opk", pkg);
  jet::test::writeFile(d / "other/ostrel.opk", pkg);
  fs::create_directory_symlink("real", d / "link");
  std::atomic<bool> stop{false};
  // The swapper keeps replacing link with a new link, made as link.next and renamed over it,
  // alternating between real and other. Errors are ignored through the error_code overloads.
  std::thread swapper([&] {
    for (int i = 0; !stop; ++i) {
      const fs::path next = d / "link.next";
      std::error_code ec;
      fs::remove(next, ec);
      fs::create_directory_symlink(i % 2 ? "real" : "other", next, ec);
      fs::rename(next, d / "link", ec);  // atomic: the link always names one of them
    }
  });
  int refused = 0, unpacked = 0;
  // While the link moves, each unpack must either be refused as over the archive or unpack into
  // other. Any other message fails, and real/ostrel.mdb must still hold {7, 7} after every import.
  for (int i = 0; i < 400; ++i) {
    const std::string error = unpackError(d / "link/ostrel.opk", d / "real/ostrel.mdb");
    if (error.empty()) ++unpacked;
    else if (error.find("over the archive") != std::string::npos) ++refused;
    else ADD_FAILURE() << error;
    ASSERT_EQ(jet::test::readFile(d / "real/ostrel.mdb"), Bytes({7, 7})) << "import " << i;
  }
  stop = true;
  swapper.join();
  // At least one of the 400 unpacks must have reached other.
  EXPECT_EQ(jet::test::readFile(d / "other/ostrel.mdb"), Bytes({1, 2, 3}));
  // The split depends on timing, so it is printed, not checked.
  std::printf("%d refused, %d unpacked into the other folder\n", refused, unpacked);
}

TEST(Unpack, APackageThatIsNotARegularFileIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      // Opening a pipe for reading would wait for a writer that never comes.
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
      {"a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  // Each kind must be refused with "Cannot open file" and the package path, and the folder must
  // keep only the package's entry.
  for (const Case& c : cases) {
    jet::test::ScratchDir dir;
    const fs::path pkg = dir.path() / "p.opk";
    c.make(pkg);
    // A link to /dev/zero, a character device, must get the same message as the pipe and the
    // folder.
    EXPECT_EQ(unpackError(pkg, dir.path() / "ostrel.mdb"), "Cannot open file " + pkg.string()) << c.name;
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"p.opk"}) << c.name;
  }
}

}  // namespace
}  // namespace import
