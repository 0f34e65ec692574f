// Compaction: every sample and fixture comes out with the same content (its
// dump, every system table with Ids read as the objects they name, each
// definition's bytes apart from its pages), exact maps and no free page; a
// file with many deleted rows shrinks; a failure or a kill at any page
// write leaves the file as it was, and the next run removes what a kill
// left; it works on exFAT too; a connection open on the file reads and
// writes the compacted file from its next statement; refusals change
// nothing; and a file in another sort order is refused, or rewritten whole
// in General.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "jet/catalog.h"
#include "jet/checker.h"
#include "jet/compact.h"
#include "jet/database.h"
#include "jet/dump.h"
#include "jet/error.h"
#include "jet/file_locks.h"
#include "jet/header.h"
#include "jet/schema.h"
#include "jet/usage_map.h"
#include "test_support.h"

namespace jet {
namespace {

namespace fs = std::filesystem;

// Columns whose values name catalog objects by Id.
bool namesObjects(const std::string& table, const std::string& column) {
  static const std::pair<const char*, const char*> kColumns[] = {
      {"MSysObjects", "Id"},          {"MSysObjects", "ParentId"},         {"MSysACEs", "ObjectId"},
      {"MSysQueries", "ObjectId"},    {"MSysNavPaneGroupToObjects", "ObjectID"},
      {"MSysNavPaneGroups", "ObjectID"}, {"MSysNavPaneObjectIDs", "Id"}};
  for (const auto& [t, c] : kColumns)
    if (table == t && column == c) return true;
  return false;
}

// Every table of the catalog, system tables too, as sorted lines of values;
// an Id is shown as the name and type of the object it names.
std::map<std::string, std::vector<std::string>> contentOf(const fs::path& file) {
  Database db(file.string(), Database::Mode::ReadOnly);
  Pager::ReadScope scope(db.pager());
  std::map<int64_t, std::string> objects;
  {
    const Table& t = db.table("MSysObjects");
    const TableDef& def = t.def();
    RowCursor c = t.scan();
    while (c.next())
      objects[std::get<int64_t>(c.value(*def.columnByName("Id")))] =
          std::get<std::string>(c.value(*def.columnByName("Name"))) + "/" +
          std::to_string(std::get<int64_t>(c.value(*def.columnByName("Type"))));
  }
  std::map<std::string, std::vector<std::string>> out;
  for (const CatalogEntry& e : db.catalog().entries) {
    if (e.kind != CatalogEntry::Kind::Table) continue;
    const Table& t = db.table(e);
    std::vector<std::string>& lines = out[e.name];
    RowCursor c = t.scan();
    while (c.next()) {
      std::string line;
      for (const Column& col : t.def().columns) {
        const Value v = c.value(col);
        const int64_t* n = std::get_if<int64_t>(&v);
        line += n && namesObjects(e.name, col.name) && objects.count(*n) ? "object " + objects[*n] : dumpValue(col, v);
        line += '\t';
      }
      lines.push_back(std::move(line));
    }
    std::sort(lines.begin(), lines.end());
  }
  return out;
}

// A definition's bytes with its page numbers and counts blanked (what a
// compaction writes anew); the rest must come over as it was.
std::vector<uint8_t> definitionApartFromPages(const Pager& pager, const CatalogEntry& e) {
  TableDef def = readTableDef(pager, static_cast<uint32_t>(e.id), e.name);
  std::vector<uint8_t> b = readTableDefBytes(pager, def.tdefPage, e.name);
  auto blank = [&](size_t at, size_t n) { std::fill(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n), 0); };
  blank(2, 6);   // the first page's free space and next page
  blank(16, 4);  // rows
  blank(55, 8);  // the table's maps
  for (size_t i = 0; i < def.realIndexes.size(); ++i) {
    blank(63 + 12 * i + 4, 4);  // distinct keys
    blank(def.realIndexOffset + 52 * i + 34, 8);  // map and root
  }
  for (size_t i = 0; i < def.logicalIndexes.size(); ++i) blank(def.logicalIndexOffset + 28 * i + 17, 4);
  for (size_t i = 0; i < def.longValueMapCount; ++i) blank(def.longValueMapsOffset + 10 * i + 2, 8);
  return b;
}

// What a compaction keeps and what it makes exact, for `original` and its
// compacted copy.
void expectCompactedCopy(const fs::path& original, const fs::path& copy) {
  test::expectSound(copy);
  {
    Database before(original.string(), Database::Mode::ReadOnly), after(copy.string(), Database::Mode::ReadOnly);
    EXPECT_EQ(dumpDatabase(before), dumpDatabase(after));
    const uint8_t* header = before.pager().page(0);
    EXPECT_TRUE(std::equal(header, header + kPageSize, after.pager().page(0))) << "the header page changed";
    const CatalogEntry* catalog = after.catalog().find("MSysObjects");
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->id, static_cast<int32_t>(kMSysObjectsPage));
    for (const CatalogEntry& e : before.catalog().entries) {
      if (e.kind != CatalogEntry::Kind::Table) continue;
      SCOPED_TRACE(e.name);
      const CatalogEntry* moved = after.catalog().find(e.name);
      ASSERT_TRUE(moved);
      EXPECT_EQ(definitionApartFromPages(before.pager(), e), definitionApartFromPages(after.pager(), *moved));
      EXPECT_EQ(before.table(e).def().autoNumber, after.table(*moved).def().autoNumber);
    }
    // Every page of the file is in use: nothing was left behind.
    const UsageMap global = readGlobalMap(after.pager());
    for (uint32_t free : global.pages) EXPECT_GE(free, after.pager().pageCount()) << "page " << free << " is free";
  }
  EXPECT_EQ(contentOf(original), contentOf(copy));
}

