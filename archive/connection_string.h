// Reading a connection text: "Name=Value" settings separated by ";". Only
// `Data Source` (the file) and `Mode` matter to this engine; the others are
// accepted and ignored. A value may be wrapped in double quotes. A ";" ends
// a value only where a setting's name and "=" follow it, so the unquoted
// Data Source is read whole whatever characters its folders hold.
#pragma once

#include <map>
#include <string>

namespace archive {

struct ConnectionSettings {
  std::string dataSource;  // as written (".\x" of the stored design read as "./x")
  std::string mode;
};

ConnectionSettings parseConnectionString(const std::string& text);

}  // namespace archive
