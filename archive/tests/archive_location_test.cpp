// The archive beside the program file, whatever the current directory and
// whatever the folder's name; the connection text byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include "archive/archive_location.h"
#include "archive/connection_string.h"
#include "jet/tests/test_support.h"

namespace archive {
namespace {

namespace fs = std::filesystem;

TEST(ConnectionText, IsTheEighteenSettingsByteForByte) {
  const std::string g = ";        ";
  std::string expected = "Provider=Microsoft.Jet.OLEDB.4.0" + g + "User ID=Admin" + g +
                         "Data Source=/opt/程序 folder/ostrel.mdb" + g + "Mode=Share Deny None" + g +
                         "Extended Properties=" + g + "Jet OLEDB:System database=\"\"" + g +
                         "Jet OLEDB:Registry Path=" + g + "Jet OLEDB:Database Password=\"\"" + g +
                         "Jet OLEDB:Engine Type=5" + g + "Jet OLEDB:Database Locking Mode=1" + g +
                         "Jet OLEDB:Global Partial Bulk Ops=2" + g + "Jet OLEDB:Global Bulk Transactions=1" + g +
                         "Jet OLEDB:New Database Password=\"\"" + g + "Jet OLEDB:Create System Database=False" + g +
                         "Jet OLEDB:Encrypt Database=False" + g + "Jet OLEDB:Don't Copy Locale on Compact=False" + g +
                         "Jet OLEDB:Compact Without Replica Repair=False" + g + "Jet OLEDB:SFP=False";
  std::string text = connectionText("/opt/程序 folder/ostrel.mdb");
  EXPECT_EQ(text, expected);
  EXPECT_EQ(text.substr(0, 47), "Provider=Microsoft.Jet.OLEDB.4.0;        User I");
  ConnectionSettings s = parseConnectionString(text);
  EXPECT_EQ(s.dataSource, "/opt/程序 folder/ostrel.mdb");
  EXPECT_EQ(s.mode, "Share Deny None");
}

TEST(ConnectionText, TheStoredDesignsRelativeWindowsPathReads) {
  ConnectionSettings s =
      parseConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=.\\ostrel.mdb;Persist Security Info=False");
  EXPECT_EQ(s.dataSource, "./ostrel.mdb");
}

// Any folder name Linux allows comes back whole from the connection text.
TEST(ConnectionText, ThePathComesBackWholeWhateverItsFoldersHold) {
  for (const char* path : {"/x;y/ostrel.mdb", "/a;b=c;/ostrel.mdb", "/ends;/ostrel.mdb", "/q\"uote\"/ostrel.mdb",
                           "/back\\slash/ostrel.mdb", "/ lead and trail /ostrel.mdb", "/semi; Mode/ostrel.mdb",
                           "/\"x\";/ostrel.mdb", "x;Mode=Read", "x;        Mode=Read;        User ID=y", "\"q.mdb\"",
                           "\"", ".\\d/ostrel.mdb", " lead", "trail ", "/plain/ostrel.mdb"}) {
    ConnectionSettings s = parseConnectionString(connectionText(path));
    EXPECT_EQ(s.dataSource, path) << connectionText(path);
    EXPECT_EQ(s.mode, "Share Deny None") << path;
  }
}

std::string runProbe(const fs::path& probe, const fs::path& cwd) {
  return jet::test::runCommand("cd " + jet::test::shellQuote(cwd.string()) + " && " +
                               jet::test::shellQuote(probe.string()));
}

TEST(ArchiveLocation, IsBesideTheProgramWhateverTheCurrentDirectory) {
  jet::test::ScratchDir dir;
  for (const char* name : {"plain", "with spaces", "中文 目录", "back\\slash", ".\\dot", "semi;colon"}) {
    SCOPED_TRACE(name);
    fs::path folder = dir.path() / name;
    fs::create_directories(folder / "elsewhere");
    fs::copy_file(ARCHIVE_PROBE, folder / "probe");
    fs::copy_file(jet::test::smallArchive(), folder / "ostrel.mdb");
    // Started through a symbolic link from another folder: the link is resolved.
    fs::create_symlink(folder / "probe", dir.path() / (std::string(name) + "-link"));
    for (const fs::path& program : {folder / "probe", dir.path() / (std::string(name) + "-link")}) {
      std::string out = runProbe(program, folder / "elsewhere");
      EXPECT_EQ(out, (fs::canonical(folder) / "ostrel.mdb").string() + "\n4\n");
    }
  }
}

}  // namespace
}  // namespace archive

namespace archive {
namespace {

// An install for every user: the program in PREFIX/lib/ostrel/ with the
// "installed" mark, the demo in PREFIX/share/ostrel/. Each user's archive is
// made from the demo in their own data folder, wherever the program starts
// from, and is never replaced.
TEST(ArchiveLocation, AnInstallForEveryUserKeepsEachUsersArchiveInTheirDataFolder) {
  jet::test::ScratchDir dir;
  fs::path program = dir.path() / "usr/lib/ostrel";
  fs::create_directories(program);
  fs::create_directories(dir.path() / "usr/share/ostrel");
  fs::create_directories(dir.path() / "elsewhere");
  fs::copy_file(ARCHIVE_PROBE, program / "probe");
  jet::test::writeFile(program / "installed", {});
  fs::copy_file(jet::test::smallArchive(), dir.path() / "usr/share/ostrel/ostrel.mdb");
  auto run = [&](const fs::path& data) {
    return jet::test::runCommand("cd " + jet::test::shellQuote((dir.path() / "elsewhere").string()) +
                                 " && XDG_DATA_HOME=" + jet::test::shellQuote(data.string()) + " " +
                                 jet::test::shellQuote((program / "probe").string()) + "; true");
  };
  fs::path data = dir.path() / "home/.local/share";
  fs::path archive = data / "ostrel/ostrel.mdb";
  EXPECT_EQ(run(data), archive.string() + "\n4\n");
  EXPECT_EQ(jet::test::readFile(archive), jet::test::readFile(jet::test::smallArchive()));
  // The user's own archive stays as it is.
  std::vector<uint8_t> theirs = jet::test::readFile(jet::test::sharedDir() / "fixtures/packages/src/update.mdb");
  jet::test::writeFile(archive, theirs);
  EXPECT_EQ(run(data).rfind(archive.string() + "\n", 0), 0u);
  EXPECT_EQ(jet::test::readFile(archive), theirs);
  // A data folder that cannot be made is named in the message.
  jet::test::writeFile(dir.path() / "a-file", {});
  std::string out = run(dir.path() / "a-file");
  EXPECT_NE(out.find("error: The folder for your forum archive, " + (dir.path() / "a-file/ostrel/").string()),
            std::string::npos) << out;
}

}  // namespace
}  // namespace archive
