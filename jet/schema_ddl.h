// The DDL that recreates a Jet database's user tables in another database:
// tables with their columns (types mapped, autonumbers as the target makes
// them), primary keys, indexes, and the relationships Jet enforces
// (MSysRelationships, with their cascades) as foreign keys, NOT NULL where a
// value is required and defaults that are literals or the current date and
// time (from Access's property blobs; other default expressions and
// validation rules are left out). Names are quoted the target's way.
#pragma once

#include <set>
#include <string>

#include "tdef.h"

namespace jet {

class Database;

enum class DdlBackend { Sqlite, Postgres, Mysql, Access };

// `wanted`, or with "_2", "_3"... when another object of the database has
// that name already (letter case ignored); the name given is added to `used`.
std::string uniqueObjectName(const std::string& wanted, std::set<std::string>& used);

// Raises jet::Error for a backend name it does not know.
DdlBackend ddlBackend(const std::string& name);
// `name` quoted as the target quotes identifiers.
std::string quotedName(const std::string& name, DdlBackend backend);
// `text` as a string literal of the target, appended to `out`. A carriage
// return is spelt out: SQL shells reading statements line by line drop it
// before a line feed (in SQLite and Access the literal becomes an expression).
void appendSqlString(std::string& out, const std::string& text, DdlBackend backend);
std::string schemaDdl(const Database& db, DdlBackend backend);

// An Access default expression (a column's DefaultValue property) as
// `backend` writes it for `column`, or "" when it is not a literal, Now() or
// Date() that the target can take as it stands.
std::string defaultValueSql(std::string expression, const Column& column, DdlBackend backend);

}  // namespace jet
