#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/resource.h>
#endif

#include <csignal>
#include <filesystem>
#include <fstream>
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
#include "OutputBatch.h"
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

// A thread serving a run of short requests holds its lines: a request's log entries go out
// together before its client is answered, the panel's lines at the end of the run.
TEST(LogFile, ABatchHoldsTheThreadsLinesUntilAnAnswerOrItsEnd) {
  TTempDir dir;
  const std::string name = dir.File("x.LOG");
  TLogFile log(name);
  std::ostringstream panel;
  TStdoutMemo memo(panel);
  const auto logged = [&name] {
    std::vector<std::string> entries;
    if (!velmor_test::FileExists(name)) return entries;
    const std::string text = ReadFile(name);
    for (std::size_t pos = 0; pos < text.size();) {
      const auto end = text.find("\r\n", pos);
      if (end == std::string::npos) break;
      entries.push_back(text.substr(pos + 20, end - pos - 20));  // without the time stamp
      pos = end + 2;
    }
    return entries;
  };
  {
    TOutputBatch batch;
    log.WriteLog("received 1");
    log.WriteLog("sent 1");
    memo.AddLine("panel 1");
    EXPECT_TRUE(logged().empty());
    std::thread([&log, &memo] {
      log.WriteLog("another thread");
      memo.AddLine("another thread's panel");
    }).join();
    EXPECT_EQ(logged(), (std::vector<std::string>{"another thread"})) << "another thread's lines are not held";
    EXPECT_EQ(panel.str(), "another thread's panel\n");

    TOutputBatch::BeforeAnswer();
    EXPECT_EQ(logged(), (std::vector<std::string>{"another thread", "received 1", "sent 1"}));
    EXPECT_EQ(panel.str(), "another thread's panel\n") << "the panel's lines wait for the end of the run";

    log.WriteLog("received 2");
    memo.AddLine("panel 2");
  }
  EXPECT_EQ(logged(), (std::vector<std::string>{"another thread", "received 1", "sent 1", "received 2"}));
  EXPECT_EQ(panel.str(), "another thread's panel\npanel 1\npanel 2\n");

  // Without a batch, every line goes out at once.
  TOutputBatch::BeforeAnswer();
  log.WriteLog("alone");
  EXPECT_EQ(logged().back(), "alone");

  // A long run does not hold everything until its end, and every entry stays whole.
  {
    TOutputBatch batch;
    for (int i = 0; i < 100; ++i) log.WriteLog("long " + std::to_string(i) + " " + std::string(1000, 'x'));
    EXPECT_GT(logged().size(), 5u) << "held past 64 KiB";
  }
  const auto entries = logged();
  ASSERT_EQ(entries.size(), 105u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(entries[5 + i], "long " + std::to_string(i) + " " + std::string(1000, 'x'));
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

// The file is opened at the first entry and kept open; when its name no longer leads to it (an
// operator removed it, or moved it away to keep it) the next entry goes to a new file of that name
// (here the name is looked at for every entry).
TEST(LogFile, StaysOpenAndFollowsItsName) {
  TTempDir dir;
  const std::string name = dir.File("20080501.LOG");
  TLogFile log(name, std::chrono::milliseconds(0));
  const auto entries = [](const std::string& AFile) {
    std::vector<std::string> found;
    std::istringstream lines(velmor_test::FileExists(AFile) ? ReadFile(AFile) : "");
    for (std::string line; std::getline(lines, line);) found.push_back(line.substr(20, line.size() - 21));
    return found;
  };
#if defined(__linux__)
  // How many descriptors of this process lead to the log (open ones show as links in /proc).
  const auto opened = [&] {
    int count = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (std::filesystem::read_symlink(fd.path(), error) == std::filesystem::path(name)) ++count;
    }
    return count;
  };
  EXPECT_EQ(opened(), 0);
#endif
  log.WriteLog("one");
  log.WriteLog("two");
#if defined(__linux__)
  EXPECT_EQ(opened(), 1) << "the log is kept open, once";
#endif
  EXPECT_EQ(entries(name), (std::vector<std::string>{"one", "two"}));

#if !defined(_WIN32)
  // Windows keeps an open file from being moved or removed: this is for systems that allow it.
  std::filesystem::rename(name, dir.File("kept.LOG"));
  log.WriteLog("three");
  EXPECT_EQ(entries(dir.File("kept.LOG")), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(entries(name), (std::vector<std::string>{"three"}));
  std::filesystem::remove(name);
  log.WriteLog("four");
  EXPECT_EQ(entries(name), (std::vector<std::string>{"four"}));
#endif
#if defined(__linux__)
  EXPECT_EQ(opened(), 1);
#endif
  // Emptied by someone else, the file takes the next entry at its new end.
  std::ofstream(name, std::ios::binary | std::ios::trunc).close();
  log.WriteLog("five");
  EXPECT_EQ(entries(name), (std::vector<std::string>{"five"}));
}

#if defined(__linux__)
// A write that fails (here: past the size the process may write) is said once; the file is then
// opened afresh and the next entry is written.
TEST(LogFile, AFailedWriteIsSaidOnceAndTheNextEntryOpensTheFileAgain) {
  velmor_test::TPanelLines panel;
  const TOperatorPanel shown(panel);
  TTempDir dir;
  const std::string name = dir.File("20080501.LOG");
  TLogFile log(name);
  log.WriteLog("before");
  const std::size_t size = ReadFile(name).size();

  struct rlimit kept {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &kept), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
  struct rlimit small = kept;
  small.rlim_cur = static_cast<rlim_t>(size + 4);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  log.WriteLog("dropped, it does not fit");
  log.WriteLog("dropped again");
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &kept), 0);
  std::signal(SIGXFSZ, oldHandler);

  log.WriteLog("after");
  ASSERT_EQ(panel.Lines.size(), 1u);
  EXPECT_NE(panel.Lines[0].find("无法写入日志文件 " + name), std::string::npos) << panel.Lines[0];
  const std::string text = ReadFile(name);
  EXPECT_NE(text.find("before\r\n"), std::string::npos);
  EXPECT_NE(text.find("after\r\n"), std::string::npos);
  EXPECT_EQ(text.find("dropped again"), std::string::npos);
}
#endif
