#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/resource.h>
#endif

#include <algorithm>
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

namespace {

// Moves the clock Now() reads to about ATime while it lives (the test hook of DateTime.h).
class TClockAt {
public:
  explicit TClockAt(TDateTime ATime) { MoveTo(ATime); }
  ~TClockAt() { SetClockOffset(0); }
  TClockAt(const TClockAt&) = delete;
  TClockAt& operator=(const TClockAt&) = delete;
  static void MoveTo(TDateTime ATime) {
    SetClockOffset(0);
    SetClockOffset(DateTimeToMilliSeconds(ATime) - DateTimeToMilliSeconds(Now()));
  }
};

// The entries of a log file without their time stamps (none when the file is missing).
std::vector<std::string> EntriesOf(const std::string& AFile) {
  return velmor_test::FileExists(AFile) ? velmor_test::ReadLogEntries(AFile) : std::vector<std::string>{};
}

// The time stamps' dates of a log file's entries.
std::vector<std::string> StampDatesOf(const std::string& AFile) {
  std::vector<std::string> dates;
  std::istringstream lines(GbkToUtf8(ReadFile(AFile)));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '\t') dates.push_back(line.substr(0, 10));
  return dates;
}

}  // namespace

// A long-running log begins the day's file with the day's first entry; the entries of one write
// (a request's batch) go together to the file of their stamp's day.
TEST(LogFile, EachEntryGoesToTheFileOfItsDay) {
  TTempDir dir;
  const TDateTime eve = EncodeDateTime({2030, 6, 30, 23, 59, 58, 0});
  const TClockAt clock(eve);
  TLogFile log(TDailyLogFolder{dir.Path()});
  const std::string first = dir.File("20300630.LOG"), second = dir.File("20300701.LOG");
  EXPECT_EQ(log.FileName(), first);
  log.WriteLog("before midnight");
  {
    TOutputBatch batch;
    log.WriteLog("held 1");
    log.WriteLog("held 2");
    TClockAt::MoveTo(EncodeDateTime({2030, 7, 1, 0, 0, 1, 0}));
  }
  log.WriteLog("after midnight");
  EXPECT_EQ(log.FileName(), second);
  EXPECT_EQ(EntriesOf(first), (std::vector<std::string>{"before midnight"}));
  EXPECT_EQ(EntriesOf(second), (std::vector<std::string>{"held 1", "held 2", "after midnight"}));
  EXPECT_EQ(StampDatesOf(second), (std::vector<std::string>(3, "2030-07-01")));

  // The clock set back (a correction) goes back to that day's file, and appends.
  TClockAt::MoveTo(EncodeDateTime({2030, 6, 30, 23, 59, 59, 0}));
  log.WriteLog("corrected");
  EXPECT_EQ(EntriesOf(first), (std::vector<std::string>{"before midnight", "corrected"}));
}

// Only the log's own day files are removed: regular files named yyyymmdd.LOG with a real date
// more than the kept days before today.
TEST(LogFile, ExpiredDayFilesAreRemovedAndNothingElse) {
  TTempDir dir;
  const TDateTime today = EncodeDateTime({2026, 12, 17, 10, 0, 0, 0});
  const struct {
    const char* Name;
    bool Removed;
  } cases[] = {
      {"20261201.LOG", true},  {"20261206.LOG", true},   {"19991231.LOG", true},
      {"20261207.LOG", false},                           // ten days before the 17th: kept
      {"20261217.LOG", false}, {"20270101.LOG", false},  // today and a day to come
      {"notalog.LOG", false},  {"20261301.LOG", false},  {"20260230.LOG", false},
      {"00001201.LOG", false}, {"20261203.log", false},  {"20261201.LOG.1", false},
      {"2026121.LOG", false},  {"x20261201.LOG", false}, {"20261201.txt", false},
      {"Option.ini", false},
  };
  for (const auto& c : cases) velmor_test::WriteFile(dir.File(c.Name), "x");
  // A folder of that name is not the log's file.
  std::filesystem::create_directory(dir.File("20261202.LOG"));

  // Kept days 0: every file stays.
  EXPECT_TRUE(RemoveExpiredLogs(dir.Path(), today, 0).Removed.empty());
  const TExpiredLogs expired = RemoveExpiredLogs(dir.Path(), today, 10);
  EXPECT_TRUE(expired.Failed.empty());
  EXPECT_EQ(expired.Removed.size(), 3u);
  for (const auto& c : cases) EXPECT_EQ(velmor_test::FileExists(dir.File(c.Name)), !c.Removed) << c.Name;
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("20261202.LOG")));
}

