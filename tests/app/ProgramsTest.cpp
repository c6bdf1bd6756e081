// The installed programs as an installer runs them: each says its name and version without
// opening anything, begins its lines on standard error with its own name, and stops its start
// when Option.ini is there but cannot be read; a password set by root leaves Option.ini to the
// service's user.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "SysOption.h"
#include "TestSupport.h"
#include "VelmorVersion.h"

namespace {

using velmor_test::ReadFile;
using velmor_test::TChild;
using velmor_test::TTempDir;
using velmor_test::WriteFile;

struct TProgram {
  std::string Name;
  const char* Binary;
};

std::vector<TProgram> InstalledPrograms() {
  std::vector<TProgram> programs{{"velmor", VELMOR_BINARY}, {"velmord", VELMORD_BINARY}, {"q518sim", Q518SIM_BINARY}};
#ifdef TAMSIT_BINARY
  programs.push_back({"tamsit", TAMSIT_BINARY});
#endif
  return programs;
}

std::size_t FilesIn(const std::string& AFolder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(AFolder), {}));
}

// No display for the window programs: one that started Qt would fail here.
const std::vector<std::string> NoDisplay{"QT_QPA_PLATFORM=xcb", "DISPLAY=", "WAYLAND_DISPLAY="};

TEST(Programs, SayTheirNameAndVersionAndOpenNothing) {
  for (const auto& program : InstalledPrograms()) {
    SCOPED_TRACE(program.Name);
    TTempDir dir;
    // The host's programs are given a data folder, the simulator a link to make: none may appear.
    std::vector<std::string> args{"--version"};
    if (program.Name.rfind("velmor", 0) == 0) args.insert(args.end(), {"--data-dir", dir.Path()});
    if (program.Name == "q518sim") args.insert(args.end(), {"--link", dir.File("encoder")});
    TChild child(program.Binary, args, NoDisplay);
    EXPECT_EQ(child.ReadAllOut(), program.Name + " " + VELMOR_VERSION + "\n");
    EXPECT_EQ(child.ReadAllErr(), "");
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(FilesIn(dir.Path()), 0u);

    TChild help(program.Binary, {"--help"}, NoDisplay);
    EXPECT_NE(help.ReadAllOut().find("--version"), std::string::npos);
    EXPECT_EQ(help.Wait(), 0);
  }
}

// The journal shows whose line it is: velmord's lines begin with "velmord:", the console
// program's with "velmor:".
TEST(Programs, BeginTheirLinesOnStandardErrorWithTheirOwnName) {
  TTempDir dir;
  const std::string missing = dir.File("missing");
  for (const auto& [name, binary] : {std::pair{"velmor", VELMOR_BINARY}, std::pair{"velmord", VELMORD_BINARY}}) {
    TChild child(binary, {"--headless", "--data-dir", missing});
    EXPECT_EQ(child.ReadAllErr(), std::string(name) + ": the data folder " + missing + " does not exist\n");
    EXPECT_EQ(child.Wait(), 1);
  }
}

// An Option.ini that is there but cannot be read stops every start with one line naming it and
// why, before the log or anything else is made; the service then fails where systemctl shows it.
TEST(Programs, AnOptionIniThatCannotBeReadStopsTheStart) {
  TTempDir dir;
  const std::string path = dir.File("Option.ini");
  const auto unreadable = [&](const std::string& AReason) {
    return "设置文件 " + path + " 存在但无法读取（" + AReason + "），程序不按默认设置启动\n";
  };
  // A folder in its place: unreadable for root as well.
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  const std::vector<std::string> folder{"--data-dir", dir.Path()};
  struct Case {
    const char* name;
    const char* binary;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"velmord", VELMORD_BINARY, folder},
      {"velmor", VELMOR_BINARY, {"--headless", "--data-dir", dir.Path()}},
      {"velmord", VELMORD_BINARY, {"--set-password", "--data-dir", dir.Path()}},
      {"velmor", VELMOR_BINARY, {"--probe-encoder", "--data-dir", dir.Path()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    TChild child(c.binary, c.args);  // --set-password stops before it reads a password
    EXPECT_EQ(child.ReadAllErr(), std::string(c.name) + ": " + unreadable("Is a directory"));
    EXPECT_EQ(child.Wait(), 1);
    EXPECT_EQ(FilesIn(dir.Path()), 1u) << "no log or store is made";
  }

  // No permission to read it: root reads any file, so the service runs as "nobody" then
  // (setpriv, as systemd's User= would).
  ASSERT_EQ(::rmdir(path.c_str()), 0);
  WriteFile(path, "[SysOption]\r\nDoorlockPortNo=9000\r\n");
  ::chmod(path.c_str(), 0);
  ::chmod(dir.Path().c_str(), 0777);
  std::vector<std::string> args = folder;
  const char* binary = VELMORD_BINARY;
  if (::geteuid() == 0) {
    ASSERT_TRUE(velmor_test::FileExists("/usr/bin/setpriv")) << "util-linux's setpriv drops root for this test";
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", VELMORD_BINARY});
    binary = "/usr/bin/setpriv";
  }
  TChild child(binary, args);
  EXPECT_EQ(child.ReadAllErr(), "velmord: " + unreadable("Permission denied"));
  EXPECT_EQ(child.Wait(), 1);
  EXPECT_EQ(FilesIn(dir.Path()), 1u);
}

// --set-password replaces Option.ini: the new file has the old one's mode, whoever runs it.
TEST(Programs, SetPasswordKeepsTheModeOfOptionIni) {
  TTempDir dir;
  const std::string path = dir.File("Option.ini");
  WriteFile(path, "[SysOption]\r\nDoorlockPortNo=9000\r\n");
  ::chmod(path.c_str(), 0604);
  TChild child(VELMORD_BINARY, {"--set-password", "--data-dir", dir.Path()});
  child.WriteInput("secret\n");
  EXPECT_EQ(child.Wait(), 0);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  EXPECT_NE(ReadFile(path).find("Password=$argon2id$"), std::string::npos);
}

// The slip the README warns of: --set-password run as root on the service's file. The file keeps
// its owner, group and mode, and the service's user reads the new password from it.
TEST(Programs, SetPasswordAsRootKeepsTheOwnerOfOptionIni) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the test runs --set-password as root on another user's file";
  TTempDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  const std::string path = dir.File("Option.ini");
  WriteFile(path, "[SysOption]\r\nDoorlockPortNo=9000\r\n");
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ::chmod(path.c_str(), 0640);
  TChild child(VELMORD_BINARY, {"--set-password", "--data-dir", dir.Path()});
  child.WriteInput("secret\n");
  EXPECT_EQ(child.Wait(), 0);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, 65534u);
  EXPECT_EQ(after.st_gid, 65534u);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_TRUE(velmor_test::RunWithoutRoot([&] {
    TSysOption settings(path);
    settings.Load();
    return settings.DoorlockPortNo == 9000 && settings.CheckPassword("secret");
  }));
}

}  // namespace
