/*
 * Grows an archive in place by copying its own rows under shifted ids until the file reaches a
 * target size. columnsOf reads a table's column names, copyStatement turns them into an
 * insert-select that adds an offset to chosen id columns, and growArchive runs those statements
 * round after round. Round k shifts each id by k times a power of ten above its table's largest
 * original id, so every round's copies land in their own id range. The file size is re-read after
 * each committed group of forums, so growth can stop partway through a round.
 */
#include "archive_grower.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "sql/sql_connection.h"

namespace bench {

namespace {

// Forums per transaction, which is also how often the file size is checked.
constexpr size_t kForumsPerGroup = 40;

std::vector<std::string> columnsOf(sql::SqlConnection& c, const std::string& table) {
  std::vector<std::string> out;
  for (const auto& row : c.execute("select name from pragma_table_info('" + table + "')").rows) out.push_back(row[0].asString());
  return out;
}

// "insert into T select ... from T where ...", the id columns moved by their offsets.
std::string copyStatement(sql::SqlConnection& c, const std::string& table,
                          const std::vector<std::pair<std::string, int64_t>>& moved, const std::string& where) {
  std::string list;
  for (const std::string& column : columnsOf(c, table)) {
    std::string value = column;
    // A column named in `moved` becomes an expression: with {"FORUM_ID", 20000}, FORUM_ID turns
    // into "FORUM_ID + 20000".
    for (const auto& [name, offset] : moved)
      if (name == column) value = column + " + " + std::to_string(offset);
    list += (list.empty() ? "" : ", ") + value;
  }
  // No column list after the table name, so the select list must follow the table's own order,
  // which columnsOf gives.
  return "insert into " + table + " select " + list + " from " + table + " where " + where;
}

// A power of ten above `n`: copies' numbers stay apart from the originals'
// and readable (forum 914's first copy is 10914 when forums stay below 10,000).
int64_t stepAbove(int64_t n) {
  // Worked example: n = 914 goes 10, 100, 1000 and returns 1000; n = 10 returns 100, since the
  // step must exceed n.
  int64_t step = 10;
  while (step <= n) step *= 10;
  return step;
}

}  // namespace

GrowthReport growArchive(const std::string& file, uint64_t targetBytes) {
  GrowthReport report;
  sql::SqlConnection c(file);
  auto largest = [&](const char* statement) { return c.execute(statement).rows[0][0].integer(); };
  std::vector<int64_t> forums;
  // The forum list is read once, before any copying, so every round copies only the original
  // forums.
  for (const auto& row : c.execute("select FORUM_ID from FORUM_FORUM order by FORUM_ID").rows) forums.push_back(row[0].integer());
  if (forums.empty()) throw std::runtime_error(file + ": no forums to copy");
  const int64_t categoryStep = stepAbove(largest("select max(CAT_ID) from FORUM_CATEGORY"));
  const int64_t forumStep = report.forumStep = stepAbove(largest("select max(FORUM_ID) from FORUM_FORUM"));
  const int64_t topicStep = stepAbove(largest("select max(TOPIC_ID) from FORUM_TOPICS"));
  // coalesce gives 0 for an empty reply table, so replyStep is then 10.
  const int64_t replyStep = stepAbove(largest("select coalesce(max(REPLY_ID), 0) from FORUM_REPLY"));
  // If the file already meets the target, no round runs and rounds stays 0.
  report.bytes = std::filesystem::file_size(file);
  while (report.bytes < targetBytes) {
    ++report.rounds;
    const int64_t k = report.rounds;
    const std::pair<std::string, int64_t> category{"CAT_ID", k * categoryStep};
    // CAT_ID < categoryStep picks only original categories; this copy runs outside the per-group
    // transactions.
    c.execute(copyStatement(c, "FORUM_CATEGORY", {category}, "CAT_ID < " + std::to_string(categoryStep)));
    for (size_t first = 0; first < forums.size() && report.bytes < targetBytes; first += kForumsPerGroup) {
      // With 100 forums the groups cover indexes 0–39, 40–79 and 80–99.
      const size_t last = std::min(first + kForumsPerGroup, forums.size()) - 1;
      // The range uses original ids from the sorted list; copies sit at or above forumStep, so
      // they never fall inside it.
      const std::string range = "between " + std::to_string(forums[first]) + " and " + std::to_string(forums[last]);
      const std::pair<std::string, int64_t> forum{"FORUM_ID", k * forumStep}, topic{"TOPIC_ID", k * topicStep},
          reply{"REPLY_ID", k * replyStep};
      c.execute("BEGIN");
      c.execute(copyStatement(c, "FORUM_FORUM", {category, forum}, "FORUM_ID " + range));
      c.execute(copyStatement(c, "FORUM_TOPICS", {category, forum, topic}, "FORUM_ID " + range));
      // Replies are picked through their topic's forum; the topics copied just before carry
      // shifted FORUM_IDs, so the subquery still matches only original topics.
      c.execute(copyStatement(c, "FORUM_REPLY", {category, forum, topic, reply},
                              "TOPIC_ID in (select TOPIC_ID from FORUM_TOPICS where FORUM_ID " + range + ")"));
      c.execute("COMMIT");
      report.forumsCopied += static_cast<int>(last - first + 1);
      // Measured after COMMIT so the group's pages count toward the target.
      report.bytes = std::filesystem::file_size(file);
    }
  }
  return report;
}

}  // namespace bench