TEST(Compact, EverySampleAndFixtureKeepsItsContentWithExactMaps) {
  for (const fs::path& p : test::allDatabases()) {
    SCOPED_TRACE(p.string());
    test::ScratchDir dir;
    compactToFile(p.string(), (dir.path() / "out.mdb").string(), {});
    expectCompactedCopy(p, dir.path() / "out.mdb");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1) << "a leftover file";
  }
}

// A table of replies with long messages, most of them deleted: the space
// they took is given back.
TableSpec replies() {
  return TableSpec{"REPLY",
                   {{"ID", ColumnType::Long, 0, true}, {"TOPIC", ColumnType::Long}, {"BODY", ColumnType::Memo},
                    {"TITLE", ColumnType::Text, 100}},
                   {{"PrimaryKey", {{"ID", true}}, true, true, false}, {"TOPIC", {{"TOPIC", true}, {"ID", false}}}},
                   false};
}

void fillReplies(const fs::path& file, int rows, int keepEvery) {
  test::createDatabaseWith(file, replies());
  Database db(file.string());
  const Table& t = db.table("REPLY");
  db.begin();
  for (int i = 0; i < rows; ++i)
    db.insertRow(t, RowValues{Value{}, int64_t{i % 37}, std::string(200 + (i * 7919) % 3000, static_cast<char>('a' + i % 26)),
                              "title " + std::to_string(i)});
  db.commit();
  db.begin();
  std::vector<RowPointer> doomed;
  RowCursor c = t.scan();
  for (int k = 0; c.next(); ++k)
    if (k % keepEvery != 0) doomed.push_back(c.position());
  for (RowPointer r : doomed) db.deleteRow(t, r);
  db.commit();
}

TEST(Compact, AFileWithManyDeletedRowsShrinksInPlace) {
  test::ScratchDir dir;
  const fs::path file = dir.path() / "replies.mdb";
  fillReplies(file, 3000, 10);
  const fs::path before = dir.copy(file, "before.mdb");
  compactInPlace(file.string(), {});
  EXPECT_LT(fs::file_size(file) * 4, fs::file_size(before)) << fs::file_size(before) << " -> " << fs::file_size(file);
  expectCompactedCopy(before, file);
  // The last AutoNumber stays where it was, past the rows that are gone.
  Database db(file.string());
  EXPECT_EQ(db.table("REPLY").def().autoNumber, 3000u);
  EXPECT_FALSE(fs::exists(file.string() + ".bak"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 2) << "a leftover file";
}

// What lies in `dir` besides the two names given: only files clearly left
// over (a partial copy and its journal).
void expectOnlyPartialLeftovers(const fs::path& dir, const fs::path& file) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.path() == file || name == "original.mdb") continue;
    EXPECT_EQ(name.rfind(file.filename().string() + ".partial-", 0), 0u) << "left over: " << name;
  }
}

