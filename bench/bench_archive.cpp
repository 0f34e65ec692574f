/*
 * Supplies the benchmark archives. baseArchive inflates the packaged large archive into a
 * bench-data folder, and largeArchive returns either that file or, when OSTREL_BENCH_ARCHIVE is
 * "full", a copy grown by growArchive to kFullArchiveBytes. Both cache their path in
 * function-local statics, so the work happens on the first call in a process. New archives are
 * written under a ".partial" name and renamed only when complete, so an existing target can be
 * reused across runs.
 */
#include "bench_archive.h"

#include "archive_grower.h"

#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

// Resolves the running binary through the Linux /proc/self/exe link and returns its folder.
std::string binDir() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

void copyForRun(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  // Opened only so the copy can be fsynced; a failed open or fsync throws.
  int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) throw std::runtime_error("cannot sync " + to);
  ::close(fd);
  ::sync();  // and what earlier runs left unwritten
}

// Inflates the package once; later runs reuse the file.
static std::string inflateLargeArchive() {
  fs::path dir = fs::path(binDir()).parent_path() / "bench-data";
  fs::path target = dir / "forum-large.mdb";
  fs::path package = fs::path(OSTREL_SHARED_DIR) / "fixtures/bench/forum-large.opk";
  std::ifstream in(package, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + package.string());
  unsigned char head[4];
  in.read(reinterpret_cast<char*>(head), 4);
  // The package starts with the inflated length as four little-endian bytes: {0x00, 0x10, 0x00,
  // 0x00} gives 4096. The last byte is widened to 64 bits before its 24-bit shift.
  uint64_t length = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint64_t>(head[3]) << 24);
  // An existing file is reused only if its size equals the recorded length; any other size is
  // inflated again.
  if (fs::exists(target) && fs::file_size(target) == length) return target.string();

  fs::create_directories(dir);
  fs::path partial = dir / "forum-large.mdb.partial";
  // trunc makes a partial file left by an interrupted run start over.
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  // Zero-initialised, so zalloc and zfree are null and zlib uses its default allocators.
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit failed");
  std::vector<unsigned char> ibuf(1 << 20), obuf(1 << 20);
  uint64_t written = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END && written < length) {
    // Input is refilled in 1 MiB reads only once inflate has consumed the previous read.
    if (z.avail_in == 0) {
      in.read(reinterpret_cast<char*>(ibuf.data()), static_cast<std::streamsize>(ibuf.size()));
      z.next_in = ibuf.data();
      z.avail_in = static_cast<uInt>(in.gcount());
      // The package ended before the stream did; the length check below reports this.
      if (z.avail_in == 0) break;
    }
    z.next_out = obuf.data();
    z.avail_out = static_cast<uInt>(obuf.size());
    rc = inflate(&z, Z_NO_FLUSH);
    // Any other inflate result, such as corrupt data, throws.
    if (rc != Z_OK && rc != Z_STREAM_END) throw std::runtime_error("the bench package does not inflate");
    size_t got = obuf.size() - z.avail_out;
    out.write(reinterpret_cast<const char*>(obuf.data()), static_cast<std::streamsize>(got));
    written += got;
  }
  inflateEnd(&z);
  out.close();
  if (written != length) throw std::runtime_error("the bench package inflated to the wrong length");
  // The rename happens only after the length matches, so the check at the top never sees a
  // half-written file.
  fs::rename(partial, target);
  return target.string();
}

// Decimal bytes: 1.9 GB.
constexpr uint64_t kFullArchiveBytes = 1'900'000'000;

static bool fullSize() {
  // Only the exact value "full" selects the grown archive.
  const char* size = std::getenv("OSTREL_BENCH_ARCHIVE");
  return size && std::string(size) == "full";
}

// The full-size archive: the large one grown to 1.9 GB (made once; a
// partial file left by an interrupted growth is started again).
static std::string makeFullArchive() {
  // The base archive is inflated first, because the full one grows from a copy of it.
  const std::string large = baseArchive();
  const fs::path target = fs::path(large).parent_path() / "forum-full.mdb";
  // Existence alone counts as finished, since the target gets its name only after growth
  // completes.
  if (fs::exists(target)) return target.string();
  const fs::path partial = target.string() + ".partial";
  fs::copy_file(large, partial, fs::copy_options::overwrite_existing);
  const GrowthReport r = growArchive(partial.string(), kFullArchiveBytes);
  std::fprintf(stderr, "made %s: %d forums copied in %d rounds, %.2f GB\n", target.c_str(), r.forumsCopied, r.rounds,
               static_cast<double>(r.bytes) / 1e9);
  fs::rename(partial, target);
  return target.string();
}

const std::string& largeArchive() {
  // The environment is read only on the first call; later changes to it have no effect in this
  // process.
  static const std::string path = fullSize() ? makeFullArchive() : baseArchive();
  return path;
}

const std::string& baseArchive() {
  static const std::string path = inflateLargeArchive();
  return path;
}

}  // namespace bench