// At start and at each roll the log removes what has expired, and says how many on the panel and
// in the log, one line.
TEST(LogFile, OldFilesGoAtStartAndAtTheRoll) {
  velmor_test::TPanelLines panel;
  const TOperatorPanel shown(panel);
  TTempDir dir;
  const TClockAt clock(EncodeDateTime({2030, 6, 30, 23, 59, 58, 0}));
  for (const char* name : {"20300620.LOG", "20300626.LOG", "20300627.LOG", "20300629.LOG"})
    velmor_test::WriteFile(dir.File(name), "x");
  TLogFile log(TDailyLogFolder{dir.Path()});
  log.Start({3, 0});
  const std::string removed = "已删除 2 个超过保留天数的日志文件（[SysOption] LogKeepDays=3）";
  EXPECT_EQ(panel.Lines, std::vector<std::string>{removed});
  EXPECT_EQ(EntriesOf(dir.File("20300630.LOG")), std::vector<std::string>{removed});
  EXPECT_FALSE(velmor_test::FileExists(dir.File("20300626.LOG")));
  EXPECT_TRUE(velmor_test::FileExists(dir.File("20300627.LOG")));

  TClockAt::MoveTo(EncodeDateTime({2030, 7, 1, 0, 0, 1, 0}));
  log.WriteLog("a new day");
  const std::string removedAtRoll = "已删除 1 个超过保留天数的日志文件（[SysOption] LogKeepDays=3）";
  EXPECT_EQ(panel.Lines, (std::vector<std::string>{removed, removedAtRoll}));
  EXPECT_EQ(EntriesOf(dir.File("20300701.LOG")), (std::vector<std::string>{removedAtRoll, "a new day"}));
  EXPECT_FALSE(velmor_test::FileExists(dir.File("20300627.LOG")));
  EXPECT_TRUE(velmor_test::FileExists(dir.File("20300629.LOG")));

#if !defined(_WIN32)
  // A file that cannot be removed (its folder read-only) is named, with the reason.
  velmor_test::WriteFile(dir.File("20300101.LOG"), "x");
  ::chmod(dir.Path().c_str(), 0555);
  EXPECT_TRUE(velmor_test::RunWithoutRoot([&] {
    panel.Lines.clear();
    TLogFile again(TDailyLogFolder{dir.Path()});
    again.Start({3, 0});
    // (The day's file cannot be written either, which is said too.)
    return std::count(panel.Lines.begin(), panel.Lines.end(),
                      "警告：无法删除 1 个超过保留天数的日志文件：20300101.LOG（Permission denied）") == 1;
  }));
  ::chmod(dir.Path().c_str(), 0755);
#endif
}

// Past the day's cap, one line says so (on the panel too) and only the requests' results are
// written, cut short; the next day's file takes everything again.
TEST(LogFile, ADaysFileStopsAtItsCapButForResults) {
  velmor_test::TPanelLines panel;
  const TOperatorPanel shown(panel);
  TTempDir dir;
  const TClockAt clock(EncodeDateTime({2030, 6, 30, 12, 0, 0, 0}));
  TLogFile log(TDailyLogFolder{dir.Path()});
  constexpr std::int64_t Cap = 1024 * 1024;  // LogMaxMB=1
  log.Start({0, Cap});
  const std::string file = dir.File("20300630.LOG");
  const std::string step(300, 's');
  for (int i = 0; i < 3600; ++i) log.WriteLog(step);
  log.WriteResult("房间(0101)发卡成功");
  log.WriteLog(step);
  // A long result with line breaks and two-byte characters: cut on a character, no break left.
  std::string longResult = "返回结果: \r\n<PoliceResponse>";
  for (int i = 0; i < 200; ++i) longResult += "张三\r\n";
  log.WriteResult(longResult);

  const std::string capLine =
      "警告：日志文件已达到每日上限 1 MB（[SysOption] LogMaxMB），今天余下的时间只记录各请求的结果：" + file;
  const auto entries = EntriesOf(file);
  ASSERT_GE(entries.size(), 4u);
  const std::size_t steps = entries.size() - 3;
  EXPECT_EQ(std::count(entries.begin(), entries.end(), step), static_cast<std::ptrdiff_t>(steps));
  EXPECT_EQ(entries[steps], capLine);
  EXPECT_EQ(entries[steps + 1], "房间(0101)发卡成功");
  const std::string& cut = entries[steps + 2];
  EXPECT_EQ(cut.rfind("返回结果: \r\n<PoliceResponse>张三\r\n张三", 0), 0u) << cut;
  EXPECT_EQ(cut.substr(cut.size() - 3), "…") << cut;
  // 256 bytes with the tabs that indent its lines, and the mark of the cut.
  EXPECT_LE(Utf8ToGbk(cut).size(), 256u + 2) << cut;
  EXPECT_GT(Utf8ToGbk(cut).size(), 200u) << cut;
  EXPECT_NE(cut.substr(cut.size() - 5, 2), "\r\n");
  // What was written before the line fits the cap.
  const std::string bytes = ReadFile(file);
  EXPECT_LE(bytes.find(Utf8ToGbk(capLine)), static_cast<std::size_t>(Cap));
  EXPECT_EQ(panel.Lines, std::vector<std::string>{capLine});

  // Another run that day finds the file full: one line, no step.
  {
    TLogFile secondRun(TDailyLogFolder{dir.Path()});
    secondRun.Start({0, Cap});
    secondRun.WriteLog(step);
    secondRun.WriteResult("读卡失败");
  }
  const auto later = EntriesOf(file);
  EXPECT_EQ(std::vector<std::string>(later.begin() + static_cast<std::ptrdiff_t>(entries.size()), later.end()),
            (std::vector<std::string>{capLine, "读卡失败"}));

  TClockAt::MoveTo(EncodeDateTime({2030, 7, 1, 0, 0, 1, 0}));
  log.WriteLog(step);
  EXPECT_EQ(EntriesOf(dir.File("20300701.LOG")), std::vector<std::string>{step});
}