// The compaction's page writes, failing (an error) or ending the process
// at each of a spread of them: the file stays as it was, with no backup
// beside it, and what a killed run left goes with the next run.
TEST(Compact, AFailureOrAKillAtAnyPageWriteLeavesTheFileAsItWas) {
  test::ScratchDir dir;
  const fs::path original = dir.path() / "original.mdb";
  fillReplies(original, 400, 3);
  const std::vector<uint8_t> bytes = test::readFile(original);
  const fs::path file = dir.path() / "archive.mdb";
  test::writeFile(file, bytes);
  PagerFault::arm(~uint64_t{0}, PagerFault::Action::Throw);
  compactInPlace(file.string(), {});
  const uint64_t writes = PagerFault::writesCounted();
  PagerFault::disarm();
  ASSERT_GT(writes, 20u);
  for (uint64_t k : {uint64_t{1}, writes / 8, writes / 3, writes / 2, writes * 3 / 4, writes - 1, writes}) {
    for (bool kill : {false, true}) {
      SCOPED_TRACE("page write " + std::to_string(k) + (kill ? ", killed" : ", failing"));
      test::writeFile(file, bytes);
      if (kill) {
        const pid_t pid = fork();
        if (pid == 0) {
          PagerFault::arm(k, PagerFault::Action::ExitProcess);
          try {
            compactInPlace(file.string(), {});
          } catch (...) {
            _exit(1);
          }
          _exit(0);
        }
        EXPECT_EQ(test::exitStatusOf(pid), 77) << "the process was not ended at that write";
      } else {
        PagerFault::arm(k, PagerFault::Action::Throw);
        EXPECT_THROW(compactInPlace(file.string(), {}), Error);
        PagerFault::disarm();
      }
      EXPECT_EQ(test::readFile(file), bytes);
      EXPECT_FALSE(fs::exists(file.string() + ".bak"));
      if (kill) {
        expectOnlyPartialLeftovers(dir.path(), file);
      } else {
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 2) << "a leftover file";
      }
    }
  }
  // And the file compacts once nothing fails.
  test::writeFile(file, bytes);
  compactInPlace(file.string(), {});
  expectCompactedCopy(original, file);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 2) << "a leftover file";
}

// On exFAT (no hard links, no exclusive rename): in place, with the file as
// it was kept (a copy) or not, into a new file, and recovered.
TEST(Compact, WorksOnExfat) {
  test::CaseBlindFolder folder;
  if (folder.path().empty()) GTEST_SKIP() << "no exFAT folder: " << folder.skipReason();
  const fs::path original = folder.path() / "original.mdb", file = folder.path() / "replies.mdb";
  fillReplies(original, 600, 4);
  test::expectSound(original);
  const std::vector<uint8_t> bytes = test::readFile(original);
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "backup kept" : "no backup");
    test::writeFile(file, bytes);
    compactInPlace(file.string(), CompactOptions{false, keep});
    EXPECT_LT(fs::file_size(file), bytes.size());
    expectCompactedCopy(original, file);
    if (keep) {
      EXPECT_EQ(test::readFile(file.string() + ".bak"), bytes);
      fs::remove(file.string() + ".bak");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator{}), 2) << "a leftover file";
  }
  const fs::path out = folder.path() / "out.mdb", recovered = folder.path() / "recovered.mdb";
  compactToFile(original.string(), out.string(), {});
  expectCompactedCopy(original, out);
  EXPECT_TRUE(recoverToFile(original.string(), recovered.string()).lostNothing());
  test::expectSound(recovered);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator{}), 4) << "a leftover file";
}

RowValues reply(int64_t id, const std::string& title) { return RowValues{int64_t{id}, int64_t{1}, std::string("body"), title}; }

// The reader's window keeps its connection open between statements.
TEST(Compact, AnOpenConnectionTakesInTheCompactedFileAtItsNextStatement) {
  test::ScratchDir dir;
  const fs::path file = dir.path() / "replies.mdb";
  fillReplies(file, 600, 4);
  test::SmallPageMemory memory;  // the connection's own change below puts its new pages in the file's tail
  Database other(file.string());
  const Table& held = other.table("REPLY");  // held across the compaction, as a SQL connection holds it
  other.begin();
  for (int i = 0; i < 300; ++i) other.insertRow(held, reply(4000 + i, std::string(100, 't')));
  other.commit();
  size_t rows = 0;
  uint32_t oldDefinition = 0;
  {
    Pager::ReadScope scope(other.pager());
    for (RowCursor c = held.scan(); c.next();) ++rows;
    oldDefinition = held.def().tdefPage;
  }
  const uint64_t sizeBefore = fs::file_size(file);

  compactInPlace(file.string(), CompactOptions{false, true});
  ASSERT_LT(fs::file_size(file), sizeBefore);
  {
    Pager::ReadScope scope(other.pager());
    EXPECT_NE(held.def().tdefPage, oldDefinition);
    EXPECT_EQ(other.catalog().find("REPLY")->id, static_cast<int32_t>(held.def().tdefPage));
    size_t now = 0;
    for (RowCursor c = held.scan(); c.next();) ++now;
    EXPECT_EQ(now, rows);
  }
  other.insertRow(held, reply(5000, "written after the compaction"));

  const auto titles = [](const fs::path& f) {
    Database db(f.string(), Database::Mode::ReadOnly);
    const Table& t = db.table("REPLY");
    std::vector<std::string> out;
    for (RowCursor c = t.scan(); c.next();) out.push_back(std::get<std::string>(c.value(*t.def().columnByName("TITLE"))));
    return out;
  };
  const std::vector<std::string> compacted = titles(file), old = titles(file.string() + ".bak");
  EXPECT_EQ(compacted.size(), rows + 1);
  EXPECT_NE(std::find(compacted.begin(), compacted.end(), "written after the compaction"), compacted.end());
  EXPECT_EQ(old.size(), rows) << "the write went into the file as it was";
  test::expectSound(file);
}

