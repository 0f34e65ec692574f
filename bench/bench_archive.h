// The large bench archive, inflated once from its package into
// build/bench-data/ next to the benchmark binary's folder.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// The archive the benchmarks run on: the inflated forum-large.mdb (400 MB),
// or with OSTREL_BENCH_ARCHIVE=full forum-full.mdb, that archive grown to
// 1.9 GB (made on first use, a few minutes).
const std::string& largeArchive();
bool fullSize();
// The 400 MB archive whichever size runs (what the import's package is made of).
const std::string& baseArchive();
constexpr uint64_t kFullArchiveBytes = 1'900'000'000;
// Folder of the running executable (build/bin).
std::string binDir();

}  // namespace bench
