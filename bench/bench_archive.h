// The bench archives, made once in build/bench-data/ next to the benchmark
// binary's folder: the large one inflated from its package, the full-size
// one grown from it.
#pragma once

#include <string>

namespace bench {

// The archive the benchmarks run on: the inflated forum-large.mdb (400 MB),
// or with OSTREL_BENCH_ARCHIVE=full forum-full.mdb, that archive grown to
// 1.9 GB (made on first use, a few minutes).
const std::string& largeArchive();
// The 400 MB archive whichever size runs (what the import's package is made of).
const std::string& baseArchive();
// Folder of the running executable (build/bin).
std::string binDir();
// Copies an archive for one timed run, on disk before the run starts: a
// change's sync would otherwise write out the whole fresh copy (seconds for
// 1.9 GB), timing the disk's backlog instead of the change.
void copyForRun(const std::string& from, const std::string& to);

}  // namespace bench
