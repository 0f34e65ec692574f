// Packages (".opk"): a 4-byte little-endian signed length N, then one zlib
// stream (RFC 1950) whose first N inflated bytes are a database file.
//
// Unpacking writes those N bytes beside the package, under the package's
// path with every ".opk" (any letter case) turned into ".mdb". The bytes go
// to an unnamed file in the target's folder, which is linked in as the
// target only once all N are there: no partial target is ever left (a full
// disk or a killed process included), and memory does not grow with N.
// Where the file system has no unnamed files, a named one (".unpacking-"
// and twelve letters or digits) stands in; one left by a killed unpack is
// removed by the next unpack into that folder.
//
// When the stream inflates to exactly N bytes, its Adler-32 check value
// must be there and right; when it holds more, what follows the first N
// bytes is not read.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include "import/file_place.h"

namespace import {

// A failure of unpacking, with its message as the reader shows it.
class UnpackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The path with every ".opk", in any letter case, replaced by ".mdb".
std::string targetPathFor(const std::string& packagePath);

// How the package is read and where its bytes wait. The reader uses the
// defaults; tests and the fuzzer vary them to reach every read boundary and
// the named temporary file.
struct UnpackOptions {
  size_t readSize = size_t{1} << 16;  // package bytes read at a time (at least 1)
  bool unnamedTemporary = true;       // false: the named temporary file, as where there are no unnamed files
};

// Unpacks `packagePath` to targetPathFor(packagePath) and returns the
// unpacked file, held open: the merge reads it through that handle, never
// by its name, which another program may give to another file meanwhile.
// Refuses, touching nothing, a package whose target would be the package
// itself (no ".opk" in its path, or the same file reached another way) or
// `archivePath` or the archive's rollback journal, as the file system
// compares names (see FilePlace). The target's folder is opened once and
// every look and act goes through it. The package must be a regular file.
HeldFile unpackPackage(const std::string& packagePath, const std::string& archivePath, const UnpackOptions& options = {});

}  // namespace import
