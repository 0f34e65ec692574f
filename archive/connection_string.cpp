#include "connection_string.h"

#include <cctype>

#include "jet/text_codec.h"

namespace archive {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && isBlank(s[a])) ++a;
  while (b > a && isBlank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

bool startsWithIgnoringCase(const std::string& text, size_t at, const std::string& word) {
  return text.size() - at >= word.size() && jet::equalsIgnoreCase(text.substr(at, word.size()), word);
}

// The settings the connection text may carry. A ";" ends a value only where
// one of them follows it, so a path may hold ";" (Linux allows it).
bool settingStartsAt(const std::string& text, size_t at) {
  while (at < text.size() && isBlank(text[at])) ++at;
  if (at == text.size()) return true;  // a closing ";"
  static const char* const kNames[] = {"Provider",   "User ID",   "Password",           "Data Source",
                                       "Mode",       "Location",  "Extended Properties", "Persist Security Info",
                                       "Prompt",     "Jet OLEDB:"};
  for (const char* name : kNames) {
    std::string n(name);
    if (!startsWithIgnoringCase(text, at, n)) continue;
    size_t after = at + n.size();
    if (n.back() == ':') {  // "Jet OLEDB:<any name>="
      while (after < text.size() && text[after] != '=' && text[after] != ';' && text[after] != '/') ++after;
    }
    while (after < text.size() && isBlank(text[after])) ++after;
    if (after < text.size() && text[after] == '=') return true;
  }
  return false;
}

// The end of the value that starts at `from`: the next ";" that a setting follows.
size_t valueEnd(const std::string& text, size_t from) {
  for (size_t semi = text.find(';', from); semi != std::string::npos; semi = text.find(';', semi + 1))
    if (settingStartsAt(text, semi + 1)) return semi;
  return text.size();
}

}  // namespace

ConnectionSettings parseConnectionString(const std::string& text) {
  ConnectionSettings out;
  size_t i = 0;
  while (i < text.size()) {
    size_t eq = text.find('=', i);
    if (eq == std::string::npos) break;
    std::string name = trim(text.substr(i, eq - i));
    size_t j = eq + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    std::string value;
    bool quoted = false;
    if (j < text.size() && text[j] == '"') {
      // In double quotes, a quote inside doubled; the value ends at the
      // quote that is not doubled.
      size_t k = j + 1;
      for (; k < text.size(); ++k) {
        if (text[k] != '"') {
          value.push_back(text[k]);
        } else if (k + 1 < text.size() && text[k + 1] == '"') {
          value.push_back('"');
          ++k;
        } else {
          break;
        }
      }
      quoted = true;
      size_t semi = text.find(';', k);
      i = semi == std::string::npos ? text.size() : semi + 1;
    } else {
      size_t end = valueEnd(text, j);
      value = text.substr(j, end - j);
      i = end == text.size() ? end : end + 1;
    }
    if (jet::equalsIgnoreCase(name, "Data Source")) {
      // The stored design names ".\ostrel.mdb", a Windows path; any other
      // path is taken as it is (a Linux name may hold "\" or spaces).
      if (!quoted && value.rfind(".\\", 0) == 0)
        for (char& c : value)
          if (c == '\\') c = '/';
      out.dataSource = value;
    } else if (jet::equalsIgnoreCase(name, "Mode")) {
      out.mode = trim(value);
    }
  }
  return out;
}

}  // namespace archive
