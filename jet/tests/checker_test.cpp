// The consistency checker: clean on every sample and fixture (which also
// proves our key encoder against every index entry Access or the fixtures'
// writer stored), and finding each fault injected into a copy; and the
// recovery of each such copy.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "jet/bytes.h"
#include "jet/checker.h"
#include "jet/compact.h"
#include "jet/data_page.h"
#include "jet/dump.h"
#include "jet/database.h"
#include "jet/index_page.h"
#include "jet/long_value.h"
#include "jet/schema.h"
#include "jet/usage_map.h"
#include "test_support.h"

namespace jet {
namespace {

namespace fs = std::filesystem;

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + "\n";
  return s;
}

TEST(Checker, EverySampleAndFixtureIsCleanAndEveryIndexKeyIsProven) {
  for (const fs::path& p : test::allDatabases()) {
    SCOPED_TRACE(p.string());
    Database db(p.string());
    CheckReport r = checkDatabase(db);
    EXPECT_TRUE(r.clean()) << joined(r.errors);
    // All of them use the General (legacy) order, so no index was skipped.
    for (const std::string& note : r.notes) EXPECT_EQ(note.find("sort order"), std::string::npos) << note;
  }
}

// File offset of a pointer into page `page` as the pager returned it.
size_t offsetOf(const Database& db, uint32_t page, const uint8_t* p) {
  return static_cast<size_t>(page) * kPageSize + static_cast<size_t>(p - db.pager().page(page));
}
uint8_t byteAt(const Database& db, size_t offset) { return db.pager().page(static_cast<uint32_t>(offset / kPageSize))[offset % kPageSize]; }

RowCursor rowWhere(const Table& t, const std::string& column, int64_t value) {
  RowCursor c = t.scan();
  const Column* col = t.def().columnByName(column);
  while (c.next())
    if (std::get<int64_t>(c.value(*col)) == value) return c;
  throw std::runtime_error("row not found");
}

const RealIndex& primaryIndex(const TableDef& def) { return def.realIndexes[def.primaryKey()->realIndex]; }

struct Fault {
  const char* name;
  // Returns the file offsets and new bytes to write into the copy.
  std::function<std::vector<std::pair<size_t, std::vector<uint8_t>>>(const Database&)> locate;
  const char* expected;
};

const Fault kFaults[] = {
    {"a changed key value in a row",
     [](const Database& db) {
       const Table& t = db.table("FORUM_REPLY");
       RowCursor c = rowWhere(t, "REPLY_ID", 5045);
       ValueBytes b = c.row().bytes(*t.def().columnByName("TOPIC_ID"));
       return std::vector<std::pair<size_t, std::vector<uint8_t>>>{{offsetOf(db, c.position().page, b.data), {0x14, 0x04, 0, 0}}};
     },
     "holds a key that differs from the row's values"},
    {"a missing index entry",
     [](const Database& db) {
       const TableDef& def = db.table("FORUM_CATEGORY").def();
       uint32_t root = primaryIndex(def).rootPage;
       IndexPage page = readIndexPage(db.pager(), root);
       // Clear the bit that ends the last entry: the entry is gone.
       size_t bit = page.usedEnd - kIndexEntriesStart;
       const uint8_t* p = db.pager().page(root);
       size_t at = offsetOf(db, root, p) + kIndexBitmapStart + bit / 8;
       uint8_t cleared = static_cast<uint8_t>(p[kIndexBitmapStart + bit / 8] & ~(1u << (bit % 8)));
       return std::vector<std::pair<size_t, std::vector<uint8_t>>>{{at, {cleared}}};
     },
     "has no index entry"},
    {"a broken long-value chain",
     [](const Database& db) {
       const Table& t = db.table("FORUM_TOPICS");
       RowCursor c = rowWhere(t, "TOPIC_ID", 1023);
       ValueBytes b = c.row().bytes(*t.def().columnByName("T_MESSAGE"));
       // Point the value at the catalog's definition page.
       return std::vector<std::pair<size_t, std::vector<uint8_t>>>{{offsetOf(db, c.position().page, b.data) + 4, {0, 2, 0, 0}}};
     },
     "is not a data page"},
    {"a wrong row count",
     [](const Database& db) {
       const TableDef& def = db.table("FORUM_MEMBERS").def();
       return std::vector<std::pair<size_t, std::vector<uint8_t>>>{
           {static_cast<size_t>(def.tdefPage) * kPageSize + 16, {31, 0, 0, 0}}};
     },
     "row count in the definition is 31 but 30 live rows were found"},
    {"a page of the wrong type",
     [](const Database& db) {
       uint32_t page = db.table("FORUM_REPLY").dataPages().front();
       return std::vector<std::pair<size_t, std::vector<uint8_t>>>{{static_cast<size_t>(page) * kPageSize, {0x04}}};
     },
     "is not a data page"},
    {"a data page missing from its table's page map",
     [](const Database& db) {
       const Table& t = db.table("FORUM_REPLY");
       UsageMap owned = readUsageMap(db.pager(), t.def().ownedMap);
       uint32_t page = owned.pages.front();
       // The fixtures' writer keeps page maps as bitmap pages (reference maps).
       EXPECT_EQ(owned.kind, UsageMap::Kind::Reference);
       size_t at = static_cast<size_t>(owned.bitmapPages.at(0)) * kPageSize + 4 + page / 8;
       uint8_t cleared = static_cast<uint8_t>(byteAt(db, at) & ~(1u << (page % 8)));
       return std::vector<std::pair<size_t, std::vector<uint8_t>>>{{at, {cleared}}};
     },
     "holds its live rows but is not in its owned map"},
    {"an entry pointing to no row",
     [](const Database& db) {
       uint32_t root = primaryIndex(db.table("FORUM_CATEGORY").def()).rootPage;
       // The row number of the last entry (its last byte): one the page does not have.
       size_t at = static_cast<size_t>(root) * kPageSize + IndexPageView(db.pager(), root).usedEnd() - 1;
       return std::vector<std::pair<size_t, std::vector<uint8_t>>>{{at, {200}}};
     },
     "points to no live indexed row"},
    {"an entry naming the row of the entry before it",
     [](const Database& db) {
       uint32_t root = primaryIndex(db.table("FORUM_CATEGORY").def()).rootPage;
       IndexPageView view(db.pager(), root);
       const uint8_t* p = db.pager().page(root);
       const size_t first = view.entryEnd(0) - 4, second = view.entryEnd(1) - 4;
       return std::vector<std::pair<size_t, std::vector<uint8_t>>>{
           {static_cast<size_t>(root) * kPageSize + second, {p[first], p[first + 1], p[first + 2], p[first + 3]}}};
     },
     "appears twice"},
    {"an entry out of order",
     [](const Database& db) {
       const TableDef& def = db.table("FORUM_CATEGORY").def();
       uint32_t root = primaryIndex(def).rootPage;
       IndexPage page = readIndexPage(db.pager(), root);
       // The last byte of the first entry's key, made the largest possible.
       size_t at = static_cast<size_t>(root) * kPageSize + kIndexEntriesStart + page.entries[0].key.size() - 1;
       return std::vector<std::pair<size_t, std::vector<uint8_t>>>{{at, {0xFF}}};
     },
     "entries out of order"},
};

// A copy of the small archive with the fault injected.
fs::path damagedCopy(const test::ScratchDir& dir, const Fault& f) {
  fs::path copy = dir.copy(test::smallArchive());
  std::vector<std::pair<size_t, std::vector<uint8_t>>> patches;
  {
    Database db(copy.string());
    patches = f.locate(db);
  }
  std::vector<uint8_t> bytes = test::readFile(copy);
  for (const auto& [offset, data] : patches) std::copy(data.begin(), data.end(), bytes.begin() + static_cast<long>(offset));
  test::writeFile(copy, bytes);
  return copy;
}

TEST(Checker, FindsEachInjectedFault) {
  for (const Fault& f : kFaults) {
    SCOPED_TRACE(f.name);
    test::ScratchDir dir;
    fs::path copy = damagedCopy(dir, f);
    Database db(copy.string());
    CheckReport r = checkDatabase(db);
    EXPECT_NE(joined(r.errors).find(f.expected), std::string::npos) << joined(r.errors);
  }
}

// Entries are still held against the rows a scan reached when a later data
// page stops it: a wrong key of a row before that page is reported.
TEST(Checker, AWrongKeyIsFoundWhenALaterDataPageStopsTheRowScan) {
  test::ScratchDir dir;
  fs::path file = dir.path() / "scan.mdb";
  test::createDatabaseWith(file, TableSpec{"Bulk",
                                           {{"id", ColumnType::Long}, {"topic", ColumnType::Long}, {"who", ColumnType::Text, 30}},
                                           {{"PrimaryKey", {{"id", true}}, true, true, false},
                                            {"topic", {{"topic", true}}, false, false, false}}});
  std::vector<std::pair<size_t, std::vector<uint8_t>>> patches;
  {
    Database db(file.string());
    db.begin();
    for (int64_t id = 1; id <= 600; ++id) db.insertRow(db.table("Bulk"), {id, id, std::string("w") + std::to_string(id)});
    db.commit();
    const Table& t = db.table("Bulk");
    ASSERT_GE(t.dataPages().size(), 3u);
    uint32_t n = t.def().realIndexes[t.def().logicalIndexes[1].realIndex].rootPage;
    while (!IndexPageView(db.pager(), n).isLeaf())
      IndexPageView(db.pager(), n).forEach([&](const IndexEntryRef& e) { return (n = e.child, false); });
    // Topic 1's key made topic 0's (its last byte), and the second data page no data page.
    patches = {{static_cast<size_t>(n) * kPageSize + IndexPageView(db.pager(), n).entryEnd(0) - 5, {0x00}},
               {static_cast<size_t>(t.dataPages()[1]) * kPageSize, {0x07}}};
  }
  std::vector<uint8_t> bytes = test::readFile(file);
  for (const auto& [offset, data] : patches) std::copy(data.begin(), data.end(), bytes.begin() + static_cast<long>(offset));
  test::writeFile(file, bytes);
  Database db(file.string());
  const std::string errors = joined(checkDatabase(db).errors);
  EXPECT_NE(errors.find("holds a key that differs from the row's values"), std::string::npos) << errors;
  EXPECT_NE(errors.find("is not a data page"), std::string::npos) << errors;
}

// Each table's dump block (from its TABLE line to the empty line after it).
std::map<std::string, std::string> tableDumps(const std::string& dump) {
  std::map<std::string, std::string> out;
  for (size_t at = dump.find("TABLE "); at != std::string::npos; at = dump.find("\nTABLE ", at + 1)) {
    if (dump[at] == '\n') ++at;
    const size_t nameEnd = dump.find('\n', at);
    const size_t end = dump.find("\n\n", at);
    out[dump.substr(at + 6, nameEnd - at - 6)] = dump.substr(at, end - at);
  }
  return out;
}

// Recovering each damaged copy: a new file that passes the checker and
// reads the same in mdb-export, every table whole but where the damage
// lies (a page of the wrong type loses its rows, a broken long value
// only its value), what was lost in the report, the damaged file untouched.
TEST(Recover, EveryRowOnAnUndamagedPageComesBack) {
  const std::map<std::string, std::string> original = [] {
    Database db(test::smallArchive().string(), Database::Mode::ReadOnly);
    return tableDumps(dumpDatabase(db));
  }();
  size_t rowsOnFirstReplyPage = 0;
  {
    Database db(test::smallArchive().string(), Database::Mode::ReadOnly);
    const Table& replies = db.table("FORUM_REPLY");
    for (RowCursor c = replies.scan(); c.next();) rowsOnFirstReplyPage += c.position().page == replies.dataPages().front();
  }
  ASSERT_GT(rowsOnFirstReplyPage, 0u);
  for (const Fault& f : kFaults) {
    SCOPED_TRACE(f.name);
    test::ScratchDir dir;
    const fs::path damaged = damagedCopy(dir, f);
    const std::vector<uint8_t> before = test::readFile(damaged);
    const fs::path out = dir.path() / "recovered.mdb";
    const RecoverReport report = recoverToFile(damaged.string(), out.string());
    EXPECT_EQ(test::readFile(damaged), before);
    test::expectSound(out);
    Database db(out.string(), Database::Mode::ReadOnly);
    const std::map<std::string, std::string> recovered = tableDumps(dumpDatabase(db));
    ASSERT_EQ(recovered.size(), original.size());
    const std::string name = f.name;
    for (const auto& [table, block] : original) {
      SCOPED_TRACE(table);
      if (name == "a page of the wrong type" && table == "FORUM_REPLY") {
        EXPECT_EQ(db.table(table).def().rowCount, 150 - rowsOnFirstReplyPage);
      } else if (name == "a broken long-value chain" && table == "FORUM_TOPICS") {
        const RowCursor c = rowWhere(db.table(table), "TOPIC_ID", 1023);
        EXPECT_TRUE(c.isNull(*db.table(table).def().columnByName("T_MESSAGE")));
        EXPECT_EQ(db.table(table).def().rowCount, 40u);
      } else if (name != "a changed key value in a row") {
        EXPECT_EQ(recovered.at(table), block);
      }
    }
    size_t valuesLost = 0, pagesSkipped = 0;
    for (const RecoverReport::TableReport& t : report.tables) {
      valuesLost += t.valuesLost;
      pagesSkipped += t.pagesSkipped.size();
      EXPECT_FALSE(t.definitionLost) << t.name;
    }
    EXPECT_EQ(valuesLost, name == "a broken long-value chain" ? 1u : 0u);
    EXPECT_EQ(pagesSkipped, name == "a page of the wrong type" ? 1u : 0u);
    EXPECT_EQ(report.lostNothing(), valuesLost == 0 && pagesSkipped == 0);
  }
}

// A table whose definition page is gone (zeroed, or cut off with the
// file's end) is lost whole, with its catalog and permission rows; the
// others come back, and the report says so.
TEST(Recover, ATableWhoseDefinitionIsGoneIsLostAndTheRestComesBack) {
  for (const bool cutOff : {false, true}) {
    SCOPED_TRACE(cutOff ? "cut off" : "zeroed");
    test::ScratchDir dir;
    const fs::path damaged = dir.copy(test::smallArchive());
    uint32_t tdef = 0;
    std::vector<std::string> survivors;
    {
      Database db(damaged.string());
      tdef = db.table("FORUM_MEMBERS").def().tdefPage;
      for (const std::string& name : db.userTableNames())
        if (db.table(name).def().tdefPage < tdef && db.table(name).dataPages().back() < tdef) survivors.push_back(name);
    }
    std::vector<uint8_t> bytes = test::readFile(damaged);
    if (cutOff)
      bytes.resize(size_t{tdef} * kPageSize);
    else
      std::fill(bytes.begin() + static_cast<long>(size_t{tdef} * kPageSize),
                bytes.begin() + static_cast<long>(size_t{tdef + 1} * kPageSize), 0);
    test::writeFile(damaged, bytes);
    const fs::path out = dir.path() / "recovered.mdb";
    const RecoverReport report = recoverToFile(damaged.string(), out.string());
    test::expectSound(out);
    Database db(out.string(), Database::Mode::ReadOnly);
    EXPECT_EQ(db.catalog().find("FORUM_MEMBERS"), nullptr);
    if (!cutOff) {
      EXPECT_EQ(db.table("FORUM_REPLY").def().rowCount, 150u);
    }
    for (const std::string& name : survivors) EXPECT_NE(db.catalog().find(name), nullptr) << name;
    EXPECT_FALSE(report.lostNothing());
  }
}

// A row of Access's own MSysAccessObjects whose values all read null (its
// null mask cleared): its required key refuses it, so it is lost and the
// new file stays sound (that table's key is kept outside the row writer).
TEST(Recover, ARowThatBreaksARequiredKeyIsLost) {
  test::ScratchDir dir;
  const fs::path damaged = dir.copy(test::smallArchive());
  size_t maskAt = 0, maskBytes = 0, rows = 0;
  {
    Database db(damaged.string());
    const Table& t = db.table("MSysAccessObjects");
    RowCursor c = t.scan();
    ASSERT_TRUE(c.next());
    const DataPageView page = dataPage(db.pager(), c.position().page);
    const RowSlot slot = page.slot(c.position().row, db.pager().path());
    maskBytes = (t.def().columns.size() + 7) / 8;
    maskAt = size_t{c.position().page} * kPageSize + slot.end - maskBytes;
    for (RowCursor all = t.scan(); all.next();) ++rows;
  }
  std::vector<uint8_t> bytes = test::readFile(damaged);
  std::fill(bytes.begin() + static_cast<long>(maskAt), bytes.begin() + static_cast<long>(maskAt + maskBytes), 0);
  test::writeFile(damaged, bytes);
  const fs::path out = dir.path() / "recovered.mdb";
  const RecoverReport report = recoverToFile(damaged.string(), out.string());
  test::expectSound(out);
  Database db(out.string(), Database::Mode::ReadOnly);
  EXPECT_EQ(db.table("MSysAccessObjects").def().rowCount, rows - 1);
  EXPECT_FALSE(report.lostNothing());
}

}  // namespace
}  // namespace jet