// A transaction open elsewhere keeps the compaction from starting (it would
// lose the transaction's commit); a transaction that finds its file
// replaced by another program does not commit into the old one.
TEST(Compact, TransactionsAndReplacedFilesNeverLoseOrMisplaceACommit) {
  test::ScratchDir dir;
  const fs::path file = dir.path() / "replies.mdb";
  fillReplies(file, 200, 2);
  {
    Database writer(file.string());
    writer.begin();
    writer.insertRow(writer.table("REPLY"), reply(9000, "in a transaction"));
    const int wait = LockWait::milliseconds();
    LockWait::setMilliseconds(100);
    const std::vector<uint8_t> bytes = test::readFile(file);
    try {
      compactInPlace(file.string(), {});
      ADD_FAILURE() << "compacted while a transaction was open";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("being changed by another program"), std::string::npos) << e.what();
    }
    LockWait::setMilliseconds(wait);
    EXPECT_EQ(test::readFile(file), bytes);
    EXPECT_FALSE(fs::exists(file.string() + ".bak"));
    writer.commit();
  }
  {
    Database writer(file.string());
    writer.begin();
    writer.insertRow(writer.table("REPLY"), reply(9001, "lost with its file"));
    const fs::path replacement = dir.copy(file, "replacement.mdb");
    fs::rename(replacement, file);
    const std::vector<uint8_t> bytes = test::readFile(file);
    try {
      writer.commit();
      ADD_FAILURE() << "committed into a file that lost its name";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("was replaced by another file"), std::string::npos) << e.what();
    }
    writer.rollback();
    EXPECT_EQ(test::readFile(file), bytes);
    EXPECT_FALSE(test::journalLeft(file));
  }
  test::expectSound(file);
}

// Refusals name the cause and leave everything as it was.
TEST(Compact, RefusesWhatItCannotDoAndChangesNothing) {
  test::ScratchDir dir;
  const fs::path file = dir.path() / "replies.mdb";
  fillReplies(file, 50, 2);
  struct Case {
    const char* name;
    std::function<void()> prepare;  // on the file
    std::function<void()> compact;
    const char* message;
  };
  const std::string out = (dir.path() / "out.mdb").string();
  const std::vector<Case> cases = {
      {"OUT exists", [&] { test::writeFile(out, {1, 2, 3}); }, [&] { compactToFile(file.string(), out, {}); },
       "cannot create"},
      {"a backup of another file is in the way", [&] { test::writeFile(file.string() + ".bak", {1}); },
       [&] { compactInPlace(file.string(), {}); }, ".bak: exists"},
      {"an object's Id would become a table's",
       [&] {
         // A query numbered as a definition page of the compacted file (those follow page 2 one by one).
         Database db(file.string());
         const Table& objects = db.table("MSysObjects");
         std::vector<int64_t> ids;
         for (RowCursor c = objects.scan(); c.next();) ids.push_back(std::get<int64_t>(c.value(*objects.def().columnByName("Id"))));
         int64_t id = 3;
         while (std::find(ids.begin(), ids.end(), id) != ids.end()) ++id;
         RowValues v(objects.def().columns.size());
         for (size_t i = 0; i < v.size(); ++i) {
           const std::string& n = objects.def().columns[i].name;
           if (n == "Id") v[i] = id;
           else if (n == "ParentId") v[i] = int64_t{0x0F000000};
           else if (n == "Name") v[i] = std::string("a query");
           else if (n == "Type") v[i] = int64_t{5};
           else if (n == "Flags") v[i] = int64_t{0};
         }
         db.insertRow(objects, std::move(v));
       },
       [&] { compactToFile(file.string(), out, {}); }, "'a query' has Id"},
      {"a damaged row",
       [&] {
         Database db(file.string());
         const Table& t = db.table("REPLY");
         RowCursor c = t.scan();
         c.next();
         std::vector<uint8_t> bytes = test::readFile(file);
         bytes[static_cast<size_t>(c.position().page) * kPageSize + 14 + 2 * c.position().row + 1] = 0x1F;  // row start past the page
         test::writeFile(file, bytes);
       },
       [&] { compactInPlace(file.string(), {}); }, "page"},
  };
  const std::vector<uint8_t> pristine = test::readFile(file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(file, pristine);
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path() != file) fs::remove(e.path());
    c.prepare();
    const std::vector<uint8_t> bytes = test::readFile(file);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    try {
      c.compact();
      ADD_FAILURE() << "compacted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(test::readFile(file), bytes);
    std::vector<std::string> after;
    for (const auto& e : fs::directory_iterator(dir.path())) after.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, names) << "files made or removed";
  }
}

