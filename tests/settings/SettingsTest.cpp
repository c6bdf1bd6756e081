#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <atomic>
#include <csignal>
#include <functional>
#include <iostream>
#include <string_view>
#include <thread>
#include <vector>

#include "CodePage.h"
#include "IniFile.h"
#include "Option.h"
#include "SysOption.h"
#include "TestSupport.h"

using velmor_test::ReadFile;
using velmor_test::TTempDir;
using velmor_test::WriteFile;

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
  EXPECT_EQ(s.LogKeepDays, 0);
  EXPECT_EQ(s.LogMaxMB, 512);
  EXPECT_TRUE(s.Warnings().empty());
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
            "Password=\" \tsecret \"\r\n"
            "AllowedClients=192.168.1.0/24, 127.0.0.1\r\n"
            "[DoorlockOption]\r\n"
            "DelayMinutes=abc\r\n"
            "DelayMinutes2=-30\r\n"
            "UseNativeDoorlockDb=2\r\n"
            "SaveDoorlockRecord=yes\r\n");
  TSysOption s(dir.File("Option.ini"));
  s.Load();
  EXPECT_EQ(s.DoorlockPortNo, 31);
  EXPECT_EQ(s.PolicePortNo, 16);
  EXPECT_EQ(s.MemberPortNo, 8883);          // does not fit 32 bits
  EXPECT_EQ(s.ScanPortNo, 8881);            // empty
  EXPECT_EQ(s.StoredPassword(), "secret");  // quotes, then the blanks inside them, removed
  EXPECT_EQ(s.AllowedClients, "192.168.1.0/24, 127.0.0.1");
  EXPECT_EQ(s.DelayMinutes, 0);
  EXPECT_EQ(s.DelayMinutes2, -30);
  EXPECT_TRUE(s.UseNativeDoorlockDb);
  EXPECT_FALSE(s.SaveDoorlockRecord);  // no integer: the default
  EXPECT_FALSE(s.PasswordIsHashed());
  EXPECT_TRUE(s.CheckPassword("secret"));
}

// Everything a hand-kept file holds: only the password's value changes, byte for byte.
TEST(SysOption, SaveChangesOnlyThePasswordValue) {
  TTempDir dir;
  const std::string path = dir.File("Option.ini");
  const std::string head =
      "; installed by the front-desk team\r\n"
      "\r\n"
      "[sysoption]\r\n"
      "PolicePortNo=7000\r\n"
      "  password =  ";
  const std::string tail =
      "\r\n"
      "Password=second\r\n"  // the second of two: not read, not written
      "a note without an equals sign\r\n"
      "Extra=\xD6\xD0\xCE\xC4\r\n"               // GBK "中文"
      "# \xE4\xB8\xAD\xE6\x96\x87 in UTF-8\r\n"  // not GBK
      "\r\n"
      "[Other]\r\n"
      "Key=value\r\n"
      "[SysOption]\r\n"  // the section again
      "ScanPortNo=0x10\r\n"
      "DoorlockPortNo=\xFF\xFE\r\n"
      "; the end, without a line break";
  WriteFile(path, head + "plain-old  " + tail);
  TSysOption s(path);
  s.Load();
  EXPECT_EQ(s.ScanPortNo, 16);
  EXPECT_TRUE(s.CheckPassword("plain-old"));
  s.SetPassword("新密码");
  s.Save();
  ASSERT_TRUE(s.PasswordIsHashed());
  EXPECT_EQ(ReadFile(path), head + s.StoredPassword() + tail);

  TSysOption again(path);
  again.Load();
  EXPECT_TRUE(again.PasswordIsHashed());
  EXPECT_TRUE(again.CheckPassword("新密码"));
  EXPECT_FALSE(again.CheckPassword("新密"));
  EXPECT_FALSE(again.CheckPassword("plain-old"));
  EXPECT_FALSE(again.CheckPassword("second"));
  EXPECT_EQ(again.PolicePortNo, 7000);

  // A hashed value is written back as it is: the file does not change.
  const std::string before = ReadFile(path);
  again.Save();
  EXPECT_EQ(ReadFile(path), before);
}

