// What the fuzzers that work on a fresh copy of the small archive share: a
// scratch folder of their own and the archive's bytes, read once.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fuzz {

struct SmallArchiveSetting {
  std::filesystem::path dir;
  std::vector<uint8_t> archive;
};

// Made on first use; `name` starts the scratch folder's name.
inline const SmallArchiveSetting& smallArchiveSetting(const char* name) {
  static SmallArchiveSetting s = [name] {
    SmallArchiveSetting out;
    std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    out.dir = pattern;
    std::ifstream in(std::filesystem::path(OSTREL_TEST_DATA) / "fixtures/small/ostrel.mdb", std::ios::binary);
    out.archive.assign(std::istreambuf_iterator<char>(in), {});
    if (out.archive.empty()) std::abort();
    return out;
  }();
  return s;
}

inline void writeFile(const std::filesystem::path& p, const void* data, size_t size) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) std::abort();
}

}  // namespace fuzz
