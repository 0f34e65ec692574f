/*
 * Turns a JSON content description into a new database file. buildDatabase parses the text and
 * walks its "tables" object in written order. For each table it takes the column and index text
 * from the document's "schema" entry, or else from the built-in forum definitions. parseColumn and
 * parseIndex turn that text into specs for createTable, and toValue converts each JSON row field
 * to the value its column's type takes. All tables and rows go in under one begin/commit, and any
 * failure after the file exists removes it before the exception travels on.
 */
#include "content_builder.h"

#include <nlohmann/json.hpp>

#include <map>
#include <regex>
#include <stdexcept>

#include "jet/database.h"
#include "jet/error.h"
#include "jet/schema.h"
#include "jet/table_writer.h"
#include "jet/text_codec.h"

namespace builder {

namespace {

using nlohmann::ordered_json;

// Column and index definitions still in text form, in the small grammar that parseColumn and
// parseIndex read; a document schema entry and a built-in one both land here.
struct SchemaText {
  std::vector<std::string> columns;
  std::vector<std::string> indexes;
};

// The forum's five tables as the archive defines them.
const std::map<std::string, SchemaText>& standardSchemas() {
  // Built once, on the first call, as a function-local static and shared by every build;
  // buildDatabase copies an entry only when the document gives that table no schema of its own.
  static const std::map<std::string, SchemaText> s = {
      {"FORUM_CATEGORY",
       {{"CAT_ID LONG AUTO", "CAT_STATUS INT", "CAT_NAME TEXT(100)", "CAT_ORDER LONG", "cat_pid LONG", "CAT_MODERATION LONG"},
        {"PrimaryKey PRIMARY : CAT_ID"}}},
      {"FORUM_FORUM",
       {{"CAT_ID LONG", "FORUM_ID LONG AUTO", "F_STATUS INT", "F_SUBJECT TEXT(100)", "F_DESCRIPTION MEMO", "F_TOPICS LONG",
         "F_COUNT LONG", "F_LAST_POST TEXT(14)", "F_ORDER LONG"},
        {"PrimaryKey PRIMARY : FORUM_ID", "CAT_ID : CAT_ID"}}},
      {"FORUM_TOPICS",
       {{"CAT_ID LONG", "FORUM_ID LONG", "TOPIC_ID LONG AUTO", "T_STATUS INT", "T_SUBJECT TEXT(100)", "T_MESSAGE MEMO",
         "T_AUTHOR LONG", "T_REPLIES LONG", "T_VIEW_COUNT LONG", "T_LAST_POST TEXT(14)", "T_DATE TEXT(14)",
         "T_LAST_POSTER LONG", "T_IP TEXT(15)", "T_LAST_POST_AUTHOR TEXT(75)", "T_GOOD INT"},
        {"PrimaryKey PRIMARY : TOPIC_ID", "CAT_ID : CAT_ID", "FORUM_ID : FORUM_ID", "T_AUTHOR : T_AUTHOR",
         "T_LAST_POST : T_LAST_POST"}}},
      {"FORUM_MEMBERS",
       {{"MEMBER_ID LONG AUTO", "M_STATUS INT", "M_NAME TEXT(75)", "M_EMAIL TEXT(50)", "M_POSTS LONG", "M_DATE TEXT(14)",
         "M_LEVEL INT"},
        {"PrimaryKey PRIMARY : MEMBER_ID", "M_NAME UNIQUE : M_NAME"}}},
      {"FORUM_REPLY",
       {{"CAT_ID LONG", "FORUM_ID LONG", "TOPIC_ID LONG", "REPLY_ID LONG AUTO", "R_AUTHOR LONG", "R_MESSAGE MEMO",
         "R_DATE TEXT(14)", "R_IP TEXT(15)"},
        {"PrimaryKey PRIMARY : REPLY_ID", "TOPIC_ID : TOPIC_ID", "R_AUTHOR : R_AUTHOR", "R_DATE : R_DATE"}}},
  };
  return s;
}

// Every builder error is a std::runtime_error whose text names the table, row or column; being
// noreturn, it lets the value-returning lambda in toValue end without a return statement.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Reads one definition such as "F_SUBJECT TEXT(100)": group 1 is a quoted name, group 2 a bare
// one, group 3 the upper-case type word, group 4 an optional length in digits and group 5 an
// optional AUTO flag.
jet::ColumnSpec parseColumn(const std::string& table, const std::string& text) {
  // A name with spaces is written in double quotes.
  static const std::regex re(R"re(^\s*(?:"([^"]+)"|(\S+))\s+([A-Z]+)(?:\((\d+)\))?(\s+AUTO)?\s*$)re");
  std::smatch m;
  if (!std::regex_match(text, m, re)) fail("table " + table + ": cannot read column \"" + text + "\"");
  jet::ColumnSpec c;
  // Only one of the two name groups can match; with the quoted form, the quotes are not part of
  // the name.
  c.name = m[1].matched ? m[1].str() : m[2].str();
  std::string type = m[3];
  // The type word must equal a key exactly; because the regex admits only A-Z, a lower-case "long"
  // never gets this far and the whole line is refused as unreadable.
  static const std::map<std::string, jet::ColumnType> types = {
      {"LONG", jet::ColumnType::Long},        {"INT", jet::ColumnType::Integer},   {"BYTE", jet::ColumnType::Byte},
      {"TEXT", jet::ColumnType::Text},        {"MEMO", jet::ColumnType::Memo},     {"DATETIME", jet::ColumnType::DateTime},
      {"BOOLEAN", jet::ColumnType::Boolean},  {"DOUBLE", jet::ColumnType::Double}, {"SINGLE", jet::ColumnType::Single},
      {"MONEY", jet::ColumnType::Currency},   {"BINARY", jet::ColumnType::Binary}, {"OLE", jet::ColumnType::Ole},
      {"GUID", jet::ColumnType::Guid}};
  auto it = types.find(type);
  if (it == types.end()) fail("table " + table + ": unknown column type " + type);
  c.type = it->second;
  // A length is kept for any type written with one, e.g. "TEXT(100)" gives 100.
  if (m[4].matched) c.length = static_cast<uint16_t>(std::stoi(m[4]));
  // A TEXT column written without a length gets 255, so "M_NAME TEXT" means "M_NAME TEXT(255)";
  // other types keep ColumnSpec's default length.
  if (c.type == jet::ColumnType::Text && !m[4].matched) c.length = 255;
  c.autoNumber = m[5].matched;
  // Every column built here is flagged compressed; the description grammar has no word to turn
  // this off.
  c.compressed = true;
  return c;
}

// Reads "NAME [PRIMARY] [UNIQUE] [IGNORENULLS] : COL[, COL [DESC]]". The part before the first
// colon gives the name and flags, and the part after it gives comma-separated key columns,
// ascending unless one ends in " DESC". Example: "R_DATE : R_DATE DESC" gives index R_DATE keyed
// on R_DATE descending.
jet::IndexSpec parseIndex(const std::string& table, const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) fail("table " + table + ": cannot read index \"" + text + "\"");
  jet::IndexSpec ix;
  std::istringstream head(text.substr(0, colon));
  // The first word is the index name, and every later word before the colon must be one of the
  // three flags.
  head >> ix.name;
  for (std::string word; head >> word;) {
    if (word == "PRIMARY") ix.primary = true;
    else if (word == "UNIQUE") ix.unique = true;
    else if (word == "IGNORENULLS") ix.ignoreNulls = true;
    else fail("table " + table + ": unknown index option " + word);
  }
  std::string cols = text.substr(colon + 1);
  std::istringstream list(cols);
  for (std::string col; std::getline(list, col, ',');) {
    // Only spaces are trimmed, not tabs; for a piece made only of spaces, find_first_not_of gives
    // npos and erase(0, npos) empties it.
    col.erase(0, col.find_first_not_of(' '));
    col.erase(col.find_last_not_of(' ') + 1);
    bool asc = true;
    // The size test keeps a column named just "DESC" as a name, and the leading space in the
    // suffix keeps a name such as "ABDESC" ascending.
    if (col.size() > 5 && col.substr(col.size() - 5) == " DESC") {
      asc = false;
      col = col.substr(0, col.size() - 5);
    }
    ix.columns.emplace_back(col, asc);
  }
  return ix;
}

// Converts one JSON field to the value its column's type takes, or fails naming the place, the
// JSON text and the column. JSON null gives the empty variant whatever the type.
jet::Value toValue(const std::string& where, const jet::Column& c, const ordered_json& v) {
  if (v.is_null()) return std::monostate{};
  auto bad = [&]() -> jet::Value { fail(where + ": value " + v.dump() + " does not suit column " + c.name); };
  switch (c.type) {
    // All three integer types arrive as int64, and a JSON float such as 3.0 is refused because
    // is_number_integer is false for it.
    case jet::ColumnType::Byte:
    case jet::ColumnType::Integer:
    case jet::ColumnType::Long:
      if (!v.is_number_integer()) return bad();
      return v.get<int64_t>();
    case jet::ColumnType::Double:
      if (!v.is_number()) return bad();
      return v.get<double>();
    case jet::ColumnType::Single:
      if (!v.is_number()) return bad();
      return v.get<float>();
    case jet::ColumnType::Currency:
      if (!v.is_number()) return bad();
      // Currency is stored as a count of ten-thousandths, and llround absorbs binary rounding:
      // 12.34 becomes 123400.
      return jet::Currency{std::llround(v.get<double>() * 10000)};
    case jet::ColumnType::Boolean:
      if (!v.is_boolean()) return bad();
      return v.get<bool>();
    case jet::ColumnType::Text:
    case jet::ColumnType::Memo:
      if (!v.is_string()) return bad();
      return v.get<std::string>();
    case jet::ColumnType::DateTime: {
      if (!v.is_string()) return bad();
      jet::CalendarTime t;
      // Needs six numbers in the form YYYY-MM-DDTHH:MM:SS, e.g. "2004-05-06T07:08:09". A bare date
      // like "2004-05-06" fills only three fields and is refused, while text after the seconds,
      // such as a fraction, is ignored.
      if (std::sscanf(v.get<std::string>().c_str(), "%d-%d-%dT%d:%d:%d", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                      &t.second) != 6)
        return bad();
      return jet::DateTime{jet::fromCalendar(t)};
    }
    case jet::ColumnType::Binary:
    case jet::ColumnType::Ole: {  // hex digits, two per byte
      // Refusing an odd length here guarantees that hex[i + 1] exists in the loop; an empty string
      // gives an empty byte list.
      if (!v.is_string() || v.get<std::string>().size() % 2) return bad();
      const std::string hex = v.get<std::string>();
      jet::Bytes out;
      auto nibble = [](char h) {
        // Maps one hex digit of either case to 0..15 and anything else to -1, which the loop turns
        // into a failure.
        return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      };
      for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]), low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) return bad();
        // The first digit of each pair is the high half: "0A" gives byte 10 and "A0" gives 160.
        out.push_back(static_cast<uint8_t>(high * 16 + low));
      }
      return out;
    }
    default:
      // A non-null value for a Guid column, or for any type without a case above, fails here as an
      // unsuitable value.
      return bad();
  }
}

}  // namespace