// The file is read afresh when saving: what someone changed on disk meanwhile stays.
TEST(SysOption, KeysEditedOnDiskWhileRunningSurviveASave) {
  TTempDir dir;
  const std::string path = dir.File("Option.ini");
  WriteFile(path, "[SysOption]\r\nPassword=old\r\nPolicePortNo=7000\r\n[DoorlockOption]\r\nPortName=COM1\r\n");
  TSysOption settings(path);
  settings.Load();
  TOption option(path);
  option.Load();

  WriteFile(path,
            "[SysOption]\r\nPassword=old\r\nPolicePortNo=7100\r\n[DoorlockOption]\r\nPortName=COM1\r\n"
            "AgentNum=42\r\nDelayMinutes=5\r\n");
  settings.SetPassword("new");
  settings.Save();
  EXPECT_EQ(ReadFile(path), "[SysOption]\r\nPassword=" + settings.StoredPassword() +
                                "\r\nPolicePortNo=7100\r\n[DoorlockOption]\r\nPortName=COM1\r\nAgentNum=42\r\n"
                                "DelayMinutes=5\r\n");

  option.SetPortName("/dev/ttyUSB0");
  option.SetAgentNum("258");
  option.Save();
  EXPECT_EQ(ReadFile(path), "[SysOption]\r\nPassword=" + settings.StoredPassword() +
                                "\r\nPolicePortNo=7100\r\n[DoorlockOption]\r\nPortName=/dev/ttyUSB0\r\nAgentNum=258\r\n"
                                "DelayMinutes=5\r\n");
}

// Where a written key goes, and what else changes with it (nothing but its line, and the line
// break of a last line that had none).
TEST(IniFile, WriteStringPlacesTheKeyAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string before, section, key, value, after;
  };
  const Case cases[] = {
      {"in place, spelling and blanks before the value kept", "[sysoption]\r\n  PASSWORD =\t old  \r\nX=1\r\n",
       "SysOption", "Password", "new", "[sysoption]\r\n  PASSWORD =\t new\r\nX=1\r\n"},
      {"empty value", "[A]\r\nK=\r\n", "A", "K", "v", "[A]\r\nK=v\r\n"},
      {"first of two", "[A]\r\nK=1\r\nK=2\r\n", "A", "K", "3", "[A]\r\nK=3\r\nK=2\r\n"},
      {"under the section's second header", "[A]\r\nX=1\r\n[B]\r\nK=b\r\n[a]\r\nK=old\r\n", "A", "K", "new",
       "[A]\r\nX=1\r\n[B]\r\nK=b\r\n[a]\r\nK=new\r\n"},
      {"a comment or a line without '=' is no key", "[A]\r\n;K=1\r\nK 1\r\n#K=2\r\n", "A", "K", "3",
       "[A]\r\nK=3\r\n;K=1\r\nK 1\r\n#K=2\r\n"},
      {"added after the section's last key", "[A]\r\nX=1\r\n\r\n; about B\r\n[B]\r\nY=2\r\n", "A", "Z", "3",
       "[A]\r\nX=1\r\nZ=3\r\n\r\n; about B\r\n[B]\r\nY=2\r\n"},
      {"added after a header that ends the file", "; x\n[A]", "A", "K", "1", "; x\n[A]\nK=1\n"},
      {"added after a header that ends the file with a lone CR", "[A]\r", "A", "K", "1", "[A]\r\r\nK=1\r\n"},
      {"new section, LF file without a last line break", "[A]\nX=1", "B", "Y", "2", "[A]\nX=1\n\n[B]\nY=2\n"},
      {"new section after a blank line", "[A]\r\nX=1\r\n\r\n", "B", "Y", "2", "[A]\r\nX=1\r\n\r\n[B]\r\nY=2\r\n"},
      {"new file", "", "B", "Y", "2", "[B]\r\nY=2\r\n"},
      {"keys before any header belong to no section", "K=1\r\n[A]\r\n", "A", "K", "2", "K=1\r\n[A]\r\nK=2\r\n"},
      {"GBK value", "[A]\r\nK=x\r\n", "A", "K", "端口一", "[A]\r\nK=" + Utf8ToGbk("端口一") + "\r\n"},
      {"blanks kept by quotes", "[A]\r\nK=x\r\n", "A", "K", " pw ", "[A]\r\nK=\" pw \"\r\n"},
      {"quotes kept by quotes", "[A]\r\nK=x\r\n", "A", "K", "'q'", "[A]\r\nK=\"'q'\"\r\n"},
      // "乚" is 81 5D in GBK: its second byte is ']'.
      {"GBK section name holding a ']' byte", "[" + Utf8ToGbk("乚") + "]\r\nK=1\r\n", "乚", "K", "2",
       "[" + Utf8ToGbk("乚") + "]\r\nK=2\r\n"},
      {"byte-order mark", "\xEF\xBB\xBF[A]\r\nK=1\r\n", "A", "K", "2", "\xEF\xBB\xBF[A]\r\nK=2\r\n"},
      // A file with the mark is UTF-8 throughout: values, new keys and new sections alike.
      {"byte-order mark: a value in UTF-8", "\xEF\xBB\xBF[A]\r\nK=1\r\n", "A", "K", "端口一",
       "\xEF\xBB\xBF[A]\r\nK=端口一\r\n"},
      {"byte-order mark: a new key and section in UTF-8", "\xEF\xBB\xBF[A]\r\nK=1\r\n", "房间", "一楼", "1",
       "\xEF\xBB\xBF[A]\r\nK=1\r\n\r\n[房间]\r\n一楼=1\r\n"},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    const std::string path = dir.File("Option.ini");
    if (!c.before.empty()) WriteFile(path, c.before);
    TIniFile ini(path);
    ini.WriteString(c.section, c.key, c.value);
    ini.UpdateFile();
    EXPECT_EQ(ReadFile(path), c.after) << c.name;
    EXPECT_EQ(TIniFile(path).ReadString(c.section, c.key), c.value) << c.name;
  }
}

