// Puts a mutated rollback journal beside a fresh copy of the small archive
// and opens it for writing. The input's first byte chooses how: even, the
// rest is the journal as it stands; odd, the rest is a header's fields and
// records that the fuzzer seals with a right check sum and trailer, so that
// whole journals naming any pages and lengths are played back too.
// Whatever the journal holds: no crash or sanitizer report; a journal left
// in place leaves the file untouched and refuses every change.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/small_archive_setting.h"
#include "jet/database.h"
#include "jet/error.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

void writeFile(const fs::path& p, const Bytes& bytes) { fuzz::writeFile(p, bytes.data(), bytes.size()); }

Bytes readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The journal's check sum: FNV-1a over every byte before the trailer.
uint64_t checkSum(const Bytes& b) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t c : b) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Header fields and records from the input, sealed as a whole journal: the
// length (8 bytes), then records of a page number (4 bytes) and a page's
// bytes (the input's, padded with zeros).
Bytes sealed(const uint8_t* data, size_t size) {
  constexpr size_t kRecord = 4 + 4096;
  Bytes in(data, data + size);
  in.resize(std::max<size_t>(in.size(), 8));
  const size_t count = (in.size() - 8 + kRecord - 1) / kRecord;
  Bytes out = {'J', 'E', 'T', 'J', 'R', 'N', 'L', '2'};
  out.insert(out.end(), in.begin(), in.begin() + 8);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(count >> (8 * i)));
  out.insert(out.end(), in.begin() + 8, in.end());
  out.resize(20 + count * kRecord);
  const uint64_t sum = checkSum(out);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(sum >> (8 * i)));
  for (char c : {'E', 'N', 'D', '!'}) out.push_back(static_cast<uint8_t>(c));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const fuzz::SmallArchiveSetting& s = fuzz::smallArchiveSetting("journal-fuzz");
  const fs::path archive = s.dir / "ostrel.mdb", journal = s.dir / "ostrel.mdb-journal";
  const Bytes j = data[0] % 2 ? sealed(data + 1, size - 1) : Bytes(data + 1, data + size);
  writeFile(archive, s.archive);
  writeFile(journal, j);
  try {
    jet::Database db(archive.string());
    if (fs::exists(journal)) {
      bool refused = false;
      try {
        db.begin();
      } catch (const jet::Error&) {
        refused = true;
      }
      if (!refused || readFile(archive) != s.archive || readFile(journal) != j) std::abort();
    }
  } catch (const jet::Error&) {
    // A journal played back may leave a file too short or odd to open:
    // said, not crashed.
  }
  fs::remove(journal);
  return 0;
}
