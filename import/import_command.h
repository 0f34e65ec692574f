// The import without a window (ostrel-import PACKAGE ARCHIVE): unpacks
// PACKAGE beside itself and merges it into ARCHIVE, as the reader's import
// command does, printing the progress values. The program's whole work, in
// a function of its own so that tests run it in-process.
#pragma once

#include <cstdio>

namespace import {

// Exit status: 0 done, 1 failed (the message on `err`), 2 wrong arguments.
int importCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace import
