// The SQL bridge on the small archive: values, Jet's LIKE and text
// comparison, index seeks shown by the rows the virtual tables read,
// linked tables, and errors.
#include <gtest/gtest.h>

#include <algorithm>

#include "jet/checker.h"
#include "jet/database.h"
#include "jet/index_page.h"
#include "jet/schema.h"
#include "jet/table_export.h"
#include "jet/tests/test_support.h"
#include "sql/sql_connection.h"

namespace sql {
namespace {

namespace fs = std::filesystem;
using jet::test::smallArchive;

std::vector<std::string> column(const ResultSet& r, size_t i = 0) {
  std::vector<std::string> out;
  for (const auto& row : r.rows) out.push_back(row.at(i).asString());
  return out;
}

std::string errorOf(SqlConnection& c, const std::string& statement) {
  try {
    c.execute(statement);
  } catch (const SqlError& e) {
    return e.what();
  }
  return "";
}

TEST(SqlConnection, EveryTableIsAVirtualTableUnderItsNameInAnyCase) {
  SqlConnection c(smallArchive().string());
  for (const char* t : {"FORUM_CATEGORY", "forum_forum", "Forum_Topics", "FORUM_MEMBERS", "FORUM_REPLY"})
    EXPECT_EQ(c.execute(std::string("select count(*) from ") + t).rows.size(), 1u) << t;
  ResultSet r = c.execute("select count(*) from FORUM_REPLY");
  EXPECT_EQ(r.rows[0][0].integer(), 150);
}

TEST(SqlConnection, ValuesHaveTheDocumentedTypesAndForms) {
  SqlConnection c((jet::test::sharedDir() / "jet4/samples/testV2000.mdb").string());
  ResultSet r = c.execute("select A, C, D, E, F, G, H, I from Table1 order by A desc");
  ASSERT_EQ(r.rows.size(), 2u);
  const auto& row = r.rows[0];
  EXPECT_EQ(row[0].asString(), "abcdefg");
  EXPECT_EQ(row[1].type(), SqlValue::Type::Integer);
  EXPECT_EQ(row[3].integer(), 333333333);
  EXPECT_EQ(row[4].type(), SqlValue::Type::Real);
  EXPECT_DOUBLE_EQ(row[4].real(), 444.555);
  EXPECT_EQ(row[5].asString(), "1974-09-21 00:00:00");
  EXPECT_DOUBLE_EQ(row[6].real(), 3.5);
  EXPECT_EQ(row[7].integer(), 1);
  // A value answers only for its own type (numbers and text share storage).
  EXPECT_EQ(row[0].integer(), 0);
  EXPECT_TRUE(row[3].bytes().empty());
  EXPECT_EQ(row[4].integer(), 0);
  EXPECT_DOUBLE_EQ(row[3].real(), 0.0);
}

// Rows are kept in blocks that grow, the largest in huge pages, and a value
// larger than any block gets its own: every value must read back whole, in
// both of runStatement's encodings (our connection's UTF-16 and UTF-8), and
// again when the next results reuse the blocks the first ones let go of.
TEST(SqlConnection, LargeResultsKeepEveryValue) {
  const std::string statement =
      "with recursive n(i) as (select 1 union all select i+1 from n where i < 3000) "
      "select i, replace(hex(zeroblob(i)), '00', '分'), x'00ff', null, i * 0.5 from n "
      "union all select 0, replace(hex(zeroblob(3000000)), '00', '分'), x'', null, 0.0";  // 9 MB of UTF-8
  SqlConnection jetSide(smallArchive().string());
  sqlite3* plain = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &plain), SQLITE_OK);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(plain, sqlite3_close);
  for (int round = 0; round < 2; ++round) {
    ResultSet results[] = {jetSide.execute(statement), runStatement(plain, statement)};
    for (const ResultSet& r : results) {
      ASSERT_EQ(r.rows.size(), 3001u);
      for (size_t k = 0; k < r.rows.size(); ++k) {
        const auto& row = r.rows[k];
        size_t chars = k < 3000 ? k + 1 : 3000000;
        std::string text = row[1].asString();
        ASSERT_EQ(text.size(), 3 * chars) << k;
        EXPECT_EQ(text.substr(0, 3), "分") << k;
        EXPECT_EQ(text.substr(3 * chars - 3), "分") << k;
        EXPECT_EQ(row[2].type(), SqlValue::Type::Blob);
        EXPECT_EQ(row[2].bytes(), k < 3000 ? std::string_view("\x00\xff", 2) : std::string_view()) << k;
        EXPECT_TRUE(row[3].isNull());
        EXPECT_DOUBLE_EQ(row.at(4).real(), k < 3000 ? static_cast<double>(k + 1) * 0.5 : 0.0);
      }
      EXPECT_EQ(r.rows.back()[0].integer(), 0);
      EXPECT_THROW(r.rows.at(3001), std::out_of_range);
      EXPECT_THROW(r.rows[0].at(5), std::out_of_range);
    }
  }
}

