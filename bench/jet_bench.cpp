// Engine benchmarks on the large archive (700,000 replies). Compare, in one
// run: our CSV export of FORUM_REPLY against mdbtools' mdb-export; opening
// and reading every table definition against that export; one TOPIC_ID
// seek against a full scan; peak memory of the export (a child process).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bench_archive.h"
#include "jet/table_export.h"
#include "jet/database.h"
#include "jet/index_key.h"
#include "jet/index_page.h"

namespace {

// Every benchmark here runs on largeArchive, so OSTREL_BENCH_ARCHIVE picks their size.
const std::string& archive() { return bench::largeArchive(); }

void BM_JetExportReplies(benchmark::State& state) {
  // Opened once outside the timed loop, so the export's output costs only writes to /dev/null.
  std::FILE* devnull = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    // The database is constructed inside the loop, so opening is timed on each iteration.
    jet::Database db(archive());
    jet::exportCsv(db.table("FORUM_REPLY"), devnull);
  }
  std::fclose(devnull);
}
BENCHMARK(BM_JetExportReplies)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MdbExportReplies(benchmark::State& state) {
  // Output and errors are discarded; only the exit status is checked.
  std::string command = "mdb-export '" + archive() + "' FORUM_REPLY > /dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("mdb-export failed");
  }
}
BENCHMARK(BM_MdbExportReplies)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OpenAndReadDefinitions(benchmark::State& state) {
  for (auto _ : state) {
    jet::Database db(archive());
    // DoNotOptimize keeps the compiler from dropping the definition reads.
    for (const std::string& name : db.userTableNames()) benchmark::DoNotOptimize(db.table(name).def().columns.size());
  }
}
// No iteration count is set, so the library chooses how many to run.
BENCHMARK(BM_OpenAndReadDefinitions)->Unit(benchmark::kMicrosecond);

// The same on the 40-topic fixture: opening must not grow with the file.
void BM_OpenAndReadDefinitionsSmall(benchmark::State& state) {
  std::string small = std::string(OSTREL_SHARED_DIR) + "/fixtures/small/ostrel.mdb";
  for (auto _ : state) {
    jet::Database db(small);
    for (const std::string& name : db.userTableNames()) benchmark::DoNotOptimize(db.table(name).def().columns.size());
  }
}
BENCHMARK(BM_OpenAndReadDefinitionsSmall)->Unit(benchmark::kMicrosecond);

const jet::RealIndex& topicIndex(const jet::TableDef& def, const jet::Column& topic) {
  // Takes the first index with TOPIC_ID as its only column; multi-column indexes are skipped.
  for (const jet::RealIndex& ix : def.realIndexes)
    if (ix.columns.size() == 1 && ix.columns[0].columnNumber == topic.number) return ix;
  throw std::runtime_error("FORUM_REPLY has no TOPIC_ID index");
}

// The same topic is used by the seek and the scan, so their rows counters should match.
constexpr int64_t kTopic = 70001;

void BM_SeekTopicReplies(benchmark::State& state) {
  jet::Database db(archive());
  const jet::Table& t = db.table("FORUM_REPLY");
  const jet::Column& topic = *t.def().columnByName("TOPIC_ID");
  const jet::Column& message = *t.def().columnByName("R_MESSAGE");
  size_t rows = 0;
  for (auto _ : state) {
    // The index reader is built inside the loop, so its setup is part of each timed seek.
    jet::IndexReader reader(db.pager(), t.def(), topicIndex(t.def(), topic));
    std::string key;
    // The key holds only TOPIC_ID, so seekPrefix yields every index entry for that topic.
    jet::appendKeyPart(key, topic, true, jet::Value{kTopic});
    // This cursor is used only to jump to the rows the index returns, through moveTo.
    jet::RowCursor cur = t.scan();
    rows = 0;
    std::string text;
    for (jet::RowPointer r : reader.seekPrefix(key)) {
      cur.moveTo(r);
      text.clear();
      // Reading the message text gives the seek the same per-row work as the scan below.
      cur.appendText(message, text);
      ++rows;
    }
  }
  // The count comes from the last iteration.
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_SeekTopicReplies)->Unit(benchmark::kMicrosecond);

void BM_ScanTopicReplies(benchmark::State& state) {
  jet::Database db(archive());
  const jet::Table& t = db.table("FORUM_REPLY");
  const jet::Column& topic = *t.def().columnByName("TOPIC_ID");
  const jet::Column& message = *t.def().columnByName("R_MESSAGE");
  size_t rows = 0;
  for (auto _ : state) {
    jet::RowCursor cur = t.scan();
    rows = 0;
    std::string text;
    while (cur.next()) {
      // std::get requires each TOPIC_ID value to hold an int64_t; any other alternative throws
      // std::bad_variant_access.
      if (std::get<int64_t>(cur.value(topic)) != kTopic) continue;
      text.clear();
      cur.appendText(message, text);
      ++rows;
    }
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ScanTopicReplies)->Unit(benchmark::kMillisecond)->Iterations(3);

// Peak resident memory of `jet export FILE TABLE > /dev/null` in a child.
long childPeakKb(const char* table) {
  // Expects the jet tool beside the benchmark binary.
  std::string jet = bench::binDir() + "/jet";
  pid_t pid = fork();
  if (pid == 0) {
    // Only the child's stdout is redirected; the parent's stays as it was.
    std::freopen("/dev/null", "w", stdout);
    execl(jet.c_str(), "jet", "export", archive().c_str(), table, static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit skips the parent's atexit handlers and stdio buffers
    // copied into the child.
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 returns the child's own resource usage; on Linux ru_maxrss is in kilobytes.
  wait4(pid, &status, 0, &usage);
  return usage.ru_maxrss;
}

void BM_ExportPeakMemory(benchmark::State& state) {
  long replies = 0, categories = 0;
  for (auto _ : state) {
    // One child exports the largest table and one a small table, so their peaks can be compared.
    replies = childPeakKb("FORUM_REPLY");
    categories = childPeakKb("FORUM_CATEGORY");
  }
  state.counters["peak_kb_FORUM_REPLY"] = static_cast<double>(replies);
  state.counters["peak_kb_FORUM_CATEGORY"] = static_cast<double>(categories);
}
BENCHMARK(BM_ExportPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// BENCHMARK_MAIN defines main, which parses the benchmark flags and runs every benchmark
// registered above.
BENCHMARK_MAIN();
