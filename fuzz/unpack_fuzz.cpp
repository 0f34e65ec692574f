// Fuzzes the package unpacker: any bytes as a package must unpack or fail
// with one of its messages, never crash, never leave a temporary file. The
// package is unpacked several times, read in pieces of different sizes (so
// that read boundaries fall everywhere, the check value included) and
// through both kinds of temporary file; every run must give what the whole
// package inflated at once gives.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "import/unpack.h"

namespace {

namespace fs = std::filesystem;

// A message, or "ok" and the target's bytes.
struct Outcome {
  std::string message;
  std::string bytes;
  bool operator==(const Outcome&) const = default;
};

// The rule, from the whole package in memory: the first N bytes of the
// stream; when it inflates to exactly N, its end and check value included.
Outcome expected(const uint8_t* data, size_t size) {
  if (size < 4) return {"Stream read error", ""};
  const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                                         static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
  if (n < 0) return {"Stream write error", ""};
  if (n == 0) return {"ok", ""};
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {"Out of memory while expanding memory stream", ""};
  z.next_in = const_cast<Bytef*>(data + 4);
  z.avail_in = static_cast<uInt>(size - 4);
  const size_t want = static_cast<size_t>(n) + 1;  // one more tells whether the stream goes on
  std::string out;
  Outcome result;
  for (;;) {
    const size_t have = out.size();
    out.resize(have + std::min<size_t>(want - have, 1 << 16));
    z.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    z.avail_out = static_cast<uInt>(out.size() - have);
    const int rc = inflate(&z, Z_NO_FLUSH);
    out.resize(out.size() - z.avail_out);
    if (out.size() == want) {
      out.pop_back();
      result = {"ok", out};
    } else if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR) {
      result = {"error", ""};
    } else if (rc == Z_MEM_ERROR) {
      result = {"Out of memory while expanding memory stream", ""};
    } else if (rc == Z_STREAM_END) {
      result = out.size() + 1 == want ? Outcome{"ok", out} : Outcome{"Stream read error", ""};
    } else if (rc == Z_BUF_ERROR) {
      result = {"Stream read error", ""};
    } else {
      continue;
    }
    break;
  }
  inflateEnd(&z);
  return result;
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("unpack-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  const fs::path package = dir / "p.opk", target = dir / "p.mdb";
  {
    std::ofstream out(package, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const Outcome want = expected(data, size);

  struct Run {
    size_t readSize;
    bool unnamed;
  } runs[] = {{size_t{1} << 16, true}, {size <= 8192 ? 1u : 13u, false}, {7, true}};
  for (const Run& run : runs) {
    import::UnpackOptions options;
    options.readSize = run.readSize;
    options.unnamedTemporary = run.unnamed;
    Outcome got;
    try {
      import::unpackPackage(package.string(), (dir / "ostrel.mdb").string(), options);
      got = {"ok", readAll(target)};
    } catch (const import::UnpackError& e) {
      got = {e.what(), ""};
    }
    if (!(got == want)) {
      std::fprintf(stderr, "read by %zu (%s): got \"%s\" (%zu bytes), expected \"%s\" (%zu bytes)\n", run.readSize,
                   run.unnamed ? "unnamed" : "named", got.message.c_str(), got.bytes.size(), want.message.c_str(),
                   want.bytes.size());
      __builtin_trap();
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name != "p.opk" && !(name == "p.mdb" && got.message == "ok")) {
        std::fprintf(stderr, "left behind: %s\n", name.c_str());
        __builtin_trap();
      }
    }
  }
  return 0;
}