TEST(SqlConnection, TextComparesWithoutRegardToCase) {
  SqlConnection c(smallArchive().string());
  EXPECT_EQ(column(c.execute("select M_NAME from FORUM_MEMBERS where M_NAME = 'ADMIN'")), std::vector<std::string>{"admin"});
  EXPECT_EQ(column(c.execute("select 'МИР' = 'мир' collate JETTEXT")), std::vector<std::string>{"1"});
  ResultSet r = c.execute("select M_NAME from FORUM_MEMBERS where MEMBER_ID in (1, 20) order by M_NAME");
  EXPECT_EQ(column(r), (std::vector<std::string>{"admin", "Tom_2003"}));  // 'a' before 'T' ignoring case
}

TEST(SqlConnection, LikeFollowsJet) {
  SqlConnection c(smallArchive().string());
  struct Case {
    const char* where;
    std::vector<std::string> topics;
  } cases[] = {
      {"T_SUBJECT like '%hello world%'", {"1001"}},                          // Latin, case ignored
      {"T_SUBJECT like '%JDK 1._ or%'", {"1031"}},                           // _
      {"T_SUBJECT like '%한국어%'", {"1028"}},                                // Korean
      {"T_SUBJECT like '%\\%%' escape '\\'", {"1021"}},                     // escaped %
      {"T_MESSAGE like '%''%' and TOPIC_ID between 1020 and 1022", {"1021"}},  // a doubled quote
      {"T_SUBJECT like '[j]dk%'", {"1031"}},                                // a character list
  };
  for (const Case& k : cases)
    EXPECT_EQ(column(c.execute(std::string("select TOPIC_ID from FORUM_TOPICS where ") + k.where + " order by TOPIC_ID")),
              k.topics)
        << k.where;
  // Subjects that are not stored text: literals, a number, a function's
  // result, null, and a pattern made from the row itself.
  ResultSet r = c.execute(
      "select 'ΣΟΦΙΑ' like '%σοφια%', 'Straße' like 'STRASSE', 12345 like '%234%', substr('分号xyz', 2) like '号X%', "
      "null like '%', T_SUBJECT like '%' || substr(T_SUBJECT, 2, 3) || '%' from FORUM_TOPICS where TOPIC_ID=1028");
  std::vector<std::string> values;
  for (const SqlValue& v : r.rows.at(0)) values.push_back(v.isNull() ? "null" : v.asString());
  EXPECT_EQ(values, (std::vector<std::string>{"1", "0", "1", "1", "null", "1"}));
}

TEST(SqlConnection, LikeOnAMemoIsEvaluatedInsideTheScan) {
  SqlConnection c(smallArchive().string());
  ResultSet plan = c.execute("explain query plan select REPLY_ID from FORUM_REPLY where R_MESSAGE like '%分号%'");
  EXPECT_NE(plan.rows.at(0).back().asString().find(":L"), std::string::npos) << plan.rows[0].back().asString();
  ResultSet pushed = c.execute("select REPLY_ID from FORUM_REPLY where R_MESSAGE like '%分号%' order by REPLY_ID");
  // The same rows as LIKE evaluated by SQLite on every value.
  ResultSet plain = c.execute("select REPLY_ID from FORUM_REPLY where R_MESSAGE || '' like '%分号%' order by REPLY_ID");
  EXPECT_FALSE(pushed.rows.empty());
  EXPECT_EQ(column(pushed), column(plain));
}

