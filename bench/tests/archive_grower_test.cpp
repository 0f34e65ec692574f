// The full-size archive's generator, on the small archive: the grown file is
// sound, and every copied forum is its original's size under new numbers.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive_grower.h"
#include "jet/tests/test_support.h"
#include "sql/sql_connection.h"

namespace {

TEST(ArchiveGrower, GrowsWithForumsLikeItsOwnAndStaysSound) {
  jet::test::ScratchDir dir;
  const std::filesystem::path file = dir.copy(jet::test::smallArchive(), "ostrel.mdb");
  const uint64_t before = std::filesystem::file_size(file);
  const bench::GrowthReport r = bench::growArchive(file.string(), before * 3);
  EXPECT_GE(r.bytes, before * 3);
  EXPECT_EQ(std::filesystem::file_size(file), r.bytes);
  EXPECT_GE(r.rounds, 2);
  sql::SqlConnection c(file.string(), jet::Database::Mode::ReadOnly);
  auto one = [&](const std::string& statement) { return c.execute(statement).rows[0][0].integer(); };
  EXPECT_EQ(one("select count(*) from FORUM_FORUM"), 12 + r.forumsCopied);
  EXPECT_EQ(one("select count(*) from FORUM_CATEGORY"), 5 * (1 + r.rounds));
  // Each copied forum sits in the copy of its category.
  EXPECT_EQ(one("select count(*) from FORUM_FORUM f join FORUM_FORUM o on f.FORUM_ID % " + std::to_string(r.forumStep) +
                " = o.FORUM_ID where f.FORUM_ID > o.FORUM_ID and f.CAT_ID % 10 <> o.CAT_ID % 10"),
            0);
  // Forum 914 and its first copy: the same topics and replies, renumbered.
  const std::string copy = std::to_string(914 + r.forumStep);
  EXPECT_EQ(one("select count(*) from FORUM_TOPICS where FORUM_ID = 914"),
            one("select count(*) from FORUM_TOPICS where FORUM_ID = " + copy));
  EXPECT_EQ(one("select count(*) from FORUM_REPLY r join FORUM_TOPICS t on r.TOPIC_ID = t.TOPIC_ID where t.FORUM_ID = 914"),
            one("select count(*) from FORUM_REPLY r join FORUM_TOPICS t on r.TOPIC_ID = t.TOPIC_ID where t.FORUM_ID = " + copy));
  EXPECT_EQ(one("select count(*) from FORUM_REPLY where FORUM_ID = " + copy),
            one("select count(*) from FORUM_REPLY where FORUM_ID = 914"));
  jet::test::expectSound(file);
}

}  // namespace
