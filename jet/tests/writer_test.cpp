// Writing: a randomised model test of inserts and deletes, changes to every
// Access-made sample, bad values, and new databases. Every file written
// here passes the checker and reads the same in mdb-export.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "jet/checker.h"
#include "jet/database.h"
#include "jet/dump.h"
#include "jet/error.h"
#include "jet/index_page.h"
#include "jet/page_alloc.h"
#include "jet/schema.h"
#include "jet/text_codec.h"
#include "jet/usage_map.h"
#include "test_support.h"

namespace jet {
namespace {

namespace fs = std::filesystem;

TableSpec modelTable() {
  TableSpec s;
  s.name = "Model";
  s.columns = {{"id", ColumnType::Long, 0, true},   {"name", ColumnType::Text, 60},  {"body", ColumnType::Memo},
               {"small", ColumnType::Integer},      {"ratio", ColumnType::Double},   {"at", ColumnType::DateTime},
               {"flag", ColumnType::Boolean},       {"tiny", ColumnType::Byte},      {"cash", ColumnType::Currency},
               {"code", ColumnType::Text, 20},      {"blob", ColumnType::Ole}};
  s.indexes = {{"PrimaryKey", {{"id", true}}, true, true, false},
               {"name", {{"name", true}}, false, false, false},
               {"smallName", {{"small", true}, {"name", false}}, false, false, false},
               {"code", {{"code", true}}, false, true, true},
               {"at", {{"at", false}}, false, false, false}};
  return s;
}

std::string randomText(std::mt19937& rng, size_t maxChars) {
  static const char* pieces[] = {"a", "B", "z", " ", "中", "文", "Ä", "ö", "-", "'", "Ж", "x", "Y", "0", "9", "é"};
  size_t n = rng() % (maxChars + 1);
  std::string s;
  for (size_t i = 0; i < n; ++i) s += pieces[rng() % 16];
  return s;
}

RowValues randomRow(std::mt19937& rng, int64_t id, int64_t codeSeq) {
  RowValues v(11);
  v[0] = id;
  v[1] = rng() % 10 == 0 ? Value{} : Value{randomText(rng, 60)};
  int kind = static_cast<int>(rng() % 5);
  if (kind == 0) v[2] = Value{};
  else if (kind == 1) v[2] = std::string(20 + rng() % 40, 'q');  // inline
  else if (kind == 2) v[2] = randomText(rng, 1500);              // one LVAL row
  else if (kind == 3) v[2] = std::string(5000 + rng() % 9000, 'L') + "尾";  // a chain
  else v[2] = std::string();
  v[3] = rng() % 7 == 0 ? Value{} : Value{int64_t{static_cast<int16_t>(rng())}};
  v[4] = static_cast<double>(static_cast<int32_t>(rng())) / 7.0;
  v[5] = DateTime{30000.0 + static_cast<double>(rng() % 20000) + static_cast<double>(rng() % 86400) / 86400.0};
  v[6] = rng() % 2 == 0;
  v[7] = static_cast<int64_t>(rng() % 256);
  v[8] = Currency{static_cast<int64_t>(rng() % 100000000) - 50000000};
  v[9] = rng() % 3 == 0 ? Value{} : Value{"C" + std::to_string(codeSeq)};
  if (rng() % 4 == 0) {
    Bytes blob(rng() % 6000);
    for (uint8_t& b : blob) b = static_cast<uint8_t>(rng());
    v[10] = std::move(blob);
  }
  return v;
}

std::string rowText(const TableDef& def, const RowValues& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += dumpValue(def.columns[i], v[i]) + "|";
  return s;
}

// The table's rows by id, as the engine reads them.
std::map<int64_t, std::string> contentOf(const Table& t) {
  std::map<int64_t, std::string> out;
  RowCursor c = t.scan();
  while (c.next()) {
    RowValues v;
    for (const Column& col : t.def().columns) v.push_back(c.value(col));
    out[std::get<int64_t>(v[0])] = rowText(t.def(), v);
  }
  return out;
}

TEST(Writer, RandomInsertsAndDeletesMatchAModel) {
  test::ScratchDir dir;
  fs::path file = dir.path() / "model.mdb";
  test::createDatabaseWith(file, modelTable());
  std::mt19937 rng(4242);
  std::map<int64_t, std::string> model;
  int64_t nextId = 1, codeSeq = 0;
  for (int batch = 0; batch < 6; ++batch) {
    {
      Database db(file.string());
      const Table& t = db.table("Model");
      db.begin();
      for (int i = 0; i < 700; ++i) {
        if (model.empty() || rng() % 3 != 0) {
          RowValues v = randomRow(rng, nextId++, codeSeq++);
          db.insertRow(t, RowValues(v));
          model[std::get<int64_t>(v[0])] = rowText(t.def(), v);
        } else {
          // Delete a random live row.
          auto it = model.begin();
          std::advance(it, static_cast<long>(rng() % model.size()));
          RowCursor c = t.scan();
          while (c.next())
            if (std::get<int64_t>(c.value(t.def().columns[0])) == it->first) break;
          db.deleteRow(t, c.position());
          model.erase(it);
        }
      }
      db.commit();
      EXPECT_EQ(contentOf(t), model) << "batch " << batch;
    }
    Database db(file.string());
    CheckReport r = checkDatabase(db);
    ASSERT_TRUE(r.clean()) << "batch " << batch << ": " << r.errors.front();
    EXPECT_EQ(db.table("Model").def().rowCount, model.size());
  }
  {
    // The indexes grew past one level of nodes: a seek that matches nothing
    // reads only the path to the first leaf.
    Database db(file.string());
    const Table& t = db.table("Model");
    IndexReader reader(db.pager(), t.def(), t.def().realIndexes[1]);
    EXPECT_TRUE(reader.seekPrefix(std::string(1, '\x01')).empty());
    EXPECT_GE(reader.pagesRead(), 3u);
  }
  test::expectSound(file);
}

// A value of `type` unlikely to collide with what a sample table holds.
Value freshValue(const Column& column, std::mt19937& rng) {
  switch (column.type) {
    case ColumnType::Text: return (std::string("w") + std::to_string(rng() % 100000)).substr(0, column.length / 2);
    case ColumnType::Memo: return std::string(300, 'm');
    case ColumnType::Long: return int64_t{static_cast<int32_t>(rng() % 1000000 + 1000)};
    case ColumnType::Integer: return int64_t{static_cast<int16_t>(rng() % 30000)};
    case ColumnType::Byte: return static_cast<int64_t>(rng() % 256);
    case ColumnType::Double: return 0.5 * static_cast<double>(rng() % 1000);
    case ColumnType::Single: return 0.25f;
    case ColumnType::DateTime: return DateTime{40000.5};
    case ColumnType::Currency: return Currency{12345};
    case ColumnType::Boolean: return true;
    case ColumnType::Binary: return Bytes{1, 2, 3};
    case ColumnType::Ole: return Bytes(5000, 7);
    default: return Value{};  // GUID autonumbers fill themselves
  }
}

TEST(Writer, EverySampleTableTakesInsertsAndDeletesAndKeepsItsIndexesExact) {
  std::mt19937 rng(7);
  for (const fs::path& sample : test::allDatabases()) {
    if (sample.parent_path().filename() != "samples") continue;
    SCOPED_TRACE(sample.filename().string());
    test::ScratchDir dir;
    fs::path copy = dir.copy(sample);
    {
      Database db(copy.string());
      for (const std::string& name : db.userTableNames()) {
        const Table& t = db.table(name);
        // Delete every other row (Access's own index pages lose entries at
        // their ends and in their middles), then insert rows of fresh values.
        std::vector<RowPointer> doomed;
        RowCursor c = t.scan();
        for (bool take = true; c.next(); take = !take)
          if (take) doomed.push_back(c.position());
        for (RowPointer r : doomed) db.deleteRow(t, r);
        for (int k = 0; k < 3; ++k) {
          RowValues v;
          for (const Column& col : t.def().columns) v.push_back(freshValue(col, rng));
          db.insertRow(t, std::move(v));
        }
      }
    }
    test::expectSound(copy);
  }
}

TEST(Writer, BadValuesRaiseClearErrorsAndChangeNothing) {
  test::ScratchDir dir;
  fs::path file = dir.copy(test::smallArchive());
  std::vector<uint8_t> before = test::readFile(file);
  Database db(file.string());
  const Table& t = db.table("FORUM_CATEGORY");
  auto row = [&](Value id, Value name, Value order) {
    RowValues v(t.def().columns.size());
    v[static_cast<size_t>(t.def().columnByName("CAT_ID") - t.def().columns.data())] = id;
    v[static_cast<size_t>(t.def().columnByName("CAT_NAME") - t.def().columns.data())] = name;
    v[static_cast<size_t>(t.def().columnByName("CAT_ORDER") - t.def().columns.data())] = order;
    return v;
  };
  struct Case {
    const char* what;
    RowValues values;
    const char* message;
  } cases[] = {
      {"text too long", row(int64_t{9}, std::string(101, 'x'), int64_t{1}), "text of 101 characters is longer than the column's 100"},
      {"number out of range", row(int64_t{9}, std::string("x"), int64_t{1} << 40), "is out of range"},
      {"wrong type", row(int64_t{9}, int64_t{5}, int64_t{1}), "column 'CAT_NAME' of table 'FORUM_CATEGORY': takes text values"},
      {"duplicate key", row(int64_t{1}, std::string("x"), int64_t{1}), "already has a row with this key in unique index 'PrimaryKey'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      db.insertRow(t, RowValues(c.values));
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // Null where a key is required.
  const Table& members = db.table("FORUM_MEMBERS");
  RowValues nullKey(members.def().columns.size());
  nullKey[static_cast<size_t>(members.def().columnByName("M_NAME") - members.def().columns.data())] = std::string("鄭國榮");
  EXPECT_THROW(db.insertRow(members, RowValues(nullKey)), Error);  // duplicate name in a unique index
  EXPECT_EQ(test::readFile(file), before);
}

// One transaction of many rows: non-unique index entries are merged into
// their trees at commit, long sorted runs into single leaves (cut into
// several new pages at once), runs of equal keys across leaf ends; the
// distinct-key counts must come out as the entries say.
TEST(Writer, ABulkTransactionBuildsExactIndexes) {
  test::ScratchDir dir;
  fs::path file = dir.path() / "bulk.mdb";
  test::createDatabaseWith(file, TableSpec{"Bulk",
                                           {{"id", ColumnType::Long}, {"topic", ColumnType::Long}, {"who", ColumnType::Text, 30}},
                                           {{"PrimaryKey", {{"id", true}}, true, true, false},
                                            {"topic", {{"topic", true}}, false, false, false},
                                            {"who", {{"who", false}}, false, false, false}}});
  Database db(file.string());
  auto distinctCounts = [&] {
    std::vector<uint32_t> out;
    for (const RealIndex& ix : db.table("Bulk").def().realIndexes) out.push_back(ix.distinctCount);
    return out;
  };
  std::mt19937 rng(7);
  const char* names[] = {"甲", "乙 丙", "Ann", "ann ", "Bob-1", "o'neil"};
  db.begin();
  for (int64_t id = 1; id <= 6000; ++id)  // topics ascending with runs of equal keys
    db.insertRow(db.table("Bulk"), {id, id / 3, std::string(names[rng() % 6]) + std::to_string(id % 50)});
  db.commit();
  EXPECT_EQ(distinctCounts(), (std::vector<uint32_t>{6000, 2001, 300}));
  db.begin();  // a second run lands inside and between the first one's leaves
  for (int64_t id = 6001; id <= 9000; ++id) db.insertRow(db.table("Bulk"), {id, static_cast<int64_t>(rng() % 2500), std::string("Ann7")});
  db.commit();
  EXPECT_GE(distinctCounts()[1], 2001u);
  EXPECT_EQ(distinctCounts()[2], 300u);  // "Ann7" was there already
  db.begin();  // deletes need the held entries in their trees first
  for (int64_t id = 8990; id <= 9000; ++id) db.insertRow(db.table("Bulk"), {id + 1000, int64_t{5000}, Value{}});
  std::vector<RowPointer> rows;
  RowCursor c = db.table("Bulk").scan();
  while (c.next())
    if (std::get<int64_t>(c.value(db.table("Bulk").def().columns[0])) > 9990) rows.push_back(c.position());
  for (RowPointer r : rows) db.deleteRow(db.table("Bulk"), r);
  db.commit();
  test::expectSound(file);
}

// Keys in ascending order wait with the non-unique ones; a key equal to
// one still waiting, or to the greatest, is refused all the same, and a
// rollback forgets what the waiting keys taught.
TEST(Writer, AUniqueIndexRefusesDuplicatesOfKeysNotYetInItsTree) {
  test::ScratchDir dir;
  fs::path file = dir.path() / "unique.mdb";
  test::createDatabaseWith(
      file, TableSpec{"U",
                      {{"id", ColumnType::Long}, {"name", ColumnType::Text, 20}},
                      {{"PrimaryKey", {{"id", true}}, true, true, false}, {"name", {{"name", true}}, false, true, false}}});
  Database db(file.string());
  const auto refused = [&](int64_t id, const std::string& name, const char* index) {
    try {
      db.insertRow(db.table("U"), {id, name});
    } catch (const Error& e) {
      return std::string(e.what()).find("unique index '" + std::string(index) + "'") != std::string::npos;
    }
    return false;
  };
  db.begin();
  for (int64_t id = 1; id <= 3000; ++id) db.insertRow(db.table("U"), {id, "n" + std::to_string(id)});
  EXPECT_TRUE(refused(1500, "x", "PrimaryKey"));  // waiting, not yet in the tree
  EXPECT_TRUE(refused(3000, "y", "PrimaryKey"));  // the greatest
  EXPECT_TRUE(refused(3001, "n999", "name"));
  db.insertRow(db.table("U"), {int64_t{0}, std::string("zz")});  // below all: goes in the tree at once
  db.insertRow(db.table("U"), {int64_t{3001}, std::string("zzz")});
  EXPECT_TRUE(refused(0, "z", "PrimaryKey"));
  db.commit();
  EXPECT_EQ(db.table("U").def().realIndexes[0].distinctCount, 3002u);
  db.begin();
  db.insertRow(db.table("U"), {int64_t{5000}, std::string("a")});
  db.rollback();
  db.begin();
  EXPECT_TRUE(refused(3001, "b", "PrimaryKey"));
  db.insertRow(db.table("U"), {int64_t{4000}, std::string("a")});
  db.insertRow(db.table("U"), {int64_t{5000}, std::string("c")});
  db.commit();
  size_t rows = 0;
  for (RowCursor c = db.table("U").scan(); c.next();) ++rows;
  EXPECT_EQ(rows, 3004u);
  test::expectSound(file);
}

// A row that stops after it began to go in (here its unique index needs a
// page past the largest file, the row already on its data page) leaves a
// transaction that refuses to commit until rolled back; the rollback
// leaves the file as it was.
TEST(Writer, ARowStoppedHalfWayInIsNeverCommitted) {
  test::ScratchDir dir;
  fs::path file = dir.path() / "half.mdb";
  test::createDatabaseWith(file, TableSpec{"H",
                                           {{"id", ColumnType::Long}, {"name", ColumnType::Text, 255}},
                                           {{"name", {{"name", true}}, false, true, false}}});
  Database db(file.string());
  const std::string before = dumpDatabase(db);
  // Keys of two bytes a character (the accent has its own) against rows of
  // one: the index's first leaf fills long before the first data page.
  // Falling keys go into the tree at once, not held back.
  const auto name = [](int i) {
    std::u16string s = u"k" + std::u16string(1, static_cast<char16_t>(u'z' - i));
    for (int k = 0; k < 99; ++k) s.push_back(k % 2 ? u'\u00E9' : static_cast<char16_t>(u'a' + (i + k) % 26));
    return s;
  };
  db.begin();
  std::string failure;
  for (int i = 0; i < 26 && failure.empty(); ++i) {
    if (i > 0) PagerLimits::setLargestFile(uint64_t{db.pager().pageCount()} * kPageSize);
    try {
      db.insertRow(db.table("H"), {int64_t{i}, name(i)});
    } catch (const Error& e) {
      failure = e.what();
    }
  }
  PagerLimits::setLargestFile(PagerLimits::kLargestJetFile);
  ASSERT_NE(failure.find("larger than"), std::string::npos) << failure;
  try {
    db.commit();
    ADD_FAILURE() << "a transaction with a row half in was committed";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("stopped half-way"), std::string::npos) << e.what();
  }
  db.rollback();
  EXPECT_EQ(dumpDatabase(db), before);
  db.begin();
  for (int i = 0; i < 26; ++i) db.insertRow(db.table("H"), {int64_t{i}, name(i)});
  db.commit();
  test::expectSound(file);
}

// What one transaction learnt of an index's greatest key must not outlive
// changes it did not make: another connection's rows, a rollback, a table
// dropped and made again. Each case ends with an id that is taken.
TEST(Writer, TheGreatestKeyIsLearntAgainAfterChangesFromElsewhere) {
  const TableSpec spec{"U",
                       {{"id", ColumnType::Long}, {"name", ColumnType::Text, 20}},
                       {{"PrimaryKey", {{"id", true}}, true, true, false}, {"name", {{"name", true}}, false, true, false}}};
  const auto row = [](int64_t id) { return RowValues{id, "n" + std::to_string(id)}; };
  const auto insertIds = [&](Database& db, int64_t from, int64_t to) {  // in the open transaction, or one of their own
    const bool own = !db.inTransaction();
    if (own) db.begin();
    for (int64_t id = from; id <= to; ++id) db.insertRow(db.table("U"), row(id));
    if (own) db.commit();
  };
  struct Case {
    const char* what;
    std::function<void(Database& a, Database& b)> run;
    int64_t taken;
  } cases[] = {
      {"the other connection commits greater keys",
       [&](Database& a, Database& b) {
         insertIds(a, 1, 10);
         insertIds(b, 11, 300);
       },
       200},
      {"a transaction that changed nothing, then the other's commit",
       [&](Database& a, Database& b) {
         insertIds(a, 1, 10);
         a.begin();
         EXPECT_THROW(a.insertRow(a.table("U"), row(5)), Error);
         a.commit();
         insertIds(b, 11, 300);
       },
       200},
      {"the table dropped and made again in one transaction",
       [&](Database& a, Database&) {
         a.begin();
         insertIds(a, 1000, 2000);
         dropTable(a, "U");
         createTable(a, spec);
         insertIds(a, 1, 600);
         a.commit();
       },
       300},
      {"a rollback to a savepoint, then rows below what it undid",
       [&](Database& a, Database&) {
         a.begin();
         insertIds(a, 1, 100);
         a.savepointAt(0);
         insertIds(a, 5000, 5100);
         a.rollbackToSavepoint(0);
         insertIds(a, 101, 400);
         a.commit();
       },
       300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScratchDir dir;
    fs::path file = dir.path() / "unique.mdb";
    test::createDatabaseWith(file, spec);
    Database a(file.string()), b(file.string());
    c.run(a, b);
    for (Database* db : {&a, &b}) {
      const auto idTaken = [&](int64_t id) {  // refused for the id alone
        try {
          db->insertRow(db->table("U"), RowValues{id, std::string("new")});
        } catch (const Error& e) {
          return std::string(e.what()).find("unique index 'PrimaryKey'") != std::string::npos;
        }
        return false;
      };
      db->begin();
      EXPECT_TRUE(idTaken(c.taken));
      db->insertRow(db->table("U"), row(9999));  // a greatest key, learnt once more
      EXPECT_TRUE(idTaken(c.taken + 1));
      db->rollback();
    }
    test::expectSound(file);
  }
}

// Free pages are taken before the file grows, lowest first. The global
// usage map starts as a window of pages (the rest count as in use) that
// follows a growing file; once a free page lies outside it, or would fall
// out of it, the map becomes a reference map that describes every page a
// Jet file can have, and keeps every free page.
TEST(Writer, FreePagesAreTakenBeforeTheFileGrows) {
  test::ScratchDir dir;
  const std::string file = (dir.path() / "grow.mdb").string();
  createDatabase(file);
  std::vector<uint32_t> freed;
  {
    Database db(file);
    db.begin();
    Pager& pager = db.pager();
    const UsageMap first = readGlobalMap(pager);
    ASSERT_EQ(first.kind, UsageMap::Kind::Inline);
    const uint32_t window = first.coveredEnd - first.start;
    const uint32_t firstNew = allocatePage(pager);
    uint32_t last = 0;
    while ((last = allocatePage(pager)) < first.coveredEnd + window / 4) {
    }
    const UsageMap slid = readGlobalMap(pager);  // nothing free fell out: still a window
    EXPECT_EQ(slid.kind, UsageMap::Kind::Inline);
    EXPECT_TRUE(slid.covers(last));
    EXPECT_TRUE(slid.pages.empty());

    freed = {last - 2, slid.start + 9, slid.start - 40, firstNew + 1};  // the last two outside the window
    for (uint32_t p : freed) freePage(pager, p);
    const UsageMap all = readGlobalMap(pager);
    EXPECT_EQ(all.kind, UsageMap::Kind::Reference);
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(all.pages, freed);
    db.commit();
  }
  EXPECT_TRUE(checkDatabase(Database(file, Database::Mode::ReadOnly)).clean());
  Database db(file);
  db.begin();
  const uint32_t pages = db.pager().pageCount();
  for (uint32_t p : freed) {
    ASSERT_EQ(allocatePage(db.pager()), p);
    const uint8_t* bytes = db.pager().page(p);
    EXPECT_TRUE(std::all_of(bytes, bytes + kPageSize, [](uint8_t b) { return b == 0; })) << p;
  }
  EXPECT_EQ(allocatePage(db.pager()), pages);  // then the file grows
  EXPECT_TRUE(readGlobalMap(db.pager()).pages.empty());
  db.rollback();
}

// A forum's archive takes the same package again and again: every row
// deleted and written anew in one transaction. Space that the deletes give
// back (on data pages, long-value pages and index pages) serves the new
// rows, so after the first round the file no longer grows.
TEST(Writer, RowsWrittenAgainAndAgainReuseTheSpaceTheyLeft) {
  test::ScratchDir dir;
  fs::path file = dir.path() / "again.mdb";
  test::createDatabaseWith(file, modelTable());
  std::mt19937 rng(77);
  std::vector<RowValues> rows;
  for (int64_t id = 1; id <= 500; ++id) rows.push_back(randomRow(rng, id, id));
  uintmax_t firstSize = 0;
  std::string firstDump;
  for (int round = 1; round <= 8; ++round) {
    {
      Database db(file.string());
      const Table& t = db.table("Model");
      db.begin();
      std::vector<RowPointer> all;
      for (RowCursor c = t.scan(); c.next();) all.push_back(c.position());
      for (RowPointer r : all) db.deleteRow(t, r);
      for (const RowValues& v : rows) db.insertRow(t, RowValues(v));
      db.commit();
    }
    if (round == 1) {
      firstSize = fs::file_size(file);
      firstDump = dumpDatabase(Database(file.string(), Database::Mode::ReadOnly));
      continue;
    }
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_LE(fs::file_size(file), firstSize + firstSize / 50);
    Database db(file.string(), Database::Mode::ReadOnly);
    EXPECT_EQ(dumpDatabase(db), firstDump);
    CheckReport r = checkDatabase(db);
    ASSERT_TRUE(r.clean()) << r.errors.front();
  }
  test::expectSound(file);
}

TEST(Writer, ANewDatabaseHoldsTablesOfEveryTypeAndDropsThem) {
  test::ScratchDir dir;
  fs::path file = dir.path() / "new.mdb";
  createDatabase(file.string());
  EXPECT_THROW(createDatabase(file.string()), Error);  // never overwrites
  {
    Database db(file.string());
    db.begin();
    TableSpec spec;
    spec.name = "Every";
    spec.columns = {{"id", ColumnType::Long, 0, true}, {"b", ColumnType::Boolean},   {"y", ColumnType::Byte},
                    {"i", ColumnType::Integer},        {"c", ColumnType::Currency},  {"f", ColumnType::Single},
                    {"d", ColumnType::Double},         {"t", ColumnType::DateTime},  {"bin", ColumnType::Binary, 16},
                    {"txt", ColumnType::Text, 30},     {"ole", ColumnType::Ole},     {"memo", ColumnType::Memo},
                    {"g", ColumnType::Guid, 0, true},  {"n", ColumnType::Decimal}};
    spec.indexes = {{"PrimaryKey", {{"id", true}}, true, true, false},
                    {"txt_i", {{"txt", true}, {"i", false}}, false, false, false},
                    {"g", {{"g", true}}, false, true, false}};
    createTable(db, spec);
    TableSpec other{"Gone", {{"x", ColumnType::Long}}, {{"x", {{"x", true}}, false, false, false}}};
    createTable(db, other);
    const Table& t = db.table("Every");
    for (int k = 0; k < 50; ++k) {
      Decimal dec;
      dec.magnitude = static_cast<uint128>(k) * 1000;
      db.insertRow(t, {Value{}, k % 2 == 0, int64_t{k}, int64_t{-k}, Currency{k * 10000}, 1.5f, k / 3.0,
                       DateTime{39000.0 + k}, Bytes{1, 2, static_cast<uint8_t>(k)}, std::string("t") + std::to_string(k % 7),
                       Bytes(static_cast<size_t>(k) * 100, 3), std::string(static_cast<size_t>(k) * 90, 'm'), Value{}, dec});
      db.insertRow(db.table("Gone"), {int64_t{k}});
    }
    db.commit();
    EXPECT_EQ(db.table("Every").def().autoNumber, 50u);
    db.begin();
    dropTable(db, "Gone");
    db.commit();
    EXPECT_EQ(db.catalog().find("Gone"), nullptr);
  }
  test::expectSound(file);
  EXPECT_EQ(test::runCommand("mdb-tables -1 " + test::shellQuote(file.string())), "Every\n");
}

}  // namespace
}  // namespace jet

namespace jet {
namespace {

// A text index in another sort order than General (legacy): the table
// reads as before, but every change is refused before anything is written.
TEST(Writer, RefusesToChangeATableWhoseTextKeysItCannotCompute) {
  test::ScratchDir dir;
  fs::path file = dir.copy(test::smallArchive());
  size_t at = 0;
  {
    Database db(file.string());
    const TableDef& def = db.table("FORUM_MEMBERS").def();
    // The column blocks follow the per-index counts; find M_NAME's.
    size_t blocks = 63 + 12 * def.realIndexes.size();
    for (size_t i = 0; i < def.columns.size(); ++i)
      if (def.columns[i].name == "M_NAME") at = static_cast<size_t>(def.tdefPage) * kPageSize + blocks + 25 * i + 11;
  }
  std::vector<uint8_t> bytes = test::readFile(file);
  bytes[at] = 0x04;  // LCID 2052 (0x0804), a Chinese sort order
  bytes[at + 1] = 0x08;
  test::writeFile(file, bytes);

  Database db(file.string());
  const Table& t = db.table("FORUM_MEMBERS");
  RowCursor c = t.scan();
  ASSERT_TRUE(c.next());
  try {
    db.deleteRow(t, c.position());
    ADD_FAILURE() << "changed";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("uses sort order 2052"), std::string::npos) << e.what();
    // And names the way past it.
    EXPECT_NE(std::string(e.what()).find("jet compact --sort-order=general " + file.string()), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(test::readFile(file), bytes);
}

}  // namespace
}  // namespace jet
