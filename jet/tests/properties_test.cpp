// Access's property blobs against mdbtools' mdb-prop on every database, a
// damaged blob read safely, and default expressions as each target writes them.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include "jet/database.h"
#include "jet/properties.h"
#include "jet/schema_ddl.h"
#include "test_support.h"

namespace jet {
namespace {

// mdb-prop's listing: object name ("" for "(none)") to property lines.
std::map<std::string, std::map<std::string, std::string>> mdbProp(const std::filesystem::path& file, const std::string& table) {
  std::map<std::string, std::map<std::string, std::string>> out;
  // mdb-prop runs through the shell with both arguments quoted, and its output is split into
  // lines.
  std::istringstream in(test::runCommand("mdb-prop " + test::shellQuote(file.string()) + " " + test::shellQuote(table)));
  std::string object;
  for (std::string line; std::getline(in, line);) {
    // A "name: " line starts a new object, and "(none)" becomes "" so that it matches the key
    // ours.find("") looks up. out[object] records the object even when no property lines follow
    // it.
    if (line.rfind("name: ", 0) == 0) {
      object = line.substr(6) == "(none)" ? "" : line.substr(6);
      out[object];
    } else if (line.rfind('\t', 0) == 0 && line.find(": ") != std::string::npos) {
      const size_t colon = line.find(": ");
      out[object][line.substr(1, colon - 1)] = line.substr(colon + 2);
    }
  }
  return out;
}

TEST(PropertyBlob, ReadsWhatMdbPropReads) {
  size_t compared = 0;
  for (const auto& file : test::allDatabases()) {
    Database db(file.string(), Database::Mode::ReadOnly);
    for (const std::string& table : db.userTableNames()) {
      SCOPED_TRACE(file.filename().string() + " " + table);
      // The catalog lookup is dereferenced without a check, because the name comes from
      // userTableNames on the same database.
      const PropertyBlob ours = tableProperties(db, *db.catalog().find(table));
      // Without a blob mdb-prop lists another object's properties (the file's own).
      if (ours.objects.empty()) continue;
      // Each object and property that mdb-prop lists must also be in ours. Extra properties in
      // ours are not checked.
      for (const auto& [object, properties] : mdbProp(file, table)) {
        const ObjectProperties* o = ours.find(object);
        ASSERT_TRUE(o) << "object '" << object << "'";
        for (const auto& [name, shown] : properties) {
          const Value* v = o->find(name);
          ASSERT_TRUE(v) << object << "." << name;
          // A boolean is compared with mdb-prop's "yes" or "no", and a string is compared as
          // written. Values of other kinds are only checked to exist and are counted.
          if (const bool* b = std::get_if<bool>(v)) {
            EXPECT_EQ(*b ? "yes" : "no", shown) << object << "." << name;
          } else if (const std::string* s = std::get_if<std::string>(v)) {
            EXPECT_EQ(*s, shown) << object << "." << name;
          }
          ++compared;
        }
      }
    }
  }
  // The count keeps the test from passing when the databases yield almost no properties to
  // compare.
  EXPECT_GT(compared, 100u);
}

TEST(PropertyBlob, DamagedBlobsAreReadSafely) {
  Database db((test::sharedDir() / "jet4/samples/testV2000.mdb").string(), Database::Mode::ReadOnly);
  const CatalogEntry* entry = db.catalog().find("Table1");
  ASSERT_TRUE(entry);
  // The blob's bytes, as the catalog holds them.
  std::vector<uint8_t> blob;
  {
    // The MSysObjects row whose Id equals the table's catalog id has its LvProp bytes appended to
    // blob. The scope ends the Table before parsing starts.
    const Table objects(db.pager(), readTableDef(db.pager(), kMSysObjectsPage, "MSysObjects"));
    for (RowCursor c = objects.scan(); c.next();)
      if (std::get<int64_t>(c.value(*objects.def().columnByName("Id"))) == entry->id)
        c.appendBytes(*objects.def().columnByName("LvProp"), blob);
  }
  ASSERT_GT(blob.size(), 100u);
  // The object count of the full blob is the ceiling that every truncated copy is held to below.
  const size_t whole = parsePropertyBlob(blob.data(), blob.size()).objects.size();
  EXPECT_GE(whole, 2u);
  // Every cut: no read past the end (the sanitizers watch), never more than the whole.
  for (size_t n = 0; n < blob.size(); ++n) {
    // The cut lengths run from 0 up to one byte short of the whole blob.
    std::vector<uint8_t> cut(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_LE(parsePropertyBlob(cut.data(), cut.size()).objects.size(), whole);
  }
  // The fixed seed makes every round repeat exactly. Each of the 2000 rounds overwrites 4 random
  // bytes, and the result is ignored: only finishing without a bad read is tested.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> damaged = blob;
    for (int k = 0; k < 4; ++k) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
    parsePropertyBlob(damaged.data(), damaged.size());
  }
}

TEST(DefaultValue, AsEachTargetWritesIt) {
  struct Case {
    ColumnType type;
    const char* access;
    DdlBackend backend;
    const char* expected;
  };
  // Text quoting depends on the target. Access's doubled quote becomes one ", the apostrophe is
  // doubled, and MySQL alone doubles the backslash. Text "7" becomes the string '7', and Integer
  // "True" becomes -1.
  const Case cases[] = {
      {ColumnType::Long, "0", DdlBackend::Postgres, "0"},
      {ColumnType::Double, " =-1.5 ", DdlBackend::Sqlite, "-1.5"},
      {ColumnType::Text, "\"it's \"\"x\"\"\"", DdlBackend::Postgres, "'it''s \"x\"'"},
      {ColumnType::Text, "'a\\b'", DdlBackend::Mysql, "'a\\\\b'"},
      {ColumnType::Text, "'a\\b'", DdlBackend::Sqlite, "'a\\b'"},
      {ColumnType::Text, "7", DdlBackend::Sqlite, "'7'"},
      {ColumnType::Text, "\"a\rb\"", DdlBackend::Sqlite, "('a' || char(13) || 'b')"},  // as the INSERT export spells it
      {ColumnType::Text, "\"a\rb\"", DdlBackend::Postgres, "E'a\\rb'"},
      {ColumnType::Boolean, "Yes", DdlBackend::Postgres, "TRUE"},
      {ColumnType::Boolean, "-1", DdlBackend::Mysql, "1"},
      {ColumnType::Boolean, "0", DdlBackend::Postgres, "FALSE"},
      {ColumnType::Integer, "True", DdlBackend::Sqlite, "-1"},
      {ColumnType::DateTime, "Now( )", DdlBackend::Postgres, "CURRENT_TIMESTAMP"},
      {ColumnType::DateTime, "date()", DdlBackend::Mysql, "(CURRENT_DATE)"},
      // Expressions the target cannot take as they stand are left out.
      {ColumnType::Long, "DMax(\"x\",\"t\")+1", DdlBackend::Sqlite, ""},
      {ColumnType::Text, "\"a\" & \"b\"", DdlBackend::Sqlite, ""},
      {ColumnType::Text, "\"a\"\"", DdlBackend::Sqlite, ""},
      {ColumnType::Long, "Now()", DdlBackend::Sqlite, ""},
      {ColumnType::Long, "", DdlBackend::Sqlite, ""},
  };
  for (const Case& c : cases) {
    // Only the column's type is set; every other field keeps its default.
    Column column;
    column.type = c.type;
    EXPECT_EQ(defaultValueSql(c.access, column, c.backend), c.expected) << c.access;
  }
}

}  // namespace
}  // namespace jet