TEST(SqlConnection, EqualityAndInSeekThroughTheIndex) {
  SqlConnection c(smallArchive().string());
  uint64_t before = c.rowsRead();
  ResultSet r = c.execute("select REPLY_ID from FORUM_REPLY where TOPIC_ID=1013 order by REPLY_ID");
  EXPECT_EQ(column(r), (std::vector<std::string>{"5044", "5045", "5046"}));
  EXPECT_EQ(c.rowsRead() - before, 3u);  // a scan would read all 150

  before = c.rowsRead();
  r = c.execute("select count(*) from FORUM_REPLY where TOPIC_ID in (1013, 1003, 1013)");
  EXPECT_EQ(r.rows[0][0].integer(), 3);
  EXPECT_EQ(c.rowsRead() - before, 3u);

  before = c.rowsRead();
  r = c.execute("select count(*) from FORUM_REPLY, FORUM_MEMBERS where MEMBER_ID=R_AUTHOR and TOPIC_ID=1013");
  EXPECT_EQ(r.rows[0][0].integer(), 3);
  EXPECT_EQ(c.rowsRead() - before, 6u);  // three replies, one member seek each

  // A value no Long can hold finds nothing rather than failing.
  EXPECT_EQ(c.execute("select count(*) from FORUM_REPLY where TOPIC_ID=99999999999").rows[0][0].integer(), 0);
  EXPECT_EQ(c.execute("select count(*) from FORUM_REPLY where TOPIC_ID='1013'").rows[0][0].integer(), 3);
}

// A join that seeks the inner table once per outer row: past a few hundred
// seeks they are answered from a copy of the index, which must give what
// the table gives (rows of a unique and of a repeated key, keys no row has).
TEST(SqlConnection, ManySeeksInOneStatementAnswerAsTheTableDoes) {
  SqlConnection c(smallArchive().string());
  const std::string numbers = "with recursive n(i) as (select 0 union all select i+1 from n where i < 999) ";
  struct Case {
    const char* select;
    const char* key;
    const char* rest;
  } cases[] = {
      {"select i, M_NAME from n, FORUM_MEMBERS where ", "MEMBER_ID", " = i % 50 - 5 order by i"},
      {"select i, REPLY_ID from n, FORUM_REPLY where ", "TOPIC_ID", " = 995 + i % 50 order by i, REPLY_ID"},
  };
  for (const Case& k : cases) {
    uint64_t before = c.rowsRead();
    ResultSet sought = c.execute(numbers + k.select + k.key + k.rest);
    EXPECT_EQ(c.rowsRead() - before, sought.rows.size()) << k.key;  // only matching rows read: seeks
    ResultSet scanned = c.execute(numbers + k.select + k.key + "+0" + k.rest);  // no index can serve this
    ASSERT_GT(sought.rows.size(), 300u) << k.key;
    EXPECT_EQ(column(sought, 0), column(scanned, 0)) << k.key;
    EXPECT_EQ(column(sought, 1), column(scanned, 1)) << k.key;
  }
}

TEST(SqlConnection, OrderByTheKeyIsServedByTheIndex) {
  SqlConnection c(smallArchive().string());
  ResultSet plan = c.execute("explain query plan select TOPIC_ID from FORUM_TOPICS order by TOPIC_ID desc");
  for (const auto& row : plan.rows) EXPECT_EQ(row.back().asString().find("TEMP B-TREE"), std::string::npos);
  std::vector<std::string> ids = column(c.execute("select TOPIC_ID from FORUM_TOPICS order by TOPIC_ID desc"));
  ASSERT_EQ(ids.size(), 40u);
  EXPECT_EQ(ids.front(), "1040");
  EXPECT_EQ(ids.back(), "1001");
}

