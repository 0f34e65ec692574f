/*
 * Finds the program folder and the archive path, and builds the connection text. executableFolder
 * (or its test override) decides installedForEveryUser. That choice makes programFolder either the
 * user's data folder or the program file's folder, and archivePath and prepareUserFolder build on
 * it. prepareUserFolder copies the demo archive through copyAll into an unnamed or temporary file,
 * then links it under the archive name. The name therefore appears only once the copy is complete.
 */
#include "archive_location.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace archive {

namespace {

// Appends "/" unless present, so "" becomes "/" and "/a/" stays "/a/".
std::string withSeparator(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

// The first absolute candidate wins: $XDG_DATA_HOME, then $HOME, then the password entry's home. A
// relative value such as XDG_DATA_HOME=x is skipped. With no candidate, the current directory is
// used.
std::string userDataFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return withSeparator(std::string(data)) + "ostrel/";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return withSeparator(std::string(home)) + ".local/share/ostrel/";
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return withSeparator(std::string(pw->pw_dir)) + ".local/share/ostrel/";
  return "./";
}

std::string causeText(int error) { return std::strerror(error); }

// Copies what `in` holds to `out` and syncs it; "" or the cause of failure.
std::string copyAll(int in, int out) {
  char buffer[1 << 16];
  // Loops until read returns 0 at end of file; a read interrupted by a signal is retried.
  for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      return causeText(errno);
    }
    // Writes may be partial, so this resumes at done until all n bytes are out. A zero-byte write
    // counts as failure rather than looping forever.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return causeText(errno);
      if (w == 0) return "nothing more could be written";
      done += w;
    }
  }
  // The data reaches the disk before the caller links the file under its final name.
  if (::fsync(out) != 0) return causeText(errno);
  return "";
}

}  // namespace

namespace {
std::string& executableFolderOverride() {
  static std::string folder;
  return folder;
}
}  // namespace

void overrideExecutableFolder(const std::string& folder) {
  // An empty folder clears the override; any other folder gets a trailing "/".
  executableFolderOverride() = folder.empty() ? folder : withSeparator(folder);
}

std::string executableFolder() {
  if (!executableFolderOverride().empty()) return executableFolderOverride();
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without a readable /proc link, the program folder falls back to the current directory.
  if (ec) return "./";
  // Resolves symbolic links so a program started through a link finds its real folder; if this
  // fails, the unresolved target's folder is used.
  std::filesystem::path real = std::filesystem::weakly_canonical(exe, ec);
  return withSeparator((ec ? exe : real).parent_path().string());
}

bool installedForEveryUser() {
  std::error_code ec;
  return std::filesystem::is_regular_file(executableFolder() + "installed", ec);
}

std::string programFolder() { return installedForEveryUser() ? userDataFolder() : executableFolder(); }

std::string prepareUserFolder() {
  if (!installedForEveryUser()) return "";
  const std::string folder = programFolder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "The folder for your forum archive, " + folder + ", cannot be made: " + ec.message();
  const std::string archive = folder + "ostrel.mdb";
  struct stat st {};
  // lstat also succeeds for a dangling link, so anything already at the name is left alone.
  if (::lstat(archive.c_str(), &st) == 0) return "";  // the user's archive: never replaced
  const std::string demo = executableFolder() + "../../share/ostrel/ostrel.mdb";
  const int in = ::open(demo.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return "The demo archive " + demo + " cannot be read: " + causeText(errno);
  // Written whole under no name (or a temporary one where the file system
  // has none such) and linked in: never a partial archive, never over one
  // that appeared meanwhile.
  std::string temporary;
  // Makes an unnamed file in the folder. File systems without that support report one of the
  // errors below, and a named hidden temporary file is used instead.
  int out = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (out < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    temporary = folder + ".ostrel.mdb.XXXXXX";
    out = ::mkostemp(temporary.data(), O_CLOEXEC);
    // Clearing the name means no unlink is tried for a file that was never made.
    if (out < 0) temporary.clear();
  }
  std::string failure = out < 0 ? causeText(errno) : copyAll(in, out);
  if (failure.empty()) {
    // An unnamed file is reached through its /proc descriptor link. AT_SYMLINK_FOLLOW makes linkat
    // link the file itself, not that link.
    const std::string from = temporary.empty() ? "/proc/self/fd/" + std::to_string(out) : temporary;
    // linkat never replaces an existing name. EEXIST means an archive appeared meanwhile, and it
    // counts as success.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, archive.c_str(), AT_SYMLINK_FOLLOW) != 0 && errno != EEXIST)
      failure = causeText(errno);
  }
  if (out >= 0) ::close(out);
  // The temporary name goes either way; after a successful link, the archive name keeps the data.
  if (!temporary.empty()) ::unlink(temporary.c_str());
  ::close(in);
  if (!failure.empty()) return "The demo archive cannot be copied to " + archive + ": " + failure;
  return "";
}

std::string archivePath() { return programFolder() + "ostrel.mdb"; }

namespace {

// The path as the connection text carries it: as it is, unless it would
// read back as another path (a ";", a leading quote or blank, a trailing
// blank, the stored design's ".\" form); then in double quotes, a quote
// inside doubled, as connection texts quote values.
std::string dataSourceValue(const std::string& path) {
  // For example, "a;b" becomes "\"a;b\"", a path starting with a quote such as `"x` becomes
  // `"""x"`, and an empty path becomes `""`.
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
    // The gap goes only between settings, so the text ends with the last value and has no trailing
    // ";".
    if (i) text += gap;
    text += std::string(settings[i].first) + "=" + settings[i].second;
  }
  return text;
}

}  // namespace archive
