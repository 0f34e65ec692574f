#include "jet/read_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "jet/error.h"
#include "jet/pager.h"
#include "test_support.h"

namespace jet {
namespace {

// A file of `pages` pages, each filled with a pattern of its own number.
struct PatternFile {
  explicit PatternFile(uint32_t count) : pages(count) {
    path = dir.path() / "pages";
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * kPageSize);
    for (uint32_t n = 0; n < count; ++n) fill(bytes.data() + static_cast<size_t>(n) * kPageSize, n, 0);
    test::writeFile(path, bytes);
    fd = ::open(path.c_str(), O_RDWR);
  }
  ~PatternFile() { ::close(fd); }
  static void fill(uint8_t* p, uint32_t n, uint8_t version) {
    for (size_t i = 0; i < kPageSize; ++i) p[i] = static_cast<uint8_t>(n * 7 + i + version);
  }
  static bool holds(const uint8_t* p, uint32_t n, uint8_t version = 0) {
    std::vector<uint8_t> want(kPageSize);
    fill(want.data(), n, version);
    return std::equal(want.begin(), want.end(), p);
  }
  void rewrite(uint32_t n, uint8_t version) const {
    std::vector<uint8_t> page(kPageSize);
    fill(page.data(), n, version);
    ASSERT_EQ(::pwrite(fd, page.data(), kPageSize, static_cast<off_t>(n) * kPageSize), static_cast<ssize_t>(kPageSize));
  }