TEST(SqlConnection, FailuresCarryTheEnginesMessage) {
  EXPECT_THROW(SqlConnection("/nonexistent/ostrel.mdb"), SqlError);
  try {
    SqlConnection("/nonexistent/ostrel.mdb");
  } catch (const SqlError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/ostrel.mdb: cannot open"), std::string::npos);
  }
  SqlConnection c(smallArchive().string());
  EXPECT_NE(errorOf(c, "select * from NO_SUCH_TABLE").find("no such table: NO_SUCH_TABLE"), std::string::npos);
  EXPECT_NE(errorOf(c, "select * form FORUM_REPLY").find("syntax error"), std::string::npos);
  EXPECT_NE(errorOf(c, "select NO_COLUMN from FORUM_REPLY").find("no such column: NO_COLUMN"), std::string::npos);
  EXPECT_NE(errorOf(c, "drop table NO_SUCH_TABLE").find("no such table"), std::string::npos);
  // What SQLite would only make in its own memory is refused, not reported done.
  for (const char* s : {"create table NEWT (a integer)", "create temp table T2 (a)", "create view V as select 1"})
    EXPECT_NE(errorOf(c, s).find("is not supported"), std::string::npos) << s;
  for (const char* s : {"create index I on FORUM_REPLY (R_DATE)", "alter table FORUM_REPLY add column X integer"})
    EXPECT_NE(errorOf(c, s), "") << s;
}

TEST(SqlConnection, AttachedLinksAreSeenByLaterConnectionsAndNeverWritten) {
  jet::test::ScratchDir dir;
  fs::path archive = dir.copy(smallArchive(), "archive.mdb");
  fs::path package = dir.copy(jet::test::sharedDir() / "fixtures/packages/src/update.mdb");
  std::vector<uint8_t> before = jet::test::readFile(archive);

  SqlConnection first(archive.string());
  first.attachLink("link", package.string(), "FORUM_FORUM");
  EXPECT_EQ(first.execute("select count(*) from link").rows[0][0].integer(), 2);
  {
    // Through another spelling of the same file.
    SqlConnection second((dir.path() / "." / "archive.mdb").string());
    EXPECT_EQ(column(second.execute("select FORUM_ID from LINK order by FORUM_ID")),
              (std::vector<std::string>{"914", "950"}));
    EXPECT_NE(errorOf(second, "select 1").size(), 1u);
    second.execute("drop table link");
  }
  SqlConnection third(archive.string());
  EXPECT_NE(errorOf(third, "select * from link").find("no such table"), std::string::npos);
  EXPECT_EQ(jet::test::readFile(archive), before);
  // A link to a missing table fails and leaves nothing registered.
  EXPECT_THROW(third.attachLink("link", package.string(), "NO_SUCH_TABLE"), std::exception);
  SqlConnection fourth(archive.string());
  EXPECT_NE(errorOf(fourth, "select * from link").find("no such table"), std::string::npos);
}

}  // namespace
}  // namespace sql

