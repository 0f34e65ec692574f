/*
 * Reads page 0 of a database file in two ways. readHeader checks a page the Pager already holds
 * and refuses every format but Jet 4. identifyFormat opens a path by itself and reports any Jet,
 * ACE or MSISAM variant without refusing it. Both unmask header bytes 0x18..0x97 with the same
 * 128-byte keystream, which headerMask builds once and keeps. They then read the code page, key
 * and sort order at fixed offsets.
 */
#include "header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "bytes.h"
#include "error.h"

namespace jet {

namespace {

// The masked run starts at 0x18 and covers kMaskLength bytes, so it ends at 0x97, the last byte of
// the 0x98-byte copies both readers take.
constexpr size_t kMaskStart = 0x18;
constexpr size_t kMaskLength = 128;

std::array<uint8_t, kMaskLength> makeMask() {
  // RC4 keystream of the key C7 DA 39 6B.
  const uint8_t key[4] = {0xC7, 0xDA, 0x39, 0x6B};
  std::array<uint8_t, 256> s{};
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  // Key schedule: the 256-entry permutation is shuffled with the four key bytes, used in turn.
  for (int i = 0; i < 256; ++i) {
    j = static_cast<uint8_t>(j + s[i] + key[i % 4]);
    std::swap(s[i], s[j]);
  }
  std::array<uint8_t, kMaskLength> out{};
  uint8_t a = 0, b = 0;
  // Each output byte advances both indexes, swaps two entries and emits one keystream byte; the
  // first 128 bytes form the mask.
  for (auto& o : out) {
    a = static_cast<uint8_t>(a + 1);
    b = static_cast<uint8_t>(b + s[a]);
    std::swap(s[a], s[b]);
    o = s[static_cast<uint8_t>(s[a] + s[b])];
  }
  return out;
}

}  // namespace

const uint8_t* headerMask() {
  // Built on the first call and kept for the process; a function-local static is initialised
  // exactly once, even when threads race to the first call.
  static const std::array<uint8_t, kMaskLength> mask = makeMask();
  return mask.data();
}

Header readHeader(const Pager& pager) {
  const uint8_t* p = pager.data();  // at least one page long
  const std::string& file = pager.path();
  if (p[0] != 0x00)
    failPage(file, 0, "is not a Jet database header (first byte " + std::to_string(p[0]) + ")");
  char engine[16];
  std::memcpy(engine, p + 4, 15);
  engine[15] = 0;
  std::string name(engine);
  // Checked before the generic test, so an MSISAM file gets its own message.
  if (name == "MSISAM Database") failFile(file, "is an MSISAM database, not a Jet 4 database");
  if (name != "Standard Jet DB" && name != "Standard ACE DB")
    failFile(file, "is not a Jet database (no \"Standard Jet DB\" signature)");
  uint8_t version = p[0x14];
  if (version == 0)
    failFile(file, "is a Jet 3 (Access 97) database; only Jet 4 (Access 2000-2003) is supported");
  // Only version 1 with the Jet signature gets past this point; an ACE signature is refused even
  // with version 1.
  if (version >= 2 || name == "Standard ACE DB")
    failFile(file, "is an ACE (Access 2007 or later) database, format version " +
                       std::to_string(version) + "; only Jet 4 (Access 2000-2003) is supported");
  // Example: 8192 bytes passes, 8200 bytes does not.
  if (pager.fileSize() % kPageSize != 0)
    failFile(file, "is " + std::to_string(pager.fileSize()) +
                       " bytes long, not a whole number of 4096-byte pages (truncated?)");

  // Unmasks a copy and leaves the pager's page as it was.
  uint8_t h[0x98];
  std::memcpy(h, p, sizeof h);
  const uint8_t* mask = headerMask();
  for (size_t i = 0; i < kMaskLength; ++i) h[kMaskStart + i] ^= mask[i];

  Header out;
  out.codePage = le16(h + 0x3C);
  out.databaseKey = le32(h + 0x3E);
  out.sortOrder.lcid = le16(h + 0x6E);
  out.sortOrder.version = h[0x71];
  out.creationDate = leDouble(h + 0x72);
  if (out.databaseKey != 0)
    failFile(file, "is encrypted (database key " + std::to_string(out.databaseKey) +
                       "); encrypted databases are not supported");
  return out;
}

FileFormat identifyFormat(const std::string& path) {
  // Not blocking on a pipe, and only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) failFile(path, std::string("cannot open: ") + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    failFile(path, "is not a regular file");
  }
  uint8_t p[0x98] = {};
  const ssize_t read = ::pread(fd, p, sizeof p, 0);
  ::close(fd);
  // A failed or empty read counts as 0 bytes. A short read then fails the check below, because p
  // is zero-filled and the signature test alone would not notice.
  const size_t got = read > 0 ? static_cast<size_t>(read) : 0;
  char engine[16] = {};
  std::memcpy(engine, p + 4, 15);
  const std::string signature(engine);
  if (got < sizeof p || p[0] != 0 ||
      (signature != "Standard Jet DB" && signature != "Standard ACE DB" && signature != "MSISAM Database"))
    failFile(path, "is not a Jet or ACE database (no signature on its first page)");
  FileFormat out;
  out.version = p[0x14];
  static const char* const kNames[][2] = {{"JET3", "Jet 3 (Access 97)"},      {"JET4", "Jet 4 (Access 2000-2003)"},
                                          {"ACE12", "ACE 12 (Access 2007)"},  {"ACE14", "ACE 14 (Access 2010)"},
                                          {"ACE15", "ACE 15 (Access 2013)"},  {"ACE16", "ACE 16 (Access 2016)"},
                                          {"ACE17", "ACE 17 (Access 2019)"}};
  if (signature == "MSISAM Database") {
    out.name = "MSISAM";
    out.description = "MSISAM (Microsoft Works)";
  } else if (static_cast<size_t>(out.version) < std::size(kNames)) {
    out.name = kNames[out.version][0];
    out.description = kNames[out.version][1];
  } else {
    out.name = "unknown";
    out.description = "a Jet or ACE file of an unknown format version " + std::to_string(out.version);
  }
  // Jet 3 lays its header out otherwise.
  if (out.version >= 1 && out.name != "MSISAM") {
    const uint8_t* mask = headerMask();
    for (size_t i = 0; i < kMaskLength; ++i) p[kMaskStart + i] ^= mask[i];
    out.detailsKnown = true;
    out.codePage = le16(p + 0x3C);
    out.encrypted = le32(p + 0x3E) != 0;
    out.sortOrder.lcid = le16(p + 0x6E);
    out.sortOrder.version = p[0x71];
  }
  return out;
}

}  // namespace jet
