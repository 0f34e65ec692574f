// Access's property blobs (MSysObjects.LvProp): for a table and each of its
// columns, the named values Access keeps beside the definition (Required,
// DefaultValue, captions, formats...).
//
// A blob is "MR2\0" (Jet 4; "KKD\0" Jet 3), then blocks of u32 length
// (the block's own 6 bytes included) and u16 kind: kind 0x80 lists the
// property names (u16 byte length, UTF-16 text each); other kinds hold one
// object's values: u32 length of the object's name part (itself included),
// u16 byte length and UTF-16 name (empty: the table itself), then entries of
// u16 length (all of it), u8 flags, u8 Jet data type, u16 name number,
// u16 value length, value.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "catalog.h"
#include "value.h"

namespace jet {

class Database;

struct ObjectProperties {
  std::string object;  // a column's name, or "" for the table
  std::vector<std::pair<std::string, Value>> values;

  // The named property, compared as Access compares names; nullptr if absent.
  const Value* find(const std::string& name) const;
};

struct PropertyBlob {
  std::vector<ObjectProperties> objects;

  // One object's properties (as Access compares names); nullptr if absent.
  const ObjectProperties* find(const std::string& object) const;
};

// What parses of a blob: a damaged or unknown part ends the reading, and
// what came before it is kept (the properties are only ever informative).
PropertyBlob parsePropertyBlob(const uint8_t* data, size_t size);

// The blob stored for a table in the catalog (empty when it has none).
PropertyBlob tableProperties(const Database& db, const CatalogEntry& table);

}  // namespace jet