namespace sql {
namespace {

struct Scratch {
  jet::test::ScratchDir dir;
  fs::path archive = dir.copy(smallArchive(), "archive.mdb");
  fs::path package = dir.copy(jet::test::sharedDir() / "fixtures/packages/src/update.mdb");
};

TEST(SqlWrites, InsertSelectAndDeleteThroughALinkLikeAMerge) {
  jet::test::SmallPageMemory memory;  // statements' savepoints copy pages into the scratch file
  Scratch s;
  {
    SqlConnection c(s.archive.string());
    c.attachLink("link", s.package.string(), "FORUM_REPLY");
    c.execute("BEGIN");
    ResultSet deleted = c.execute("delete from FORUM_REPLY where REPLY_ID in (select REPLY_ID from link)");
    EXPECT_EQ(deleted.changes, 1);  // 5044 is in both
    ResultSet inserted = c.execute("insert into FORUM_REPLY select * from link");
    EXPECT_EQ(inserted.changes, 4);
    c.execute("COMMIT");
    c.execute("drop table link");
  }
  SqlConnection c(s.archive.string());
  EXPECT_EQ(c.execute("select count(*) from FORUM_REPLY").rows[0][0].integer(), 153);
  EXPECT_EQ(column(c.execute("select REPLY_ID from FORUM_REPLY where TOPIC_ID=1013 order by REPLY_ID")),
            (std::vector<std::string>{"5044", "5045", "5046", "5151"}));
  jet::test::expectSound(s.archive);
}

// A SAVEPOINT may itself begin the transaction: rolling back to it undoes
// everything since, and RELEASE then commits only what is left.
TEST(SqlWrites, SavepointsThatBeginTheTransaction) {
  struct Case {
    std::vector<const char*> statements;
    int64_t categories;
  } cases[] = {
      {{"SAVEPOINT a", "delete from FORUM_CATEGORY", "ROLLBACK TO a", "RELEASE a"}, 5},
      {{"SAVEPOINT a", "delete from FORUM_CATEGORY where CAT_ID=1", "ROLLBACK TO a",
        "delete from FORUM_CATEGORY where CAT_ID=2", "RELEASE a"},
       4},
      {{"SAVEPOINT a", "delete from FORUM_CATEGORY where CAT_ID=1", "SAVEPOINT b", "delete from FORUM_CATEGORY",
        "ROLLBACK TO b", "RELEASE a"},
       4},
      {{"BEGIN", "SAVEPOINT a", "delete from FORUM_CATEGORY", "ROLLBACK TO a", "COMMIT"}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statements[2]);
    Scratch s;
    {
      SqlConnection connection(s.archive.string());
      for (const char* statement : c.statements) connection.execute(statement);
    }
    SqlConnection after(s.archive.string());
    EXPECT_EQ(after.execute("select count(*) from FORUM_CATEGORY").rows[0][0].integer(), c.categories);
    jet::test::expectSound(s.archive);
  }
}

// What a column cannot hold is refused, not stored as something else; an
// empty binary value stays empty, not null.
TEST(SqlWrites, ValuesAColumnCannotHoldAreRefused) {
  jet::test::ScratchDir dir;
  fs::path file = dir.path() / "types.mdb";
  jet::test::createDatabaseWith(file, jet::TableSpec{"T",
                                                     {{"Id", jet::ColumnType::Long},
                                                      {"Name", jet::ColumnType::Text, 20},
                                                      {"At", jet::ColumnType::DateTime},
                                                      {"Raw", jet::ColumnType::Binary, 10},
                                                      {"Money", jet::ColumnType::Currency}},
                                                     {}});
  SqlConnection c(file.string());
  const std::pair<const char*, const char*> refused[] = {
      {"insert into T (Id, Name) values (1, x'414243')", "takes text, not binary data"},
      {"insert into T (Id, At) values (1, '0001-01-01')", "takes dates from 100-01-01 to 9999-12-31"},
      {"insert into T (Id, At) values (1, 3000000.5)", "takes dates from 100-01-01 to 9999-12-31"},
      {"insert into T (Id, At) values (1, '2003-04-26 25:00:00')", "takes dates as"},
      {"insert into T (Id, At) values (1, '2003-04-26 10:')", "takes dates as"},
      {"insert into T (Id, Money) values (1, '922337203685477.5808')", "currency value out of range"},
      {"insert into T (Id, Money) values (1, 922337203685478)", "currency value out of range"},
  };
  for (const auto& [statement, message] : refused) EXPECT_NE(errorOf(c, statement).find(message), std::string::npos) << statement;
  c.execute("insert into T (Id, At, Raw) values (2, '9999-12-31 23:59:59', x'')");
  EXPECT_EQ(column(c.execute("select typeof(Raw) || length(Raw) || ' ' || At from T")),
            std::vector<std::string>{"blob0 9999-12-31 23:59:59"});
  // Currency to its very limits when given as text or a whole number; a
  // time without seconds; each row's text its own, though one statement's
  // rows share their memory.
  c.execute("insert into T (Id, Name, At, Money) values (3, 'a longer name', '2003-04-26 10:30', '922337203685477.5807'), "
            "(4, 'ab', null, '-922337203685477.5808'), (5, null, null, -922337203685477), (6, 7, null, '0.00005')");
  jet::Database db(file.string(), jet::Database::Mode::ReadOnly);
  EXPECT_EQ(jet::exportCsv(db.table("T")),
            "Id,Name,At,Raw,Money\n2,,\"12/31/99 23:59:59\",,\n3,\"a longer name\",\"04/26/03 10:30:00\",,922337203685477.5807\n"
            "4,\"ab\",,,-922337203685477.5808\n5,,,,-922337203685477.0000\n6,\"7\",,,0.0001\n");
  jet::test::expectSound(file);
}

// Rows of one statement and of statements after it (inserts, updates that
// delete and insert, failed ones) each store their own values only; a
// unique key taken by a row not yet in its index's tree, or undone by a
// return to a savepoint, is refused or free as the rows say.
TEST(SqlWrites, EachRowStoresItsOwnValuesAndUniqueKeysHold) {
  jet::test::ScratchDir dir;
  fs::path file = dir.path() / "rows.mdb";
  jet::test::createDatabaseWith(file, jet::TableSpec{"T",
                                                     {{"Id", jet::ColumnType::Long, 0, true},
                                                      {"Name", jet::ColumnType::Text, 20},
                                                      {"Note", jet::ColumnType::Memo},
                                                      {"Flag", jet::ColumnType::Boolean}},
                                                     {{"PrimaryKey", {{"Id", true}}, true, true, false},
                                                      {"Name", {{"Name", true}}, false, true, true}}});
  SqlConnection c(file.string());
  const std::pair<const char*, const char*> steps[] = {
      {"insert into T (Name, Note, Flag) values ('a longer name', 'a longer note', 1), ('ab', null, null), (null, 'n', 0)", ""},
      {"insert into T (Id, Name) values (10, 'x')", ""},
      {"insert into T (Note) values ('after ten')", ""},
      {"update T set Name = Name || '!', Flag = 1 where Id < 3", ""},
      {"insert into T (Name) values ('q'), ('AB!')", "unique index 'Name'"},  // case folds: the whole statement fails
      {"insert into T (Name, Note) values ('z', 'zz')", ""},
      {"BEGIN", ""},
      {"insert into T (Id, Name) values (20, 'k1'), (21, 'k2'), (22, 'k3')", ""},
      {"insert into T (Id) values (21)", "unique index 'PrimaryKey'"},
      {"SAVEPOINT s", ""},
      {"insert into T (Id, Name) values (30, 'm1'), (31, 'm2')", ""},
      {"ROLLBACK TO s", ""},
      {"insert into T (Id, Name) values (31, 'm1'), (23, 'm2')", ""},
      {"insert into T (Id, Name) values (32, 'M2')", "unique index 'Name'"},
      {"COMMIT", ""},
  };
  for (const auto& [statement, refusal] : steps) {
    SCOPED_TRACE(statement);
    const std::string error = errorOf(c, statement);
    if (*refusal) EXPECT_NE(error.find(refusal), std::string::npos) << error;
    else EXPECT_EQ(error, "");
  }
  jet::Database db(file.string(), jet::Database::Mode::ReadOnly);
  EXPECT_EQ(jet::exportCsv(db.table("T")),
            "Id,Name,Note,Flag\n3,,\"n\",0\n10,\"x\",,0\n11,,\"after ten\",0\n1,\"a longer name!\",\"a longer note\",1\n"
            "2,\"ab!\",,1\n12,\"z\",\"zz\",0\n20,\"k1\",,0\n21,\"k2\",,0\n22,\"k3\",,0\n31,\"m1\",,0\n23,\"m2\",,0\n");
  jet::test::expectSound(file);
}

// Text reaches a row as SQLite holds it, without a copy: constants over
// the rows of one statement (beside a condition's equal constant, which
// SQLite keeps in one register) and numbers given for text and memo
// columns are all stored as their text.
TEST(SqlWrites, TextValuesOfEveryFormAreStoredAsText) {
  jet::test::ScratchDir dir;
  fs::path file = dir.path() / "shared.mdb";
  jet::test::createDatabaseWith(
      file, jet::TableSpec{"T", {{"Id", jet::ColumnType::Long}, {"Name", jet::ColumnType::Text, 20}, {"Note", jet::ColumnType::Memo}}, {}});
  SqlConnection c(file.string());
  const std::string source = "with S(Id, Name) as (values (1, 'a'), (2, 'same'), (3, 'c'), (4, 'd')) ";
  c.execute(source + "insert into T (Id, Name, Note) select Id, 'same', 'same' from S where Name || '' <> 'same'");
  c.execute(source + "insert into T (Id, Name, Note) select Id + 10, Id * 7, Id from S where Id > 2");
  EXPECT_EQ(column(c.execute("select Id || ' ' || Name || ' ' || Note || ' ' || typeof(Name) || typeof(Note) from T order by Id")),
            (std::vector<std::string>{"1 same same texttext", "3 same same texttext", "4 same same texttext",
                                      "13 21 3 texttext", "14 28 4 texttext"}));
  jet::test::expectSound(file);
}

TEST(SqlWrites, RollbackAndAFailedStatementLeaveNoTrace) {
  jet::test::SmallPageMemory memory;
  Scratch s;
  std::vector<uint8_t> before = jet::test::readFile(s.archive);
  SqlConnection c(s.archive.string());
  c.execute("BEGIN");
  c.execute("delete from FORUM_TOPICS where FORUM_ID=914");
  EXPECT_EQ(c.execute("select count(*) from FORUM_TOPICS where FORUM_ID=914").rows[0][0].integer(), 0);
  c.execute("ROLLBACK");
  EXPECT_EQ(c.execute("select count(*) from FORUM_TOPICS where FORUM_ID=914").rows[0][0].integer(), 5);

  // Index changes undone by a rollback never reach the pages afterwards.
  c.execute("BEGIN");
  c.execute("delete from FORUM_REPLY where TOPIC_ID=1013");
  c.execute("ROLLBACK");
  EXPECT_EQ(c.execute("select count(*) from FORUM_REPLY where TOPIC_ID=1013").rows[0][0].integer(), 3);
  c.execute("BEGIN");
  c.execute("SAVEPOINT s");
  c.execute("delete from FORUM_REPLY where TOPIC_ID=1011");
  c.execute("ROLLBACK TO s");
  EXPECT_EQ(c.execute("select count(*) from FORUM_REPLY where TOPIC_ID=1011").rows[0][0].integer(), 5);
  c.execute("ROLLBACK");

  // Inside a transaction, a statement that fails half-way is undone alone.
  c.execute("BEGIN");
  c.execute("insert into FORUM_CATEGORY (CAT_ID, CAT_NAME) values (6, 'kept')");
  EXPECT_NE(errorOf(c, "insert into FORUM_CATEGORY (CAT_ID, CAT_NAME) select CAT_ID + 100, CAT_NAME from FORUM_CATEGORY "
                       "union all select 1, 'duplicate'")
                .find("already has a row with this key"),
            std::string::npos);
  EXPECT_EQ(column(c.execute("select CAT_ID from FORUM_CATEGORY where CAT_ID > 5 order by CAT_ID")),
            std::vector<std::string>{"6"});
  c.execute("ROLLBACK");
  EXPECT_NE(errorOf(c, "insert into FORUM_CATEGORY (CAT_ID, CAT_ORDER) values (9, 'x')").find("takes whole numbers"),
            std::string::npos);
  EXPECT_EQ(jet::test::readFile(s.archive), before);
}

// A change that meets a damaged index (a deleted row's entries leave the
// index when the statement ends; a new key's check applies them sooner)
// fails with the damage named, and nothing half-done stays: a delete's
// transaction is undone whole, the statement before it as well and the
// file as it was; an update is undone alone.
TEST(SqlWrites, AChangeThatMeetsADamagedIndexLeavesNothingHalfDone) {
  struct Case {
    const char* statement;
    bool undoesTransaction;
  } cases[] = {{"delete from FORUM_CATEGORY", true}, {"update FORUM_CATEGORY set CAT_ID = CAT_ID + 100", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.statement);
    Scratch s;
    size_t at = 0;
    uint8_t cleared = 0;
    {
      jet::Database db(s.archive.string());
      const jet::TableDef& def = db.table("FORUM_CATEGORY").def();
      const uint32_t root = def.realIndexes[def.primaryKey()->realIndex].rootPage;
      jet::IndexPage page = jet::readIndexPage(db.pager(), root);
      ASSERT_TRUE(page.isLeaf());
      // The bit that ends the last entry: that row's entry is gone.
      const size_t bit = page.usedEnd - jet::kIndexEntriesStart;
      at = static_cast<size_t>(root) * jet::kPageSize + jet::kIndexBitmapStart + bit / 8;
      cleared = static_cast<uint8_t>(db.pager().page(root)[jet::kIndexBitmapStart + bit / 8] & ~(1u << (bit % 8)));
    }
    std::vector<uint8_t> bytes = jet::test::readFile(s.archive);
    bytes[at] = cleared;
    jet::test::writeFile(s.archive, bytes);
    const auto damage = [&] { return jet::checkDatabase(jet::Database(s.archive.string(), jet::Database::Mode::ReadOnly)).errors; };
    const std::vector<std::string> damaged = damage();
    ASSERT_FALSE(damaged.empty());
    SqlConnection c(s.archive.string());
    const std::vector<std::string> all = column(c.execute("select CAT_ID from FORUM_CATEGORY order by CAT_ID"));
    ASSERT_GT(all.size(), 1u);
    const int64_t topics = c.execute("select count(*) from FORUM_TOPICS where FORUM_ID=914").rows[0][0].integer();
    ASSERT_GT(topics, 0);
    // In a transaction (the end of a statement) and alone (its commit).
    for (const bool inTransaction : {true, false}) {
      SCOPED_TRACE(inTransaction ? "in a transaction" : "alone");
      if (inTransaction) {
        c.execute("BEGIN");
        c.execute("delete from FORUM_TOPICS where FORUM_ID=914");
      }
      const std::string error = errorOf(c, k.statement);
      EXPECT_NE(error.find("index of 'FORUM_CATEGORY' has no entry"), std::string::npos) << error;
      EXPECT_EQ(column(c.execute("select CAT_ID from FORUM_CATEGORY order by CAT_ID")), all);
      if (inTransaction && !k.undoesTransaction) {
        EXPECT_EQ(c.execute("select count(*) from FORUM_TOPICS where FORUM_ID=914").rows[0][0].integer(), 0);
        c.execute("ROLLBACK");
      }
      EXPECT_EQ(c.execute("select count(*) from FORUM_TOPICS where FORUM_ID=914").rows[0][0].integer(), topics);
      EXPECT_EQ(jet::test::readFile(s.archive), bytes);
    }
    // The connection writes on, and the file holds only the damage it had.
    c.execute("delete from FORUM_TOPICS where FORUM_ID=914");
    SqlConnection again(s.archive.string());
    EXPECT_EQ(column(again.execute("select CAT_ID from FORUM_CATEGORY order by CAT_ID")), all);
    EXPECT_EQ(again.execute("select count(*) from FORUM_TOPICS where FORUM_ID=914").rows[0][0].integer(), 0);
    EXPECT_EQ(damage(), damaged);
  }
}

}  // namespace
}  // namespace sql

