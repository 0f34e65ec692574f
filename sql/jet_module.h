// The SQLite module "jet": every Jet table (local or linked) as a virtual
// table. Values: integers as INTEGER, Single/Double/Currency as REAL, text
// and memo as TEXT (compared with the JETTEXT collation, which ignores
// case), Date/Time as TEXT "YYYY-MM-DD HH:MM:SS" (with a fraction of a
// second when there is one), Decimal as TEXT in plain decimal notation,
// GUID as TEXT "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", Binary and OLE as
// BLOB, Boolean as INTEGER 1 or 0.
//
// Planning: `=` and `IN` on the leading column of an index seek through the
// B-tree; `LIKE` on a text or memo column is evaluated inside the scan on
// the stored text; everything else scans the table's pages.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "jet/tdef.h"
#include "jet/value.h"

namespace jet {
class Database;
}

namespace sql {

class SqlConnection;

// Registers the module on `db`. The connection owns the Jet databases the
// virtual tables read.
void registerJetModule(sqlite3* db, SqlConnection* connection);

// SQL to declare one virtual table: a local table of the archive, or a
// linked one ("stored" links live in the file, "attached" ones in the
// process registry).
std::string declareLocalTable(const std::string& name);
std::string declareLinkedTable(const std::string& name, const std::string& database, const std::string& remoteTable,
                               bool attached);

// The SQLite type a Jet column's values take (module header above).
const char* sqlType(jet::ColumnType type);

// A Jet value as SQL sees it (module header above), handed to `to`:
// null(), integer(int64_t), real(double), text(std::string_view) in UTF-8,
// text16(std::u16string_view) or blob(const jet::Bytes&) (an empty one is
// empty, not null).
template <typename To>
void toSqlValue(const jet::Value& v, To&& to) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) to.null();
        else if constexpr (std::is_same_v<T, bool>) to.integer(x ? 1 : 0);
        else if constexpr (std::is_same_v<T, int64_t>) to.integer(x);
        else if constexpr (std::is_same_v<T, jet::Currency>) to.real(static_cast<double>(x.scaled) / 10000.0);
        else if constexpr (std::is_same_v<T, float>) to.real(static_cast<double>(x));
        else if constexpr (std::is_same_v<T, double>) to.real(x);
        else if constexpr (std::is_same_v<T, jet::DateTime>) {
          const std::string text = jet::dateText(x.days, ' ');
          if (text.empty()) to.real(x.days);  // outside the calendar: its number of days
          else to.text(text);
        } else if constexpr (std::is_same_v<T, std::string>) to.text(x);
        else if constexpr (std::is_same_v<T, std::u16string>) to.text16(x);
        else if constexpr (std::is_same_v<T, jet::Bytes>) to.blob(x);
        else if constexpr (std::is_same_v<T, jet::Guid>) to.text(jet::guidText(x.bytes.data()));
        else if constexpr (std::is_same_v<T, jet::Decimal>) to.text(jet::decimalText(x.negative, x.magnitude, x.scale));
      },
      v);
}

std::string quoteIdentifier(const std::string& name);
std::string quoteLiteral(const std::string& text);

}  // namespace sql