// A key taken out goes with every line it has in its section, line breaks included; nothing else
// changes.
TEST(IniFile, DeleteKeyTakesOutEveryLineOfTheKeyAndNothingElse) {
  struct Case {
    const char* name;
    std::string before, after;
  };
  const Case cases[] = {
      {"a middle line", "[Encoders]\r\n8887=COM2\r\n8888=COM3\r\n; x\r\n", "[Encoders]\r\n8887=COM2\r\n; x\r\n"},
      {"given twice, under two headers", "[Encoders]\r\n8888=COM3\r\n[A]\r\n8888=1\r\n[encoders]\r\n 8888 = COM4\r\n",
       "[Encoders]\r\n[A]\r\n8888=1\r\n[encoders]\r\n"},
      {"the last line, without a line break", "[Encoders]\n8887=COM2\n8888=COM3", "[Encoders]\n8887=COM2\n"},
      {"not there", "[Encoders]\r\n8887=COM2\r\n", "[Encoders]\r\n8887=COM2\r\n"},
      {"a comment of the same name stays", "[Encoders]\r\n;8888=COM3\r\n", "[Encoders]\r\n;8888=COM3\r\n"},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    const std::string path = dir.File("Option.ini");
    WriteFile(path, c.before);
    TIniFile ini(path);
    ini.DeleteKey("Encoders", "8888");
    ini.UpdateFile();
    EXPECT_EQ(ReadFile(path), c.after) << c.name;
  }
}

TEST(IniFile, ReadsTheFirstOfTwoAndNothingFromCommentsOrOtherSections) {
  TTempDir dir;
  const std::string path = dir.File("Option.ini");
  WriteFile(path, "K=top\r\n[A]\r\n;K=c\r\nK=1\r\n[B]\r\nK=b\r\n[a]\r\nK=2\r\nL = ' x '\r\n");
  const TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("a", "k"), "1");
  EXPECT_EQ(ini.ReadString("", "K"), "top");
  EXPECT_EQ(ini.ReadString("B", "K"), "b");
  EXPECT_EQ(ini.ReadString("A", "L"), " x ");
  EXPECT_EQ(ini.ReadString("C", "K"), std::nullopt);
}