namespace sql {
namespace {

// A link stored in the file (a catalog row of type 6), its database named
// as a Windows machine saw it: found by its file name beside the archive.
// DROP TABLE drops it (also when its file is gone), and a local table with
// its pages, as Jet would.
TEST(SqlConnection, StoredLinksAreReadableAndTablesOfEveryKindCanBeDropped) {
  jet::test::ScratchDir dir;
  fs::path archive = dir.path() / "archive.mdb";
  dir.copy(jet::test::sharedDir() / "fixtures/packages/src/update.mdb", "pack.mdb");
  jet::createDatabase(archive.string());
  {
    jet::Database db(archive.string());
    db.begin();
    jet::createLinkedTable(db, "Linked", "C:\\Forum\\Data\\pack.mdb", "FORUM_FORUM");
    jet::createLinkedTable(db, "Gone", "C:\\Forum\\Data\\gone.mdb", "FORUM_FORUM");
    jet::createTable(db, jet::TableSpec{"Local", {{"x", jet::ColumnType::Long}}, {{"x", {{"x", true}}, true, true, false}}});
    db.commit();
  }
  SqlConnection c(archive.string());
  EXPECT_EQ(column(c.execute("select FORUM_ID from linked order by FORUM_ID")), (std::vector<std::string>{"914", "950"}));
  c.execute("insert into Local select FORUM_ID from Linked");
  // A link to a file that is gone: the archive opens, reading it says why.
  EXPECT_NE(errorOf(c, "select * from Gone").find("gone.mdb"), std::string::npos);
  EXPECT_NE(errorOf(c, "insert into Gone values (1)").find("cannot be read"), std::string::npos);
  c.execute("drop table gone");
  c.execute("drop table linked");
  c.execute("drop table LOCAL");
  EXPECT_NE(errorOf(c, "select * from Local").find("no such table"), std::string::npos);
  {
    jet::Database db(archive.string(), jet::Database::Mode::ReadOnly);
    EXPECT_TRUE(db.userTableNames().empty());
  }
  jet::test::expectSound(archive);
}

}  // namespace
}  // namespace sql