TEST(LogFile, ALowDiskIsLessThanFivePercentOrLessThan200MB) {
  constexpr std::uintmax_t MB = 1024 * 1024;
  const struct {
    std::uintmax_t Capacity, Available;
    bool Low;
  } cases[] = {
      {1024 * MB, 199 * MB, true},   {1024 * MB, 200 * MB, false},       {10240 * MB, 511 * MB, true},
      {10240 * MB, 513 * MB, false}, {1024 * 1024 * MB, 300 * MB, true}, {1024 * 1024 * MB, 60000 * MB, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DiskSpaceLow({c.Capacity, c.Available}), c.Low) << c.Capacity / MB << " MB, " << c.Available / MB;
}

// The disk is looked at when the log starts and then at entries, and a shortage is said once
// each time the space falls below, not at every entry.
TEST(LogFile, ANearlyFullDiskIsSaidOncePerFall) {
  velmor_test::TPanelLines panel;
  const TOperatorPanel shown(panel);
  TTempDir dir;
  const std::string name = dir.File("x.LOG");
  TLogFile log(name);
  constexpr std::uintmax_t MB = 1024 * 1024;
  TDiskSpace space{100000 * MB, 120 * MB};
  std::vector<std::string> looked;
  log.SetDiskSpaceQuery(
      [&](const std::string& AFolder) {
        looked.push_back(AFolder);
        return std::optional<TDiskSpace>(space);
      },
      std::chrono::milliseconds(0));
  log.Start({});
  const std::string low =
      "警告：磁盘可用空间只剩 120 MB（0.1%），低于 200 MB 或 5% 时日志和记录可能无法写入：数据文件夹 ";
  EXPECT_EQ(panel.Lines, std::vector<std::string>{low + dir.Path() + "/"});
  ASSERT_FALSE(looked.empty());
  EXPECT_EQ(looked[0], dir.Path() + "/") << "the log's folder";
  log.WriteLog("still low");
  space.Available = 50000 * MB;
  log.WriteLog("plenty");
  log.WriteLog("plenty still");
  space.Available = 10 * MB;
  log.WriteLog("low again");
  log.WriteLog("still low");
  const std::string lowAgain =
      "警告：磁盘可用空间只剩 10 MB（0.0%），低于 200 MB 或 5% 时日志和记录可能无法写入：数据文件夹 " + dir.Path() +
      "/";
  EXPECT_EQ(panel.Lines, (std::vector<std::string>{low + dir.Path() + "/", lowAgain}));
  EXPECT_EQ(EntriesOf(name), (std::vector<std::string>{low + dir.Path() + "/", "still low", "plenty", "plenty still",
                                                       lowAgain, "low again", "still low"}));

  // Looked at once a minute at most, not at every entry.
  TLogFile often(dir.File("y.LOG"));
  looked.clear();
  often.SetDiskSpaceQuery(
      [&](const std::string& AFolder) {
        looked.push_back(AFolder);
        return std::optional<TDiskSpace>(space);
      },
      std::chrono::minutes(1));
  often.Start({});
  for (int i = 0; i < 100; ++i) often.WriteLog("entry");
  EXPECT_EQ(looked.size(), 1u);
}