TEST(IniFile, AValueWithALineBreakIsRefused) {
  TTempDir dir;
  TIniFile ini(dir.File("Option.ini"));
  EXPECT_THROW(ini.WriteString("A", "K", "a\r\n[B]"), std::invalid_argument);
  EXPECT_THROW(ini.WriteString("A", "K", "a\nb"), std::invalid_argument);
}

// Hashed or plain is a state of the value: a password set by the operator is plain whatever its
// text; only a valid argon2id string read from the file is a hash.
TEST(SysOption, APasswordIsPlainUntilSaveHashesIt) {
  const std::string realHash = HashPassword("other");
  struct Case {
    const char* name;
    std::string set;     // through SetPassword ...
    std::string inFile;  // ... or else read from the file
    std::string typed;   // what the password dialog passes on
  };
  const Case cases[] = {
      {"set: marker only", "$argon2id$x", "", "$argon2id$x"},
      {"set: a real hash's text", realHash, "", realHash},
      {"set: blanks around", " \t pw 1 \r", "", "pw 1"},
      {"file: marker only", "", "$argon2id$x", "$argon2id$x"},
      {"file: blanks inside quotes", "", "\"  pw 1  \"", "pw 1"},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    const std::string path = dir.File("Option.ini");
    WriteFile(path, "[SysOption]\r\nPassword=" + (c.inFile.empty() ? std::string("old") : c.inFile) + "\r\n");
    TSysOption s(path);
    s.Load();
    if (!c.set.empty()) s.SetPassword(c.set);
    EXPECT_FALSE(s.PasswordIsHashed()) << c.name;
    EXPECT_TRUE(s.CheckPassword(c.typed)) << c.name;
    s.Save();
    EXPECT_TRUE(s.PasswordIsHashed()) << c.name;
    EXPECT_NE(s.StoredPassword(), c.typed) << c.name;
    EXPECT_TRUE(s.CheckPassword(c.typed)) << c.name;

    TSysOption again(path);
    again.Load();
    EXPECT_TRUE(again.PasswordIsHashed()) << c.name;
    EXPECT_TRUE(again.CheckPassword(c.typed)) << c.name;
    EXPECT_FALSE(again.CheckPassword("old")) << c.name;
  }
  EXPECT_TRUE(IsHashedPassword(realHash));
  for (const std::string& text :
       {std::string("$argon2id$x"), std::string("$argon2id$"), "$argon2i$" + realHash.substr(10)})
    EXPECT_FALSE(IsHashedPassword(text)) << text;
}

TEST(SysOption, IntakeKeysOutsideTheirRangeTakeTheDefault) {
  struct Case {
    const char* text;
    std::int32_t workers, requestTimeout, maxConnections;
  };
  const Case cases[] = {
      {"4", 4, 4, 4},           {"1", 1, 1, 1},
      {"0", 16, 0, 1024},  // no time limit; but never no worker or no connection
      {"-1", 16, 30, 1024},     {"1024", 1024, 1024, 1024},
      {"1025", 16, 1025, 1025}, {"0x20", 32, 32, 32},
      {"many", 16, 30, 1024},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    WriteFile(dir.File("Option.ini"), std::string("[SysOption]\r\nWorkers=") + c.text + "\r\nRequestTimeout=" + c.text +
                                          "\r\nMaxConnections=" + c.text + "\r\n");
    TSysOption s(dir.File("Option.ini"));
    s.Load();
    EXPECT_EQ(s.Workers, c.workers) << c.text;
    EXPECT_EQ(s.RequestTimeout, c.requestTimeout) << c.text;
    EXPECT_EQ(s.MaxConnections, c.maxConnections) << c.text;
  }
}

