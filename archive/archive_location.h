// Where the archive is: the program folder followed by "ostrel.mdb". The
// current directory plays no part. And the connection text the archive
// connection opens it with.
//
// The program folder is the folder of the program file (from
// /proc/self/exe, links resolved, with its trailing separator): a portable
// install, and the build. An install for every user (a file "installed"
// beside the program, which only the install puts there) cannot keep each
// user's archive beside the shared program: there the program folder is the
// user's own data folder, $XDG_DATA_HOME/ostrel/ (~/.local/share/ostrel/),
// and everything else reads as beside the program file.
#pragma once

#include <string>

namespace archive {

// The program's folder, ending in "/".
std::string programFolder();
std::string archivePath();

// The folder of the program file itself, ending in "/".
std::string executableFolder();
// Tests stand the program in another folder (an install's, say); "" ends it.
void overrideExecutableFolder(const std::string& folder);
// Whether the program is installed for every user (see above).
bool installedForEveryUser();

// For an install for every user: makes the user's program folder when there
// is none and puts a copy of the demo archive (PREFIX/share/ostrel/ostrel.mdb)
// there when it holds no archive, never over one. Returns "" when the
// folder is ready, else a message naming the folder and the cause.
std::string prepareUserFolder();

// The connection text: 18 settings in their order, eight spaces after each
// ";", ending in "False"; `Data Source` is `path` unchanged.
std::string connectionText(const std::string& path);

}  // namespace archive
