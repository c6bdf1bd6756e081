/*
 * Tests of how TSysOption and TOption read and write Option.ini. They cover the defaults when the
 * file is missing, how values are parsed as the file spells them, and the range rules for the
 * intake keys. They check that Save hashes a plain password while keeping comments, other sections
 * and GBK bytes, and that a failed Save leaves the old file whole. The last test checks that
 * AgentNum reads whole while another thread sets it. Each test works in its own TTempDir, so no
 * file is shared between tests.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "CodePage.h"
#include "Option.h"
#include "SysOption.h"
#include "TestSupport.h"

using velmor_test::ReadFile;
using velmor_test::TTempDir;
using velmor_test::WriteFile;

// Load on an absent file must leave it absent; only Save creates it.
TEST(SysOption, MissingFileGivesDefaultsAndCreatesNothing) {
  TTempDir dir;
  TSysOption s(dir.File("Option.ini"));
  s.Load();
  EXPECT_EQ(s.DoorlockPortNo, 8886);
  EXPECT_EQ(s.PolicePortNo, 8885);
  EXPECT_EQ(s.MemberPortNo, 8883);
  EXPECT_EQ(s.ScanPortNo, 8881);
  EXPECT_EQ(s.DelayMinutes, 0);
  EXPECT_EQ(s.DelayMinutes2, 0);
  EXPECT_FALSE(s.UseNativeDoorlockDb);
  EXPECT_FALSE(s.SaveDoorlockRecord);
  EXPECT_EQ(s.AllowedClients, "127.0.0.1");
  EXPECT_EQ(s.Workers, 16);
  EXPECT_EQ(s.RequestTimeout, 30);
  EXPECT_EQ(s.MaxConnections, 1024);
  EXPECT_TRUE(s.CheckPassword(DefaultAdminPassword()));
  EXPECT_FALSE(velmor_test::FileExists(dir.File("Option.ini")));
}

TEST(SysOption, ReadsValuesAsTheFileSpellsThem) {
  TTempDir dir;
  WriteFile(dir.File("Option.ini"),
            "; front desk 3\r\n"
            "[sysoption]\r\n"
            "doorlockportno = 0x1F\r\n"
            "PolicePortNo=$10\r\n"
            "MemberPortNo=99999999999\r\n"
            "ScanPortNo=\r\n"
            "Password=\" secret \"\r\n"
            "AllowedClients=192.168.1.0/24, 127.0.0.1\r\n"
            "[DoorlockOption]\r\n"
            "DelayMinutes=abc\r\n"
            "DelayMinutes2=-30\r\n"
            "UseNativeDoorlockDb=2\r\n"
            "SaveDoorlockRecord=yes\r\n");
  TSysOption s(dir.File("Option.ini"));
  s.Load();
  // "0x1F" gives 31 and "$10" gives 16, so both hex prefixes are read, and the lower-case section
  // and key names still match.
  EXPECT_EQ(s.DoorlockPortNo, 31);
  EXPECT_EQ(s.PolicePortNo, 16);
  EXPECT_EQ(s.MemberPortNo, 8883);  // does not fit 32 bits
  EXPECT_EQ(s.ScanPortNo, 8881);    // empty
  // The quotes are taken off and the inner spaces kept, so only the spaced text passes
  // CheckPassword.
  EXPECT_EQ(s.Password, " secret ");
  EXPECT_EQ(s.AllowedClients, "192.168.1.0/24, 127.0.0.1");
  EXPECT_EQ(s.DelayMinutes, 0);
  EXPECT_EQ(s.DelayMinutes2, -30);
  // Any nonzero integer, here 2, counts as true; "abc" and "yes" are no integers and take the
  // default.
  EXPECT_TRUE(s.UseNativeDoorlockDb);
  EXPECT_FALSE(s.SaveDoorlockRecord);  // no integer: the default
  EXPECT_TRUE(s.CheckPassword(" secret "));
  EXPECT_FALSE(s.CheckPassword("secret"));
}

TEST(SysOption, SaveHashesThePasswordAndKeepsEverythingElse) {
  TTempDir dir;
  const std::string path = dir.File("Option.ini");
  WriteFile(path,
            "; installed by the front-desk team\r\n"
            "[SysOption]\r\n"
            "Password=plain-old\r\n"
            "PolicePortNo=7000\r\n"
            "ScanPortNo=0x10\r\n"
            "Extra=\xD6\xD0\xCE\xC4\r\n"  // GBK "中文"
            "[DoorlockOption]\r\n"
            "PortName=/dev/ttyUSB0\r\n"
            "AgentNum=12345678\r\n"
            "DelayMinutes2=-5\r\n"
            "[Other]\r\n"
            "Key=value\r\n");
  TSysOption s(path);
  s.Load();
  EXPECT_TRUE(s.CheckPassword("plain-old"));
  // A UTF-8 password set after Load; Save is expected to store it as an argon2id hash, not as
  // text.
  s.Password = "新密码";
  s.Save();

  const std::string file = ReadFile(path);
  EXPECT_EQ(file.find("plain-old"), std::string::npos);
  EXPECT_NE(file.find("Password=$argon2id$"), std::string::npos);
  // Keys missing from the file are written with their defaults, "0x10" comes back as decimal 16,
  // and unknown keys, the comment and the GBK bytes survive byte for byte.
  for (const char* line : {"PolicePortNo=7000\r\n", "DoorlockPortNo=8886\r\n", "ScanPortNo=16\r\n",
                           "MemberPortNo=8883\r\n", "DelayMinutes=0\r\n", "DelayMinutes2=-5\r\n",
                           "UseNativeDoorlockDb=0\r\n", "SaveDoorlockRecord=0\r\n",
                           "PortName=/dev/ttyUSB0\r\n", "AgentNum=12345678\r\n", "Key=value\r\n",
                           "Extra=\xD6\xD0\xCE\xC4\r\n", "; installed by the front-desk team"})
    EXPECT_NE(file.find(line), std::string::npos) << line;
  // The intake keys are absent from the source file and must stay absent after Save.
  for (const char* key : {"AllowedClients", "Workers", "RequestTimeout", "MaxConnections"})
    EXPECT_EQ(file.find(key), std::string::npos) << key << " written by Save";

  TSysOption again(path);
  again.Load();
  EXPECT_TRUE(IsHashedPassword(again.Password));
  EXPECT_TRUE(again.CheckPassword("新密码"));
  // A prefix of the password must not match the hash.
  EXPECT_FALSE(again.CheckPassword("新密"));
  EXPECT_FALSE(again.CheckPassword("plain-old"));
  EXPECT_EQ(again.PolicePortNo, 7000);

  // A hashed value is written back unchanged.
  const std::string hash = again.Password;
  // Saving a value that is already a hash must not hash it again.
  again.Save();
  TSysOption third(path);
  third.Load();
  EXPECT_EQ(third.Password, hash);
}

TEST(SysOption, IntakeKeysOutsideTheirRangeTakeTheDefault) {
  struct Case {
    const char* text;
    std::int32_t workers, requestTimeout, maxConnections;
  };
  // The cases show the rules: Workers must be from 1 to 1024, MaxConnections at least 1 (1025 is
  // kept), and RequestTimeout at least 0. Otherwise the default of 16, 1024 or 30 applies.
  const Case cases[] = {
      {"4", 4, 4, 4},
      {"1", 1, 1, 1},
      {"0", 16, 0, 1024},  // no time limit; but never no worker or no connection
      {"-1", 16, 30, 1024},
      {"1024", 1024, 1024, 1024},
      {"1025", 16, 1025, 1025},
      {"0x20", 32, 32, 32},
      {"many", 16, 30, 1024},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    // Each case writes the same text to all three keys, so one row shows how each key treats it.
    WriteFile(dir.File("Option.ini"), std::string("[SysOption]\r\nWorkers=") + c.text + "\r\nRequestTimeout=" + c.text +
                                          "\r\nMaxConnections=" + c.text + "\r\n");
    TSysOption s(dir.File("Option.ini"));
    s.Load();
    EXPECT_EQ(s.Workers, c.workers) << c.text;
    EXPECT_EQ(s.RequestTimeout, c.requestTimeout) << c.text;
    EXPECT_EQ(s.MaxConnections, c.maxConnections) << c.text;
  }
}

TEST(SysOption, SaveCreatesTheFileInGbk) {
  TTempDir dir;
  TOption option(dir.File("Option.ini"));
  option.SetPortName("端口一");
  option.Save();
  // The bytes on disk are GBK, and Load turns them back into UTF-8.
  EXPECT_NE(ReadFile(dir.File("Option.ini")).find(Utf8ToGbk("PortName=端口一")), std::string::npos);
  TOption back(dir.File("Option.ini"));
  back.Load();
  EXPECT_EQ(back.PortName(), "端口一");
  EXPECT_EQ(back.AgentNum(), "");
}

// A folder the process may not write to: Save fails with the file's path and the old file stays.
TEST(SysOption, SaveIntoAReadOnlyFolderFailsAndKeepsTheOldFile) {
  TTempDir dir;
  const std::string path = dir.File("Option.ini");
  const std::string before = "[SysOption]\r\nPassword=abc\r\nDoorlockPortNo=9000\r\n";
  WriteFile(path, before);
  ::chmod(dir.Path().c_str(), 0555);
  // Root ignores permission bits, so the attempt runs without root.
  EXPECT_TRUE(velmor_test::RunWithoutRoot([&] {
    TSysOption s(path);
    s.Load();
    s.Password = "next";
    try {
      s.Save();
      return false;
    } catch (const std::runtime_error& e) {
      return std::string(e.what()) == "Unable to write to " + path;
    }
  }));
  EXPECT_EQ(ReadFile(path), before);
}

// A disk that fills up half-way through the new file: the old file is left whole.
TEST(SysOption, SaveThatRunsOutOfSpaceLeavesTheOldFileWhole) {
  TTempDir dir;
  const std::string path = dir.File("Option.ini");
  std::string before = "[SysOption]\r\nPassword=abc\r\n[Notes]\r\n";
  // Fifty lines make the file far larger than the 64-byte limit set below, so the new file is cut
  // off part-way.
  for (int i = 0; i < 50; ++i) before += "Line" + std::to_string(i) + "=keep this\r\n";
  WriteFile(path, before);

  TSysOption s(path);
  s.Load();
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; ignoring it turns
  // the overrun into a failed write.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 64;
  ::setrlimit(RLIMIT_FSIZE, &small);
  std::string error;
  try {
    s.Save();
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(error, "Unable to write to " + path);
  EXPECT_EQ(ReadFile(path), before);
  // The folder must hold only Option.ini afterwards.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "a temporary file was left";
}

TEST(Option, DefaultsAndReadsWholeWhileTheMainThreadChangesThem) {
  TTempDir dir;
  TOption option(dir.File("Option.ini"));
  option.Load();
  EXPECT_EQ(option.PortName(), "COM1");
  EXPECT_EQ(option.AgentNum(), "");

  // The lengths differ widely, so a read that mixed two writes would equal neither value.
  const std::string a(300, 'a');
  const std::string b(5, 'b');
  option.SetAgentNum(a);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      const auto v = option.AgentNum();
      if (v != a && v != b) ++torn;
    }
  });
  // The main thread alternates 20000 sets while the reader checks every value it gets.
  for (int i = 0; i < 20000; ++i) option.SetAgentNum(i % 2 ? a : b);
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}