void buildDatabase(const std::string& content, const std::string& outFile) {
  ordered_json doc;
  try {
    // ordered_json keeps object keys in written order, which is why tables are created, and row
    // fields assigned, in document order.
    doc = ordered_json::parse(content);
  } catch (const std::exception& e) {
    fail(std::string("the content is not valid JSON: ") + e.what());
  }
  if (!doc.contains("tables") || !doc["tables"].is_object()) fail("the content has no \"tables\" object");
  // Without a "schema" object, every table must carry one of the built-in forum names.
  const ordered_json schemas = doc.contains("schema") ? doc["schema"] : ordered_json::object();

  // This happens before the try block, so the removal below covers only failures that come after
  // the file exists.
  jet::createDatabase(outFile);
  try {
    jet::Database db(outFile);
    // One transaction covers every table and row; commit runs only after the last row, and any
    // throw skips it.
    db.begin();
    for (const auto& [name, rows] : doc["tables"].items()) {
      SchemaText text;
      // A document schema entry takes precedence over a built-in one of the same name. Its
      // "columns" and "indexes" each default to an empty list, and get<std::string> throws for any
      // element that is not a string.
      if (schemas.contains(name)) {
        for (const auto& c : schemas[name].value("columns", ordered_json::array())) text.columns.push_back(c.get<std::string>());
        for (const auto& i : schemas[name].value("indexes", ordered_json::array())) text.indexes.push_back(i.get<std::string>());
      } else if (standardSchemas().count(name)) {
        text = standardSchemas().at(name);
      } else {
        fail("table " + name + " has no schema");
      }
      jet::TableSpec spec;
      spec.name = name;
      for (const std::string& c : text.columns) spec.columns.push_back(parseColumn(name, c));
      for (const std::string& i : text.indexes) spec.indexes.push_back(parseIndex(name, i));
      jet::createTable(db, spec);
      // Rows go through the table the database now holds, so column positions come from its stored
      // definition rather than from spec.
      const jet::Table& table = db.table(name);
      size_t n = 0;
      for (const auto& row : rows) {
        // Rows count from 1 in messages: the third row of FORUM_MEMBERS is reported as "table
        // FORUM_MEMBERS row 3".
        std::string where = "table " + name + " row " + std::to_string(++n);
        if (!row.is_object()) fail(where + ": a row is an object");
        // One slot per stored column; a field the row leaves out keeps its slot's default value.
        jet::RowValues values(table.def().columns.size());
        for (const auto& [column, value] : row.items()) {
          const jet::Column* c = table.def().columnByName(column);
          if (!c) fail(where + ": table has no column " + column);
          // A column's slot is its position, found by pointer distance from the start of the
          // definition's column array.
          values[static_cast<size_t>(c - table.def().columns.data())] = toValue(where, *c, value);
        }
        try {
          db.insertRow(table, std::move(values));
        } catch (const jet::Error& e) {
          fail(where + ": " + e.what());
        }
      }
    }
    db.commit();
  } catch (...) {
    std::remove(outFile.c_str());
    throw;
  }
}

}  // namespace builder
