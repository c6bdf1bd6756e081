#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "CodePage.h"
#include "FolderPath.h"
#include "HostFiles.h"
#include "InfoMemo.h"
#include "LogFile.h"
#include "OperatorNotice.h"
#include "TestSupport.h"

using velmor_test::ReadFile;
using velmor_test::TTempDir;

TEST(LogFile, NameIsTheStartDate) {
  EXPECT_EQ(LogFileNameFor("/srv/velmor/", EncodeDateTime({2008, 5, 1, 23, 59, 0, 0})), "/srv/velmor/20080501.LOG");
}

// Every folder the host joins a file name to (data, log, the units' folder) goes through this.
TEST(LogFile, FoldersEndInExactlyOneSlash) {
  const struct {
    const char* Folder;
    const char* Joined;
  } cases[] = {{"", ""},
               {"/", "/"},
               {"//", "/"},
               {"logs", "logs/"},
               {"/srv/velmor", "/srv/velmor/"},
               {"/srv/velmor/", "/srv/velmor/"},
               {"/srv/velmor///", "/srv/velmor/"}};
  for (const auto& c : cases) EXPECT_EQ(WithTrailingSlash(c.Folder), c.Joined) << '"' << c.Folder << '"';
  EXPECT_EQ(LogFileNameFor("/srv/velmor", EncodeDateTime({2008, 5, 1, 0, 0, 0, 0})), "/srv/velmor/20080501.LOG");
}

TEST(LogFile, EntriesAreStampedInGbkAndAppended) {
  TTempDir dir;
  const std::string name = dir.File("20080501.LOG");
  TLogFile log(name);
  EXPECT_FALSE(velmor_test::FileExists(name)) << "created before the first entry";
  log.WriteLog("完成一次操作");
  log.WriteLog("收到请求:\r\n<DoorRequest/>");
  TLogFile secondRun(name);
  secondRun.WriteLog("again");

  const std::string text = GbkToUtf8(ReadFile(name));
  const std::regex layout(
      "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} 完成一次操作\r\n"
      "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} 收到请求:\r\n\t<DoorRequest/>\r\n"
      "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} again\r\n");
  EXPECT_TRUE(std::regex_match(text, layout)) << text;
  EXPECT_NE(ReadFile(name).find(Utf8ToGbk("完成一次操作")), std::string::npos);
}

// A text from outside (a guest name, a request) that holds line breaks and what looks like an
// entry of its own cannot start a line: every line of an entry after its first is indented, in
// the log as on the panel.
TEST(LogFile, NoTextFromOutsideStartsALine) {
  TTempDir dir;
  TLogFile log(dir.File("x.LOG"));
  const std::string forged = "张三\r\n2026-12-16 10:00:00 发卡成功,卡号为:1\n2026-12-16 10:00:01 完成一次操作\rX\r\n";
  log.WriteLog("收到消息: " + forged);
  log.WriteLog("next");
  const std::string text = GbkToUtf8(ReadFile(dir.File("x.LOG")));
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << text;
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  ASSERT_EQ(lines.size(), 6u) << text;
  const std::regex stamped("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} .*");
  EXPECT_TRUE(std::regex_match(lines[0], stamped)) << lines[0];
  EXPECT_EQ(lines[1], "\t2026-12-16 10:00:00 发卡成功,卡号为:1");
  EXPECT_EQ(lines[2], "\t2026-12-16 10:00:01 完成一次操作");
  EXPECT_EQ(lines[3], "\tX");
  EXPECT_EQ(lines[4], "\t");
  EXPECT_TRUE(std::regex_match(lines[5], stamped)) << lines[5];
  EXPECT_EQ(text.find('\r', 0), text.find("\r\n")) << "no lone CR is left";

  std::ostringstream out;
  TStdoutMemo panel(out);
  panel.AddLine("门锁 IssueCard 房间 " + forged);
  EXPECT_EQ(out.str(),
            "门锁 IssueCard 房间 张三\n\t2026-12-16 10:00:00 发卡成功,卡号为:1\n\t2026-12-16 10:00:01 "
            "完成一次操作\n\tX\n\t\n");
}

TEST(LogFile, ConcurrentWritersNeverInterleave) {
  TTempDir dir;
  TLogFile log(dir.File("x.LOG"));
  constexpr int Threads = 8, Entries = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < Threads; ++t)
    writers.emplace_back([&log, t] {
      for (int i = 0; i < Entries; ++i)
        log.WriteLog("worker " + std::to_string(t) + " entry " + std::to_string(i) + std::string(100, 'x'));
    });
  for (auto& w : writers) w.join();

  const std::string text = ReadFile(dir.File("x.LOG"));
  const std::regex entry("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} worker \\d entry \\d+x{100}\r\n");
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    ASSERT_TRUE(std::regex_match(text.substr(pos, end + 2 - pos), entry)) << text.substr(pos, end + 2 - pos);
    ++count;
    pos = end + 2;
  }
  EXPECT_EQ(count, std::size_t{Threads * Entries});
}

TEST(LogFile, FailuresNeverReachTheCallerAndAreSaidToTheOperatorOnce) {
  velmor_test::TPanelLines panel;
  const TOperatorPanel shown(panel);
  TTempDir dir;
  // A folder that does not exist, and a name that is a folder: each log says so once.
  TLogFile missing(dir.File("missing/x.LOG"));
  missing.WriteLog("dropped");
  missing.WriteLog("dropped again");
  std::filesystem::create_directory(dir.File("dir.LOG"));
  TLogFile(dir.File("dir.LOG")).WriteLog("dropped");
  // The reason is the system's own: Windows refuses to open a folder as a file for access.
#if defined(_WIN32)
  const std::string folderReason = "Permission denied";
#else
  const std::string folderReason = "Is a directory";
#endif
  EXPECT_EQ(panel.Lines,
            (std::vector<std::string>{
                "无法写入日志文件 " + dir.File("missing/x.LOG") + "，此后的日志将丢失：No such file or directory",
                "无法写入日志文件 " + dir.File("dir.LOG") + "，此后的日志将丢失：" + folderReason}));

#if !defined(_WIN32)
  // A read-only folder: nothing is written, the operator is told, and the caller goes on; later
  // entries still try. (Permission bits are POSIX's.)
  ::chmod(dir.Path().c_str(), 0555);
  const std::string name = dir.File("ro.LOG");
  EXPECT_TRUE(velmor_test::RunWithoutRoot([&] {
    panel.Lines.clear();
    TLogFile(name).WriteLog("dropped");
    return !velmor_test::FileExists(name) && panel.Lines.size() == 1 &&
           panel.Lines[0].find("Permission denied") != std::string::npos;
  }));
  ::chmod(dir.Path().c_str(), 0755);
  TLogFile(name).WriteLog("kept");
  EXPECT_NE(ReadFile(name).find("kept"), std::string::npos);
#endif
}
