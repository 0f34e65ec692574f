#include "archive_location.h"

#include <filesystem>

namespace archive {

std::string programFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "./";
  std::filesystem::path real = std::filesystem::weakly_canonical(exe, ec);
  std::string folder = (ec ? exe : real).parent_path().string();
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

std::string archivePath() { return programFolder() + "ostrel.mdb"; }

namespace {

// The path as the connection text carries it: as it is, unless it would
// read back as another path (a ";", a leading quote or blank, a trailing
// blank, the stored design's ".\" form); then in double quotes, a quote
// inside doubled, as connection texts quote values.
std::string dataSourceValue(const std::string& path) {
  const bool plain = !path.empty() && path.find(';') == std::string::npos && path.front() != '"' &&
                     path.front() != ' ' && path.front() != '\t' && path.back() != ' ' && path.back() != '\t' &&
                     path.rfind(".\\", 0) != 0;
  if (plain) return path;
  std::string out = "\"";
  for (char c : path) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

std::string connectionText(const std::string& path) {
  const std::string gap = ";        ";  // ";" and eight spaces
  const std::pair<const char*, std::string> settings[] = {
      {"Provider", "Microsoft.Jet.OLEDB.4.0"},
      {"User ID", "Admin"},
      {"Data Source", dataSourceValue(path)},
      {"Mode", "Share Deny None"},
      {"Extended Properties", ""},
      {"Jet OLEDB:System database", "\"\""},
      {"Jet OLEDB:Registry Path", ""},
      {"Jet OLEDB:Database Password", "\"\""},
      {"Jet OLEDB:Engine Type", "5"},
      {"Jet OLEDB:Database Locking Mode", "1"},
      {"Jet OLEDB:Global Partial Bulk Ops", "2"},
      {"Jet OLEDB:Global Bulk Transactions", "1"},
      {"Jet OLEDB:New Database Password", "\"\""},
      {"Jet OLEDB:Create System Database", "False"},
      {"Jet OLEDB:Encrypt Database", "False"},
      {"Jet OLEDB:Don't Copy Locale on Compact", "False"},
      {"Jet OLEDB:Compact Without Replica Repair", "False"},
      {"Jet OLEDB:SFP", "False"},
  };
  std::string text;
  for (size_t i = 0; i < std::size(settings); ++i) {
    if (i) text += gap;
    text += std::string(settings[i].first) + "=" + settings[i].second;
  }
  return text;
}

}  // namespace archive