  test::ScratchDir dir;
  std::filesystem::path path;
  uint32_t pages;
  int fd = -1;
};

TEST(ReadCache, EveryPageReadsRightWhateverTheOrderAndTheBuffersAreUsedAgain) {
  PatternFile f(300);
  for (size_t budget : {1, 2, 16, 64}) {
    SCOPED_TRACE(budget);
    ReadCache cache(budget, budget);
    std::mt19937 rng(5);
    // Runs in order (read ahead), pages here and there, pages again.
    std::vector<uint32_t> order;
    for (uint32_t n = 0; n < f.pages; ++n) order.push_back(n);
    for (int i = 0; i < 2000; ++i) order.push_back(static_cast<uint32_t>(rng() % f.pages));
    for (uint32_t n = 100; n < 140; ++n) order.push_back(n);
    for (uint32_t n : order) {
      const uint8_t* p = cache.get(f.fd, f.path.string(), n, f.pages);
      // A buffer or two may all be in recent use: the page is then read elsewhere.
      if (budget < 16 && !p) continue;
      ASSERT_NE(p, nullptr);
      ASSERT_TRUE(PatternFile::holds(p, n)) << "page " << n;
    }
  }
}

TEST(ReadCache, APointerOutlivesHalfTheBudgetOfReadsAndAPinOutlivesAll) {
  PatternFile f(400);
  ReadCache cache(32, 32);
  const uint8_t* kept = cache.get(f.fd, f.path.string(), 7, f.pages);
  const uint8_t* pinnedBytes = cache.get(f.fd, f.path.string(), 9, f.pages);
  const uint32_t pin = cache.pin(9);
  for (uint32_t n = 200; n < 215; ++n) cache.get(f.fd, f.path.string(), n, f.pages);  // 15 loads, under 16
  EXPECT_TRUE(PatternFile::holds(kept, 7));
  for (uint32_t n = 215; n < 399; n += 3) cache.get(f.fd, f.path.string(), n, f.pages);
  EXPECT_TRUE(PatternFile::holds(pinnedBytes, 9));
  EXPECT_EQ(cache.get(f.fd, f.path.string(), 9, f.pages), pinnedBytes);
  cache.unpin(pin);
  // Every buffer pinned: pages come from elsewhere (null), none is taken.
  ReadCache small(2, 2);
  const uint32_t a = (small.get(f.fd, f.path.string(), 1, f.pages), small.pin(1));
  const uint32_t b = (small.get(f.fd, f.path.string(), 2, f.pages), small.pin(2));
  for (uint32_t n = 3; n < 10; ++n) EXPECT_EQ(small.get(f.fd, f.path.string(), n, f.pages), nullptr);
  EXPECT_TRUE(PatternFile::holds(small.peek(1), 1));
  small.unpin(a);
  small.unpin(b);
}

// A transaction keeps every page it read without pins: behind a fence no
// buffer handed out since is taken, however many pages are read; pages
// read before it are taken as usual, and lifting it frees the rest.
TEST(ReadCache, BehindAFenceEveryPageHandedOutStaysAndTheRestComeFromElsewhere) {
  PatternFile f(400);
  ReadCache cache(16, 16);
  for (uint32_t n = 300; n < 316; ++n) cache.get(f.fd, f.path.string(), n, f.pages);  // full before the fence
  for (uint32_t n = 320; n < 330; ++n) cache.get(f.fd, f.path.string(), n, f.pages);
  cache.fence();
  std::vector<std::pair<uint32_t, const uint8_t*>> handed;
  std::mt19937 rng(3);
  for (int i = 0; i < 200; ++i) {
    const uint32_t n = static_cast<uint32_t>(rng() % 290);
    if (const uint8_t* p = cache.get(f.fd, f.path.string(), n, f.pages)) handed.emplace_back(n, p);
  }
  EXPECT_GE(handed.size(), 8u);  // the buffers read in long enough before the fence were taken
  for (const auto& [n, p] : handed) EXPECT_TRUE(PatternFile::holds(p, n)) << n;
  cache.lift();
  EXPECT_NE(cache.get(f.fd, f.path.string(), 395, f.pages), nullptr);
  EXPECT_NE(cache.get(f.fd, f.path.string(), 396, f.pages), nullptr);
}

TEST(ReadCache, ARunReadAheadWithFewBuffersFreeGivesEachPageItsOwn) {
  PatternFile f(200);
  ReadCache cache(16, 16);  // reads ahead 4 pages, takes buffers unused for 8 reads
  const std::string path = f.path.string();
  std::vector<uint32_t> pins;
  for (uint32_t n = 0; n < 32; n += 2) cache.get(f.fd, path, n, f.pages);
  for (uint32_t n = 40; n < 56; n += 2) cache.get(f.fd, path, n, f.pages);
  // Every buffer pinned but those of pages 16 to 22, long unused.
  for (uint32_t n = 24; n < 32; n += 2) pins.push_back(cache.pin(n));
  for (uint32_t n = 40; n < 56; n += 2) pins.push_back(cache.pin(n));
  for (uint32_t n = 100; n < 104; ++n) {
    const uint8_t* p = cache.get(f.fd, path, n, f.pages);
    EXPECT_TRUE(!p || PatternFile::holds(p, n)) << "page " << n;
  }
  for (uint32_t n = 100; n < 106; ++n) {
    const uint8_t* p = cache.peek(n);
    EXPECT_TRUE(!p || PatternFile::holds(p, n)) << "page " << n;
  }
  for (uint32_t pin : pins) cache.unpin(pin);
}

TEST(ReadCache, ABudgetWhosePagesKeepComingBackGrowsToItsLimit) {
  PatternFile f(200);
  const std::string path = f.path.string();
  ReadCache cache(16, 64);
  // A working set of 40 pages read over and over, out of order: twice the
  // budget brings it in whole, and reading it again then reads nothing in.
  auto pass = [&] {
    for (uint32_t k = 0; k < 40; ++k) {
      const uint32_t n = (k * 7) % 40 + 100;
      const uint8_t* p = cache.get(f.fd, path, n, f.pages);
      ASSERT_TRUE(p && PatternFile::holds(p, n)) << "page " << n;
    }
  };
  for (int i = 0; i < 6; ++i) pass();
  EXPECT_EQ(cache.budget(), 64u);
  // One pass over many pages, each once: nothing comes back, no growth.
  ReadCache scan(16, 64);
  for (uint32_t n = 0; n < f.pages; ++n) ASSERT_TRUE(PatternFile::holds(scan.get(f.fd, path, n, f.pages), n));
  EXPECT_EQ(scan.budget(), 16u);
}

TEST(ReadCache, ForgottenPagesAreReadAgainInPlaceAndACutFileIsAnError) {
  PatternFile f(40);
  ReadCache cache(16, 16);
  const uint8_t* p3 = cache.get(f.fd, f.path.string(), 3, f.pages);
  const uint8_t* p4 = cache.get(f.fd, f.path.string(), 4, f.pages);
  f.rewrite(3, 1);
  f.rewrite(4, 1);
  cache.forget(3);
  EXPECT_EQ(cache.peek(3), nullptr);
  EXPECT_EQ(cache.get(f.fd, f.path.string(), 3, f.pages), p3);
  EXPECT_TRUE(PatternFile::holds(p3, 3, 1));
  EXPECT_TRUE(PatternFile::holds(cache.peek(4), 4, 0));  // not forgotten: as read
  cache.forgetAll();
  EXPECT_EQ(cache.get(f.fd, f.path.string(), 4, f.pages), p4);
  EXPECT_TRUE(PatternFile::holds(p4, 4, 1));

  ASSERT_EQ(::ftruncate(f.fd, 20 * kPageSize + 100), 0);
  cache.forgetAll();
  try {
    cache.get(f.fd, f.path.string(), 25, f.pages);
    FAIL() << "a page past the file's end was read";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("page 25: cannot be read: the file ends before it"), std::string::npos) << e.what();
  }
  EXPECT_THROW(cache.get(f.fd, f.path.string(), 20, f.pages), Error);  // cut within the page
  EXPECT_TRUE(PatternFile::holds(cache.get(f.fd, f.path.string(), 19, f.pages), 19, 0));
}

}  // namespace
}  // namespace jet
