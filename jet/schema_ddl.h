// The DDL that recreates a Jet database's user tables in another database:
// tables with their columns (types mapped, autonumbers as the target makes
// them), primary keys, indexes, and the relationships Jet enforces
// (MSysRelationships, with their cascades) as foreign keys. Names are quoted
// the target's way. Column defaults and validation rules live in Access's
// property blobs, which are not read.
#pragma once

#include <set>
#include <string>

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
std::string schemaDdl(const Database& db, DdlBackend backend);

}  // namespace jet