// The log's two keys: a value out of range or no number takes the default and is named in a
// warning, as the intake's keys are; an empty value is none, silently.
TEST(SysOption, LogKeysTakeTheirRangeAndWarnOfAnythingElse) {
  struct Case {
    const char* text;
    std::int32_t keepDays, maxMB;
    std::size_t warnings;
  };
  const Case cases[] = {
      {"90", 90, 90, 0},      {"0", 0, 512, 1},  // 0 keeps every file; a cap of 0 is no cap
      {"1", 1, 1, 0},         {"36500", 36500, 36500, 0}, {"1048576", 0, 1048576, 1},
      {"1048577", 0, 512, 2}, {"-1", 0, 512, 2},          {"abc", 0, 512, 2},
      {"", 0, 512, 0},        {"0x10", 16, 16, 0},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    WriteFile(dir.File("Option.ini"),
              std::string("[SysOption]\r\nLogKeepDays=") + c.text + "\r\nLogMaxMB=" + c.text + "\r\n");
    TSysOption s(dir.File("Option.ini"));
    s.Load();
    EXPECT_EQ(s.LogKeepDays, c.keepDays) << c.text;
    EXPECT_EQ(s.LogMaxMB, c.maxMB) << c.text;
    EXPECT_EQ(s.Warnings().size(), c.warnings) << c.text;
  }
  TTempDir dir;
  WriteFile(dir.File("Option.ini"), "[SysOption]\r\nLogMaxMB=0\r\nWorkers=many\r\n");
  TSysOption s(dir.File("Option.ini"));
  s.Load();
  EXPECT_EQ(s.Warnings(),
            (std::vector<std::string>{"警告：[SysOption] Workers 须为 1 到 1024 的整数，现按默认值 16：“many”",
                                      "警告：[SysOption] LogMaxMB 须为 1 到 1048576 的整数，现按默认值 512：“0”"}));
  // Loaded again, the warnings are those of the file as it is now.
  WriteFile(dir.File("Option.ini"), "[SysOption]\r\nLogMaxMB=64\r\n");
  s.Load();
  EXPECT_TRUE(s.Warnings().empty());
}

TEST(SysOption, SaveCreatesTheFileInGbk) {
  TTempDir dir;
  TOption option(dir.File("Option.ini"));
  option.SetPortName("端口一");
  option.Save();
  EXPECT_NE(ReadFile(dir.File("Option.ini")).find(Utf8ToGbk("PortName=端口一")), std::string::npos);
  TOption back(dir.File("Option.ini"));
  back.Load();
  EXPECT_EQ(back.PortName(), "端口一");
  EXPECT_EQ(back.AgentNum(), "");
}