// An archive whose header and text columns name a sort order whose keys
// the engine cannot compute (Chinese PRC, LCID 2052): refused as it is,
// and rewritten whole in General (legacy) when asked.
TEST(Compact, AnotherSortOrderIsRefusedOrRewrittenInGeneral) {
  test::ScratchDir dir;
  const fs::path original = test::smallArchive();
  const fs::path file = dir.copy(original, "chinese.mdb");
  std::vector<uint8_t> bytes = test::readFile(file);
  const auto put = [&](size_t at, uint16_t lcid) {
    bytes[at] = static_cast<uint8_t>(lcid);
    bytes[at + 1] = static_cast<uint8_t>(lcid >> 8);
  };
  {
    Database db(file.string(), Database::Mode::ReadOnly);
    for (const CatalogEntry& e : db.catalog().entries) {
      if (e.kind != CatalogEntry::Kind::Table) continue;
      const TableDef& def = db.table(e).def();
      for (size_t i = 0; i < def.columns.size(); ++i) {
        if (def.columns[i].type != ColumnType::Text && def.columns[i].type != ColumnType::Memo) continue;
        // Where the logical offset lies: the first page whole, then 4088 bytes a page after each one's header.
        size_t at = 63 + 12 * def.realIndexes.size() + 25 * i + 11;
        size_t page = 0;
        if (at >= kPageSize) {
          page = 1 + (at - kPageSize) / (kPageSize - 8);
          at = 8 + (at - kPageSize) % (kPageSize - 8);
        }
        put(static_cast<size_t>(def.pages.at(page)) * kPageSize + at, 2052);
      }
    }
  }
  const uint8_t* mask = headerMask();
  put(0x6E, 2052);
  bytes[0x6E] ^= mask[0x6E - 0x18];
  bytes[0x6F] ^= mask[0x6F - 0x18];
  test::writeFile(file, bytes);
  ASSERT_EQ(Database(file.string(), Database::Mode::ReadOnly).header().sortOrder.lcid, 2052);

  const fs::path out = dir.path() / "general.mdb";
  try {
    compactToFile(file.string(), out.string(), {});
    ADD_FAILURE() << "compacted with keys it cannot compute";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("sort order 2052"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("General sort order"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(out));

  compactToFile(file.string(), out.string(), CompactOptions{true, false});
  EXPECT_EQ(contentOf(original), contentOf(out));
  test::expectSound(out);
  Database db(out.string());
  EXPECT_TRUE(db.header().sortOrder.isGeneralLegacy());
  for (const CatalogEntry& e : db.catalog().entries) {
    if (e.kind != CatalogEntry::Kind::Table) continue;
    for (const Column& c : db.table(e).def().columns) {
      if (c.type == ColumnType::Text || c.type == ColumnType::Memo) {
        EXPECT_TRUE(c.sortOrder.isGeneralLegacy()) << e.name << "." << c.name << " " << c.sortOrder.lcid;
      }
    }
  }
  const CheckReport report = checkDatabase(db);
  for (const std::string& note : report.notes) EXPECT_EQ(note.find("sort order"), std::string::npos) << note;
  EXPECT_EQ(dumpDatabase(db), dumpDatabase(Database(original.string(), Database::Mode::ReadOnly)));
  // Its indexes take changes again.
  const Table& members = db.table("FORUM_MEMBERS");
  RowCursor c = members.scan();
  ASSERT_TRUE(c.next());
  db.deleteRow(members, c.position());
  EXPECT_TRUE(checkDatabase(db).clean());
}

}  // namespace
}  // namespace jet
