// Index entries held back in a transaction (a deleted row's entries leave
// their trees later, sorted): bulk deletes, random changes with savepoints
// against a model, more than memory holds, and damage met half-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "jet/checker.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/index_page.h"
#include "jet/index_writer.h"
#include "jet/schema.h"
#include "jet/text_codec.h"
#include "test_support.h"

namespace jet {
namespace {

namespace fs = std::filesystem;

TableSpec bulkTable() {
  return TableSpec{"Bulk",
                   {{"id", ColumnType::Long}, {"topic", ColumnType::Long}, {"who", ColumnType::Text, 30}},
                   {{"PrimaryKey", {{"id", true}}, true, true, false},
                    {"topic", {{"topic", true}}, false, false, false},
                    {"who", {{"who", false}}, false, false, false}}};
}

int64_t idAt(const Table& t, RowPointer r) {
  RowCursor c = t.scan();
  c.moveTo(r);
  return std::get<int64_t>(c.value(t.def().columns[0]));
}

// Rows of `t` whose id passes `keep`.
std::vector<RowPointer> rowsWhere(const Table& t, const std::function<bool(int64_t)>& keep) {
  std::vector<RowPointer> rows;
  RowCursor c = t.scan();
  while (c.next())
    if (keep(std::get<int64_t>(c.value(t.def().columns[0])))) rows.push_back(c.position());
  return rows;
}

void fillBulk(const fs::path& file, int64_t rows) {
  Database db(file.string());
  db.begin();
  for (int64_t id = 1; id <= rows; ++id) db.insertRow(db.table("Bulk"), {id, id, std::string("w") + std::to_string(id)});
  db.commit();
}

// Damages `file`: index `index` of Bulk loses the entry of row `id`.
void dropEntry(const fs::path& file, const std::string& index, int64_t id) {
  Database db(file.string());
  const Table& t = db.table("Bulk");
  const RowPointer row = rowsWhere(t, [&](int64_t i) { return i == id; }).at(0);
  const LogicalIndex& logical = *std::find_if(t.def().logicalIndexes.begin(), t.def().logicalIndexes.end(),
                                              [&](const LogicalIndex& ix) { return ix.name == index; });
  std::string key;
  IndexReader(db.pager(), t.def(), t.def().realIndexes[logical.realIndex]).scanAll([&](const IndexEntryRef& e) {
    if (e.row == row) key = e.key;
    return key.empty();
  });
  ASSERT_FALSE(key.empty());
  db.begin();
  IndexWriter(db.pager(), IndexTarget(t.def(), logical.realIndex), db.indexCache()).removeSorted({{key, row}});
  db.commit();
}

// One transaction of many deletes: entries leave their trees sorted, a leaf
// at a time (several from one leaf in place; a leaf's first or last entry
// through the parsed leaf; leaves emptied and taken out), while a deleted
// key is inserted again and a new row deleted in the same transaction.
TEST(HeldChanges, ABulkDeleteTakesEntriesOutALeafAtATime) {
  test::ScratchDir dir;
  fs::path file = dir.path() / "bulk.mdb";
  test::createDatabaseWith(file, bulkTable());
  Database db(file.string());
  const Table& t = db.table("Bulk");
  std::mt19937 rng(11);
  const char* names[] = {"甲", "乙 丙", "Ann", "ann ", "Bob-1", "o'neil"};
  std::set<int64_t> live;
  db.begin();
  for (int64_t id = 1; id <= 8000; ++id) {
    db.insertRow(t, {id, id / 5, std::string(names[rng() % 6]) + std::to_string(id % 70)});
    live.insert(id);
  }
  db.commit();
  const auto gone = [](int64_t id) { return id % 3 == 0 || (id >= 2000 && id < 3500) || id % 97 == 1; };
  db.begin();
  for (RowPointer r : rowsWhere(t, gone)) db.deleteRow(t, r);
  std::erase_if(live, gone);
  db.insertRow(t, {int64_t{3000}, int64_t{1}, std::string("again")});  // its old entry waits to leave
  live.insert(3000);
  db.insertRow(t, {int64_t{9001}, int64_t{1}, std::string("brief")});
  for (RowPointer r : rowsWhere(t, [](int64_t id) { return id == 9001; })) db.deleteRow(t, r);
  db.commit();
  std::set<int64_t> ids;
  for (RowPointer r : rowsWhere(t, [](int64_t) { return true; })) ids.insert(idAt(t, r));
  EXPECT_EQ(ids, live);
  test::expectSound(file);
}

// A few new entries per leaf of large indexes (as a package's rows meet an
// archive's): they go into the leaves in place, equal to a neighbour or not,
// below and above all keys, with a savepoint undone among them; the rows, the
// trees and each index's count of distinct keys come out exact.
TEST(HeldChanges, SparseInsertsIntoLargeIndexesKeepEveryCountExact) {
  test::ScratchDir dir;
  fs::path file = dir.path() / "sparse.mdb";
  test::createDatabaseWith(file, bulkTable());
  Database db(file.string());
  const Table& t = db.table("Bulk");
  const auto who = [](int64_t n) { return "w" + std::to_string(n * 2); };
  std::set<int64_t> live;
  db.begin();
  for (int64_t id = 2; id <= 16000; id += 2) {  // even topics and names: odd ones fall between
    db.insertRow(t, {id, id, who(id / 2)});
    live.insert(id);
  }
  db.commit();
  std::mt19937 rng(5);
  db.begin();
  for (int round = 0; round < 2; ++round) {
    const size_t mark = db.pager().savepoint();
    std::vector<int64_t> added;
    for (int i = 0; i < 900; ++i) {
      int64_t id = 1 + 2 * static_cast<int64_t>(rng() % 8000);
      if (live.count(id) || std::count(added.begin(), added.end(), id)) continue;
      const int64_t topic = static_cast<int64_t>(rng() % 16003);  // an old key or a new one
      db.insertRow(t, {id, topic, who(static_cast<int64_t>(rng() % 8002)) + (rng() % 2 ? "" : "x")});
      added.push_back(id);
    }
    if (round == 0) {
      db.pager().rollbackTo(mark);
      continue;
    }
    db.pager().release(mark);
    live.insert(added.begin(), added.end());
  }
  db.insertRow(t, {int64_t{0}, int64_t{-1}, std::string("a")});  // below every key
  db.insertRow(t, {int64_t{20001}, int64_t{20001}, std::string("zz")});  // above every key
  live.insert({0, 20001});
  db.commit();
  std::set<int64_t> ids;
  for (RowPointer r : rowsWhere(t, [](int64_t) { return true; })) ids.insert(idAt(t, r));
  EXPECT_EQ(ids, live);
  for (const RealIndex& ix : t.def().realIndexes) {
    std::set<std::string> keys;
    size_t entries = 0;
    IndexReader(db.pager(), t.def(), ix).scanAll([&](const IndexEntryRef& e) {
      keys.emplace(e.key);
      ++entries;
      return true;
    });
    EXPECT_EQ(entries, live.size());
    EXPECT_EQ(ix.distinctCount, keys.size());
  }
  test::expectSound(file);
}

// Held entries are sorted before they reach their trees: keys that share
// long prefixes and differ past 8 and 16 bytes, keys that are prefixes of
// others, equal keys by row, in scattered order; the trees come out in order
// with every entry.
TEST(HeldChanges, KeysSharingLongPrefixesReachTheirTreesInOrder) {
  test::ScratchDir dir;
  fs::path file = dir.path() / "prefixes.mdb";
  test::createDatabaseWith(file, TableSpec{"P",
                                           {{"id", ColumnType::Long}, {"n", ColumnType::Long}, {"txt", ColumnType::Text, 120}},
                                           {{"PrimaryKey", {{"id", true}}, true, true, false},
                                            {"n", {{"n", false}}, false, false, false},
                                            {"txt", {{"txt", true}}, false, false, false}}});
  std::mt19937 rng(3);
  std::vector<int64_t> ids(6000);
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int64_t>(i) + 1;
  std::shuffle(ids.begin(), ids.end(), rng);
  const auto text = [](int64_t id) {
    const std::string shared = "2009-05-12 same prefix ";
    switch (id % 4) {
      case 0: return shared + std::to_string(id % 300);                        // past 16 bytes, many equal
      case 1: return shared.substr(0, 12) + std::to_string(id % 7);             // ends near byte 16
      case 2: return shared.substr(0, static_cast<size_t>(id % 24));            // prefixes of the others
      default: return shared + std::string(static_cast<size_t>(id % 50), 'x');  // long runs of one letter
    }
  };
  {
    Database db(file.string());
    const Table& t = db.table("P");
    db.begin();
    for (int64_t id : ids) db.insertRow(t, {id, id % 97 * 1000003, text(id)});
    db.commit();
    EXPECT_EQ(t.def().rowCount, ids.size());
    for (const RealIndex& ix : t.def().realIndexes) {
      size_t entries = 0;
      IndexReader(db.pager(), t.def(), ix).scanAll([&](const IndexEntryRef&) {
        ++entries;
        return true;
      });
      EXPECT_EQ(entries, ids.size());
    }
  }
  test::expectSound(file);
}

// Long keys in four indexes: deleting most rows holds more than the bound
// on held entries, so some leave their trees before the commit; runs of
// neighbouring keys empty whole leaves and subtrees.
TEST(HeldChanges, ABulkDeletePastTheBoundOnHeldEntries) {
  test::ScratchDir dir;
  fs::path file = dir.path() / "wide.mdb";
  test::createDatabaseWith(file, TableSpec{"Wide",
                                           {{"id", ColumnType::Long}, {"txt", ColumnType::Text, 255}},
                                           {{"PrimaryKey", {{"id", true}}, true, true, false},
                                            {"up", {{"txt", true}}, false, false, false},
                                            {"down", {{"txt", false}}, false, false, false},
                                            {"both", {{"txt", true}, {"id", false}}, false, true, false}}});
  constexpr int64_t kRows = 50000;
  auto text = [](int64_t id) {
    std::string s = std::to_string((id * 7919) % kRows);
    return std::string(8 - s.size(), '0') + s + std::string(240, static_cast<char>('a' + id % 26));
  };
  Database db(file.string());
  const Table& t = db.table("Wide");
  const auto gone = [](int64_t id) { return id % 10 != 0 || (id > 20000 && id < 30000); };
  db.begin();
  for (int64_t id = 1; id <= kRows; ++id) db.insertRow(t, {id, text(id)});
  db.commit();
  // About 44,000 rows × four entries of 250-odd bytes: well past 32 MB.
  std::set<int64_t> kept;
  db.begin();
  for (RowPointer r : rowsWhere(t, [](int64_t) { return true; })) {
    const int64_t id = idAt(t, r);
    if (gone(id)) db.deleteRow(t, r);
    else kept.insert(id);
  }
  for (int64_t id : {int64_t{1}, int64_t{25000}, kRows - 1}) {  // keys that just left come back
    db.insertRow(t, {id, text(id)});
    kept.insert(id);
  }
  db.commit();
  EXPECT_EQ(t.def().rowCount, kept.size());
  std::set<int64_t> ids;
  for (RowPointer r : rowsWhere(t, [](int64_t) { return true; })) ids.insert(idAt(t, r));
  EXPECT_EQ(ids, kept);
  test::expectSound(file);
}

// Random inserts (some refused as duplicates, by a case-blind unique
// text index too), deletes and re-inserts of the same row, and nested
// savepoints rolled back and released: every so often the checker (which
// merges what is held) finds every index exact and the rows are the model's.
TEST(HeldChanges, RandomChangesWithSavepointsMatchAModel) {
  test::ScratchDir dir;
  fs::path file = dir.path() / "people.mdb";
  test::createDatabaseWith(file,
                           TableSpec{"People",
                                     {{"id", ColumnType::Long},
                                      {"name", ColumnType::Text, 40},
                                      {"grp", ColumnType::Long},
                                      {"code", ColumnType::Text, 10}},
                                     {{"PrimaryKey", {{"id", true}}, true, true, false},
                                      {"name", {{"name", true}}, false, true, false},
                                      {"grpDown", {{"grp", false}, {"name", true}}, false, false, false},
                                      {"code", {{"code", false}}, false, true, true}}});
  Database db(file.string());
  const Table& t = db.table("People");
  using Live = std::map<int64_t, std::pair<RowPointer, RowValues>>;
  Live live;
  std::vector<Live> marks;  // the model at each savepoint
  std::mt19937 rng(99);
  auto nameOf = [&](int64_t n) {
    std::string s = "Person-" + std::to_string(n) + std::string(28, '.');
    for (char& ch : s)
      if (rng() % 2) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  };
  auto duplicate = [&](const RowValues& v) {
    for (const auto& [id, row] : live) {
      if (id == std::get<int64_t>(v[0])) return true;
      if (equalsAsciiIgnoreCase(std::get<std::string>(row.second[1]), std::get<std::string>(v[1]))) return true;
      if (!isNull(v[3]) && !isNull(row.second[3]) &&
          equalsAsciiIgnoreCase(std::get<std::string>(row.second[3]), std::get<std::string>(v[3])))
        return true;
    }
    return false;
  };
  auto expectModel = [&](int step) {
    CheckReport report = checkDatabase(db);
    ASSERT_TRUE(report.clean()) << "step " << step << ": " << report.errors.front();
    std::set<int64_t> ids, expected;
    for (RowPointer r : rowsWhere(t, [](int64_t) { return true; })) ids.insert(idAt(t, r));
    for (const auto& [id, row] : live) expected.insert(id);
    ASSERT_EQ(ids, expected) << "step " << step;
  };
  int64_t top = 0;
  db.begin();
  for (int step = 0; step < 8000; ++step) {
    const auto op = rng() % 100;
    if (op < 60 || live.size() < 20) {
      int64_t id = rng() % 4 == 0 ? ++top : static_cast<int64_t>(rng() % static_cast<uint64_t>(top + 2));
      top = std::max(top, id);
      RowValues v{id, nameOf(static_cast<int64_t>(rng() % 5000)), int64_t{static_cast<int64_t>(rng() % 9)},
                  rng() % 3 == 0 ? Value{} : Value{std::string(rng() % 2 ? "k" : "K") + std::to_string(rng() % 3000)}};
      const bool refuse = duplicate(v);
      try {
        RowPointer at = db.insertRow(t, RowValues(v));
        ASSERT_FALSE(refuse) << "step " << step << ": a duplicate was taken";
        live[id] = {at, v};
      } catch (const Error& e) {
        ASSERT_TRUE(refuse) << "step " << step << ": " << e.what();
      }
    } else if (op < 86) {
      auto it = live.begin();
      std::advance(it, static_cast<long>(rng() % live.size()));
      db.deleteRow(t, it->second.first);
      if (rng() % 3 == 0)  // the same row again, maybe in the same slot
        it->second.first = db.insertRow(t, RowValues(it->second.second));
      else
        live.erase(it);
    } else if (op < 90) {
      db.pager().savepoint();
      marks.push_back(live);
    } else if (op < 92 && !marks.empty()) {
      const size_t level = rng() % marks.size();
      db.pager().rollbackTo(level);
      live = marks[level];
      marks.resize(level + 1);
    } else if (!marks.empty()) {
      const size_t level = rng() % marks.size();
      db.pager().release(level);
      marks.resize(level);
    }
    if (step % 97 == 0) expectModel(step);
  }
  db.commit();
  expectModel(8000);
  test::expectSound(file);
}

// Held work that cannot reach the pages (an index lacks a deleted row's
// entry) stops half-way, whether the commit or a later change of the index
// applies it: the transaction then refuses every commit, a rollback leaves
// the file as it was, and the next transaction commits.
TEST(HeldChanges, WorkThatStopsHalfWayLeavesATransactionThatOnlyRollsBack) {
  struct Case {
    const char* what;
    const char* damaged;
    std::optional<RowValues> next;  // the change after the deletes
  } cases[] = {
      {"the commit", "PrimaryKey", std::nullopt},
      {"a unique key checked against its tree", "PrimaryKey", RowValues{int64_t{-1}, int64_t{1}, std::string("w")}},
      {"a unique key above all", "PrimaryKey", RowValues{int64_t{1000}, int64_t{1}, std::string("w")}},
      {"a non-unique key", "topic", RowValues{int64_t{1000}, int64_t{7}, std::string("w")}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    test::ScratchDir dir;
    fs::path file = dir.path() / "damaged.mdb";
    test::createDatabaseWith(file, bulkTable());
    fillBulk(file, 60);
    dropEntry(file, k.damaged, 30);
    const std::vector<uint8_t> bytes = test::readFile(file);
    Database db(file.string());
    const Table& t = db.table("Bulk");
    db.begin();
    for (RowPointer r : rowsWhere(t, [](int64_t id) { return id % 20 == 10; })) db.deleteRow(t, r);
    if (k.next) {
      EXPECT_THROW(db.insertRow(t, RowValues(*k.next)), Error);
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        db.commit();
        ADD_FAILURE() << "a half-applied transaction was committed";
        break;
      } catch (const Error& e) {
        if (attempt == 1 || k.next) {
          EXPECT_NE(std::string(e.what()).find("can only be rolled back"), std::string::npos) << e.what();
        }
      }
    }
    db.rollback();
    EXPECT_TRUE(test::readFile(file) == bytes) << "the file changed";
    db.begin();
    db.insertRow(t, {int64_t{61}, int64_t{61}, std::string("w")});
    db.commit();
    EXPECT_EQ(t.def().rowCount, 61u);
  }
}

// Held work that fails as its savepoint is released (the savepoint is gone
// by then) belongs to the savepoint before it: undoing that one undoes the
// half-applied work, and what the transaction did before it still commits.
TEST(HeldChanges, WorkThatFailsAsASavepointIsReleasedIsUndoneByTheOneBefore) {
  test::ScratchDir dir;
  fs::path file = dir.path() / "damaged.mdb";
  test::createDatabaseWith(file, bulkTable());
  fillBulk(file, 60);
  dropEntry(file, "topic", 30);
  Database db(file.string());
  const Table& t = db.table("Bulk");
  const std::vector<std::string> damage = checkDatabase(db).errors;
  ASSERT_FALSE(damage.empty());
  db.begin();
  db.insertRow(t, {int64_t{61}, int64_t{61}, std::string("kept")});
  for (RowPointer r : rowsWhere(t, [](int64_t id) { return id == 5; })) db.deleteRow(t, r);
  const size_t outer = db.pager().savepoint();
  const size_t inner = db.pager().savepoint();
  for (RowPointer r : rowsWhere(t, [](int64_t id) { return id % 20 == 10; })) db.deleteRow(t, r);
  EXPECT_THROW(db.pager().release(inner), Error);  // the topic index lacks row 30's entry
  EXPECT_THROW(db.commit(), Error);
  db.pager().rollbackTo(outer);
  db.commit();
  std::set<int64_t> ids;
  for (RowPointer r : rowsWhere(t, [](int64_t) { return true; })) ids.insert(idAt(t, r));
  std::set<int64_t> expected;
  for (int64_t id = 1; id <= 61; ++id)
    if (id != 5) expected.insert(id);
  EXPECT_EQ(ids, expected);
  // The file has only the damage it was given: every row but 30 in the topic index.
  std::set<RowPointer> indexed;
  const RealIndex& topic = t.def().realIndexes[t.def().logicalIndexes[1].realIndex];
  IndexReader(db.pager(), t.def(), topic).scanAll([&](const IndexEntryRef& e) {
    indexed.insert(e.row);
    return true;
  });
  EXPECT_EQ(indexed.size(), ids.size() - 1);
  EXPECT_EQ(checkDatabase(db).errors, damage);
}

}  // namespace
}  // namespace jet