// Which lines of a GBK file were evidently written in UTF-8. Many UTF-8 texts are GBK as well;
// GBK Chinese that happens to be UTF-8 too reads there as other characters than Chinese text.
TEST(IniFile, TellsALineWrittenInUtf8FromAGbkOne) {
  struct Case {
    const char* name;
    std::string bytes;
    bool utf8;
  };
  const Case cases[] = {
      {"GBK 房间", Utf8ToGbk("房间=1"), false},
      {"GBK 路 is C2 B7, in UTF-8 the middle dot", Utf8ToGbk("路=1"), false},
      {"GBK key and value", Utf8ToGbk("一楼101=门锁对照表"), false},
      {"ASCII", "0101=1", false},
      {"UTF-8 房间, GBK as well", "房间=1", true},
      {"UTF-8 中, no GBK", "中=1", true},
      {"UTF-8 full-width punctuation and ideographs", "（一楼）=“1”", true},
      {"UTF-8 Latin, GBK as well: nothing tells it from GBK", "café=1", false},
      {"neither", "\xFF\xFE=1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LooksLikeUtf8Text(c.bytes), c.utf8) << c.name;

  // Every one- and two-character text of the common ideographs (GB2312's first level, lead
  // bytes B0-D7) in GBK.
  std::string text(4, '\0');
  int misread = 0;
  for (int first = 0xB0A1; first <= 0xD7FE; ++first) {
    if ((first & 0xFF) < 0xA1 || (first & 0xFF) == 0xFF) continue;
    text[0] = static_cast<char>(first >> 8);
    text[1] = static_cast<char>(first & 0xFF);
    misread += LooksLikeUtf8Text(std::string_view(text).substr(0, 2));
    for (int second = 0xB0A1; second <= 0xD7FE; ++second) {
      if ((second & 0xFF) < 0xA1 || (second & 0xFF) == 0xFF) continue;
      text[2] = static_cast<char>(second >> 8);
      text[3] = static_cast<char>(second & 0xFF);
      misread += LooksLikeUtf8Text(text);
    }
  }
  EXPECT_EQ(misread, 0);
}

// A [LockMap] line saved in UTF-8 by an editor never matches its room; the start-up warning
// names it. Comments are never looked at.
TEST(IniFile, WarnsOfALineInTheOtherEncodingNamingItsNumberAndKey) {
  TTempDir dir;
  const std::string path = dir.File("Option.ini");
  WriteFile(path,
            "; 房间 in a UTF-8 comment\r\n"
            "[DoorlockOption]\r\n"
            "PortName=COM1\r\n"
            "[LockMap]\r\n" +
                Utf8ToGbk("一楼101=1\r\n") +
                "二楼201=2\r\n"
                "[楼层]\r\n");
  TOption option(path);
  option.Load();
  EXPECT_EQ(option.LockNumberOf("一楼101"), 1);
  EXPECT_EQ(option.LockNumberOf("二楼201"), std::nullopt);  // what the warning is about
  const std::string tail =
      "是 UTF-8 编码，而该文件按 GBK 读取，此行会被误读：请把文件存为 GBK，或在文件开头加上 UTF-8 字节顺序标记（BOM）";
  EXPECT_EQ(option.TextWarnings(),
            (std::vector<std::string>{"警告：设置文件 " + path + " 第 6 行（[LockMap] 二楼201）" + tail,
                                      "警告：设置文件 " + path + " 第 7 行（[楼层]）" + tail}));
}

// A file that opens with the UTF-8 byte-order mark is read in UTF-8; a GBK line in it is named.
TEST(IniFile, AFileWithTheByteOrderMarkIsReadInUtf8) {
  TTempDir dir;
  const std::string path = dir.File("Option.ini");
  WriteFile(path, "\xEF\xBB\xBF[DoorlockOption]\r\nPortName=端口一\r\n[LockMap]\r\n二楼201=2\r\n" +
                      Utf8ToGbk("房间101=1\r\n"));
  TOption option(path);
  option.Load();
  EXPECT_EQ(option.PortName(), "端口一");
  EXPECT_EQ(option.LockNumberOf("二楼201"), 2);
  EXPECT_EQ(option.TextWarnings(),
            std::vector<std::string>{"警告：设置文件 " + path +
                                     " 以 UTF-8 字节顺序标记开头，按 UTF-8 读取，但第 5 行（[LockMap] 房间101）不是 "
                                     "UTF-8，其中无法识别的字节按“?”读取"});

  // Saved in UTF-8 with its mark, every other byte as it was.
  option.SetCardSettings("端口二", "258");
  option.Save();
  EXPECT_EQ(ReadFile(path),
            "\xEF\xBB\xBF[DoorlockOption]\r\nPortName=端口二\r\nAgentNum=258\r\n[LockMap]\r\n二楼201=2\r\n" +
                Utf8ToGbk("房间101=1\r\n"));
}

// Permission bits and a file-size limit are POSIX's; Windows has neither in this form.
#if !defined(_WIN32)
// A folder the process may not write to: Save fails with the file's path and the old file stays.
namespace {

// Without root's power to write anywhere: a password change to APath fails with "Unable to write to".
bool PasswordSaveFailsAsUnwritable(const std::string& APath) {
  TSysOption settings(APath);
  try {
    settings.Load();
  } catch (const std::runtime_error&) {
    // A file it cannot read: the dialog may still try to save, and must be refused.
  }
  settings.SetPassword("next");
  try {
    settings.Save();
    return false;
  } catch (const std::runtime_error& e) {
    return std::string(e.what()) == "Unable to write to " + APath;
  }
}

}  // namespace

TEST(SysOption, SaveIntoAReadOnlyFolderFailsAndKeepsTheOldFile) {
  TTempDir dir;
  const std::string path = dir.File("Option.ini");
  const std::string before = "[SysOption]\r\nPassword=abc\r\nDoorlockPortNo=9000\r\n";
  WriteFile(path, before);
  ::chmod(dir.Path().c_str(), 0555);
  EXPECT_TRUE(velmor_test::RunWithoutRoot([&] { return PasswordSaveFailsAsUnwritable(path); }));
  EXPECT_EQ(ReadFile(path), before);
}

// A file that is there but cannot be read is never replaced by one holding only the new key.
TEST(SysOption, SaveRefusesToOverwriteAFileItCannotRead) {
  TTempDir dir;
  const std::string path = dir.File("Option.ini");
  const std::string before = "[SysOption]\r\nPassword=abc\r\nDoorlockPortNo=9000\r\n";
  WriteFile(path, before);
  ::chmod(dir.Path().c_str(), 0777);
  ::chmod(path.c_str(), 0);
  EXPECT_TRUE(velmor_test::RunWithoutRoot([&] { return PasswordSaveFailsAsUnwritable(path); }));
  ::chmod(path.c_str(), 0600);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "a temporary file was left";
}

// A file that is there but cannot be read stops the load, naming the file and why: the host must
// never run on the defaults (port 8886, no agent number) while its settings are there.
TEST(SysOption, AFileThatIsThereButCannotBeReadStopsTheLoad) {
  const auto loadFails = [](const std::string& APath, const std::string& AReason) {
    const std::string expected = "设置文件 " + APath + " 存在但无法读取（" + AReason + "），程序不按默认设置启动";
    bool both = true;
    for (const auto& load : {std::function<void()>([&] { TSysOption(APath).Load(); }),
                             std::function<void()>([&] { TOption(APath).Load(); })}) {
      try {
        load();
        both = false;
      } catch (const std::runtime_error& e) {
        both = both && e.what() == expected;
      }
    }
    return both;
  };
  TTempDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  // A folder in its place: unreadable for root as well.
  const std::string folder = dir.File("Option.ini");
  ::mkdir(folder.c_str(), 0755);
  EXPECT_TRUE(loadFails(folder, "Is a directory"));
  // No permission: root reads any file, so this runs as an ordinary user.
  const std::string locked = dir.File("Locked.ini");
  WriteFile(locked, "[SysOption]\r\nDoorlockPortNo=9000\r\n");
  ::chmod(locked.c_str(), 0);
  EXPECT_TRUE(velmor_test::RunWithoutRoot([&] { return loadFails(locked, "Permission denied"); }));
  // A link to a file that is not there: someone meant one to be read.
  const std::string link = dir.File("Linked.ini");
  ASSERT_EQ(::symlink(dir.File("Gone.ini").c_str(), link.c_str()), 0);
  EXPECT_TRUE(loadFails(link, "No such file or directory"));
  // A missing file is the defaults, as always.
  TSysOption missing(dir.File("Missing.ini"));
  EXPECT_NO_THROW(missing.Load());
  EXPECT_EQ(missing.DoorlockPortNo, 8886);
}

// Both savers replace the file with one of the same mode and, as root, the same owner and group:
// a password set by root leaves the file readable for the service's own user.
TEST(SysOption, SaveKeepsTheFilesModeAndOwner) {
  TTempDir dir;
  const std::string path = dir.File("Option.ini");
  WriteFile(path, "[SysOption]\r\nPassword=abc\r\n");
  ::chmod(path.c_str(), 0640);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  } else {
    std::cout << "not root: the owner kept is this user's own" << std::endl;
  }
  const std::function<void()> saves[] = {[&] {
                                           TSysOption settings(path);
                                           settings.Load();
                                           settings.SetPassword("next");
                                           settings.Save();
                                         },
                                         [&] {
                                           TOption option(path);
                                           option.Load();
                                           option.SetPortName("/dev/ttyUSB0");
                                           option.Save();
                                         }};
  for (const auto& save : saves) {
    struct stat before {};
    ::stat(path.c_str(), &before);
    save();
    struct stat after {};
    ::stat(path.c_str(), &after);
    EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not written over
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
  }
}

// An Option.ini that is a link (to a file an installer keeps elsewhere): the file it names is
// saved, and the link stays.
TEST(SysOption, SaveThroughALinkReplacesTheFileItNames) {
  TTempDir dir;
  ::mkdir(dir.File("etc").c_str(), 0700);
  const std::string target = dir.File("etc/Option.ini");
  WriteFile(target, "[SysOption]\r\nPassword=abc\r\n");
  const std::string link = dir.File("Option.ini");
  ASSERT_EQ(::symlink("etc/Option.ini", link.c_str()), 0);
  TSysOption settings(link);
  settings.Load();
  settings.SetPassword("next");
  settings.Save();
  EXPECT_EQ(std::filesystem::read_symlink(link), "etc/Option.ini");
  EXPECT_EQ(ReadFile(target), "[SysOption]\r\nPassword=" + settings.StoredPassword() + "\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("etc")), {}), 1) << "a temporary file was left";
}

// A link that another user put where root saves is not followed: the file it names elsewhere is
// left as it is, and the save is refused.
TEST(SysOption, RootDoesNotSaveThroughAnotherUsersLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a link of another user than this test's";
  TTempDir dir;
  const std::string target = dir.File("elsewhere");
  const std::string before = "root:x:0:0\n";
  WriteFile(target, before);
  const std::string link = dir.File("Option.ini");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
  EXPECT_TRUE(PasswordSaveFailsAsUnwritable(link));
  EXPECT_EQ(ReadFile(target), before);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2) << "a temporary file was left";
}

// An ordinary user who may replace another user's file (a folder open to all) cannot give the
// new one its owner: the file is left as it is rather than taken over.
TEST(SysOption, AnOrdinaryUserLeavesAnotherUsersFileAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a file of another user than this test's";
  TTempDir dir;
  const std::string path = dir.File("Option.ini");
  const std::string before = "[SysOption]\r\nPassword=abc\r\n";
  WriteFile(path, before);
  ::chmod(path.c_str(), 0666);
  ::chmod(dir.Path().c_str(), 0777);
  EXPECT_TRUE(velmor_test::RunWithoutRoot([&] { return PasswordSaveFailsAsUnwritable(path); }));
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "a temporary file was left";
}

// A disk that fills up half-way through the new file: the old file is left whole.
TEST(SysOption, SaveThatRunsOutOfSpaceLeavesTheOldFileWhole) {
  TTempDir dir;
  const std::string path = dir.File("Option.ini");
  std::string before = "[SysOption]\r\nPassword=abc\r\n[Notes]\r\n";
  for (int i = 0; i < 50; ++i) before += "Line" + std::to_string(i) + "=keep this\r\n";
  WriteFile(path, before);

  TSysOption s(path);
  s.Load();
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
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "a temporary file was left";
}
#endif

TEST(Option, DefaultsAndReadsWholeWhileTheMainThreadChangesThem) {
  TTempDir dir;
  TOption option(dir.File("Option.ini"));
  option.Load();
  EXPECT_EQ(option.PortName(), "COM1");
  EXPECT_EQ(option.AgentNum(), "");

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
  for (int i = 0; i < 20000; ++i) option.SetAgentNum(i % 2 ? a : b);
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

// A card call reads the port and the agent number together, and the settings dialog sets them
// together: no call pairs one's new value with the other's old one.
TEST(Option, ACardCallNeverPairsANewPortWithAnOldAgentNumber) {
  TTempDir dir;
  TOption option(dir.File("Option.ini"));
  option.Load();
  option.SetCardSettings("/dev/old", "1");
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (!stop) {
      const TOption::TCardSettings s = option.CardSettings();
      if ((s.PortName == "/dev/old") != (s.AgentNum == "1")) ++mixed;
    }
  });
  for (int i = 0; i < 20000; ++i) {
    if (i % 2)
      option.SetCardSettings("/dev/old", "1");
    else
      option.SetCardSettings("/dev/new", "2");
  }
  stop = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(option.CardSettings().CardYearBaseText, "2000");
}
