// The velmor program run headless, as an installer starts it: lines on stdout, clean stop on signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <vector>

#include <Q518Simulator.h>

#include "CardLayoutModel.h"
#include "ChildProcess.h"
#include "DateTime.h"
#include "HostFiles.h"
#include "LogFile.h"
#include "Q518Doorlock.h"
#include "SysOption.h"
#include "TestSupport.h"

using velmor_test::FreePort;
using velmor_test::TTempDir;
using velmor_test::TTestClient;
using velmor_test::WriteFile;
using TChild = velmor_test::TVelmor;

TEST(Headless, ServesUntilSigtermAndStopsCleanly) {
  for (const int stopSignal : {SIGTERM, SIGINT}) {
    TTempDir dir;
    const std::uint16_t port = FreePort();
    WriteFile(dir.File("Option.ini"), "[SysOption]\r\nWebPortNo=0\r\nDoorlockPortNo=" + std::to_string(port) + "\r\n");
    TChild host({"--headless", "--data-dir", dir.Path()});
    // The default settings name no agent number: the panel says so before the listener starts.
    EXPECT_EQ(host.ReadLine(),
              "警告：门锁参数不可用，卡操作将失败：AgentNum（代理标识）“”不是十进制整数，发卡和注销卡请求将不被执行");
    // CardYearBase left at 2000 while today lies after 2015: every card would be refused.
    EXPECT_EQ(host.ReadLine(), Q518::CardCycleWarning(2000, Now()));
    EXPECT_EQ(host.ReadLine(), "门锁接口监听服务器已经启动...");

    // Until the door-lock handler is in, door-lock requests get no response; the connection closes.
    const auto client = TTestClient::ConnectWhenListening(port);
    client->Send(std::string("<DoorRequest/>\0", 15));
    EXPECT_EQ(client->ReadAll(), "");
    EXPECT_EQ(velmor_test::ActivityWithoutTimes(host.ReadLine()), "<time> 门锁 未知操作 结果 无应答 用时 <n> ms");

    TTestClient idle(port);  // a client that never sends must not hold up the stop
    host.Signal(stopSignal);
    EXPECT_EQ(host.ReadLine(), "接口监听服务器已经停止。");
    EXPECT_EQ(host.Wait(), 0);
    EXPECT_EQ(host.ReadAllErr(), "");
  }
}

TEST(Headless, FailuresExitNonZeroWithOneLine) {
  TTempDir dir;
  // The port is taken by another listener.
  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::listen(blocker, 1);
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);
  WriteFile(dir.File("Option.ini"),
            "[SysOption]\r\nWebPortNo=0\r\nDoorlockPortNo=" + std::to_string(ntohs(addr.sin_port)) + "\r\n");
  {
    TChild host({"--headless", "--data-dir", dir.Path()});
    EXPECT_NE(host.Wait(), 0);
    const std::string err = host.ReadAllErr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("the listener did not start: 端口 " + std::to_string(ntohs(addr.sin_port)) +
                       " 已被占用，接口监听服务器无法启动"),
              std::string::npos)
        << err;
  }
  ::close(blocker);

  TChild missing({"--headless", "--data-dir", dir.File("no-such-folder")});
  EXPECT_NE(missing.Wait(), 0);
  EXPECT_NE(missing.ReadAllErr().find("does not exist"), std::string::npos);
}

TEST(Headless, PortOutOfRangeIsRefusedBeforeAnythingListens) {
  for (const char* port : {"70000", "-1"}) {
    TTempDir dir;
    WriteFile(dir.File("Option.ini"), std::string("[SysOption]\r\nWebPortNo=0\r\nDoorlockPortNo=") + port + "\r\n");
    TChild host({"--headless", "--data-dir", dir.Path()});
    // A host that listens anyway never ends by itself: the wait for its line is bounded.
    const std::string err = host.ReadAllErr();
    EXPECT_EQ(err, std::string("velmor: the listener did not start: 端口号 ") + port +
                       " 无效（须在 0 到 65535 之间），接口监听服务器无法启动\n");
    if (err.empty()) host.Signal(SIGKILL);
    EXPECT_NE(host.Wait(), 0) << port;
    for (std::string line; !(line = host.ReadLine()).empty();)
      EXPECT_EQ(line.find("已经启动"), std::string::npos) << line;
  }
}

// What --set-password stores is what the password dialog then accepts (it trims what is typed):
// blanks and the line's CR around it are removed, and a text like a hash is a password like any
// other. Only the password's line of the file changes.
TEST(Headless, SetPasswordStoresWhatTheDialogAccepts) {
  struct Case {
    const char* input;
    const char* typed;  // the dialog's entry, blanks around it already removed
  };
  const Case cases[] = {
      {"门禁2026\n", "门禁2026"},
      {" \tsecret 1 \r\n", "secret 1"},
      {"$argon2id$x\n", "$argon2id$x"},
      {"  $argon2id$x  ", "$argon2id$x"},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    const std::string head = "; kept\r\n[SysOption]\r\nPassword=";
    const std::string tail = "\r\nPolicePortNo=7001\r\n";
    WriteFile(dir.File("Option.ini"), head + "old" + tail);
    TChild tool({"--set-password", "--data-dir", dir.Path()});
    tool.WriteInput(c.input);
    EXPECT_EQ(tool.Wait(), 0) << c.input;

    TSysOption settings(dir.File("Option.ini"));
    settings.Load();
    EXPECT_TRUE(settings.PasswordIsHashed()) << c.input;
    EXPECT_TRUE(settings.CheckPassword(c.typed)) << c.input;
    EXPECT_FALSE(settings.CheckPassword("old")) << c.input;
    EXPECT_EQ(velmor_test::ReadFile(dir.File("Option.ini")), head + settings.StoredPassword() + tail) << c.input;
  }
}

TEST(Headless, IssuesACardOnTheSimulatedEncoder) {
  q518sim::Simulator encoder;
  TTempDir dir;
  const std::uint16_t port = FreePort();
  WriteFile(dir.File("Option.ini"), velmor_test::DoorlockIni(port, encoder.devicePath(), "SaveDoorlockRecord=1\r\n"));
  {
    TChild init({"--init-db", "--data-dir", dir.Path()});
    ASSERT_EQ(init.Wait(), 0);
  }
  TChild host({"--headless", "--data-dir", dir.Path()});
  EXPECT_EQ(host.ReadLine(), Q518::CardCycleWarning(2000, Now()));
  EXPECT_EQ(host.ReadLine(), "门锁接口监听服务器已经启动...");
  const auto client = TTestClient::ConnectWhenListening(port);
  client->Send(
      "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterID>R1</RegisterID><BuildingCode>00</BuildingCode>"
      "<FloorCode>01</FloorCode><RoomCode>1048576</RoomCode><GuestName>李四</GuestName>"
      "<CheckInDate>2010-08-26</CheckInDate><CheckInTime>15:30:00</CheckInTime><CheckOutDate>2010-08-27</CheckOutDate>"
      "<CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy></DoorRequest>" +
      std::string(1, '\0'));
  EXPECT_EQ(client->ReadAll(),
            "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>"
            "发卡成功</ResultMessage><CardNo>201009310077</CardNo></DoorResponse>" +
                std::string(1, '\0'));
  EXPECT_FALSE(encoder.card().blank());
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0);
}

// The room's start and the card's record are on the disk before the answer leaves: a host killed
// right after its "200" has them in Client.db.
TEST(Headless, ARecordAndItsRoomStartOutliveAKillRightAfterTheAnswer) {
  q518sim::Simulator encoder;
  TTempDir dir;
  const std::uint16_t port = FreePort();
  // Stays start now less the delay: the delay puts that start in 2010, in the locks' cycle.
  const auto delay = static_cast<long long>((Now() - EncodeDate(2010, 6, 1)) * 1440);
  WriteFile(dir.File("Option.ini"),
            velmor_test::DoorlockIni(
                port, encoder.devicePath(),
                "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\nDelayMinutes=" + std::to_string(delay) + "\r\n"));
  {
    TChild init({"--init-db", "--data-dir", dir.Path()});
    ASSERT_EQ(init.Wait(), 0);
  }
  TChild host({"--headless", "--data-dir", dir.Path()});
  const auto client = TTestClient::ConnectWhenListening(port);
  client->Send(
      "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterID>R1</RegisterID><BuildingCode>00</BuildingCode>"
      "<FloorCode>01</FloorCode><RoomCode>1048576</RoomCode><GuestName>李四</GuestName>"
      "<CheckInDate>2010-06-01</CheckInDate><CheckInTime>12:00:00</CheckInTime><CheckOutDate>2010-06-03</CheckOutDate>"
      "<CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy></DoorRequest>" +
      std::string(1, '\0'));
  const std::string answer = client->ReadAll();
  host.Signal(SIGKILL);
  host.Wait();
  ASSERT_NE(answer.find("<ResultCode>200</ResultCode>"), std::string::npos) << answer;
  const auto at = answer.find("<CardNo>") + 8;
  const std::string cardNo = answer.substr(at, answer.find("</CardNo>") - at);
  // The card the encoder holds is the one answered and recorded: read back with the host gone.
  GuestCardInfo held{};
  ASSERT_EQ(ReadGuestCardInfo(encoder.devicePath().c_str(), &held), 0);
  EXPECT_EQ(std::to_string(Q518::ReadCardNumber(held, 2000)), cardNo);
  EXPECT_EQ(velmor_test::QueryRows(dir.File("Client.db"), "select RoomNo, CardNo, IsCopy from T_IssueCardRecord"),
            std::vector<std::string>{"00011048576|" + cardNo + "|0"});
  // The room's start is the start the record says the card carries.
  const auto rooms = velmor_test::QueryRows(
      dir.File("Client.db"),
      "select r.RoomNo, r.LastCheckInTime = i.LastCheckInTime from T_Room r, T_IssueCardRecord i");
  EXPECT_EQ(rooms, std::vector<std::string>{"00011048576|1"});
  const auto start = velmor_test::QueryRows(dir.File("Client.db"), "select LastCheckInTime from T_Room");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].substr(0, 4), "2010");
}

// Every request adds one line to standard output once it is over: time, interface, operation,
// room code when there is one, result code or "无应答", duration, and a failure's reason in the
// log's words.
TEST(Headless, EveryRequestAddsOneActivityLine) {
  q518sim::Simulator encoder;
  TTempDir dir;
  const std::uint16_t port = FreePort();
  WriteFile(dir.File("Option.ini"), velmor_test::DoorlockIni(port, encoder.devicePath()));
  TChild host({"--headless", "--data-dir", dir.Path()});
  ASSERT_EQ(host.ReadLine(), Q518::CardCycleWarning(2000, Now()));
  ASSERT_EQ(host.ReadLine(), "门锁接口监听服务器已经启动...");
  const auto issue = [](const std::string& ARoom, const std::string& ACheckIn) {
    return "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterID>R1</RegisterID><BuildingCode>00</BuildingCode>"
           "<FloorCode>01</FloorCode><RoomCode>" +
           ARoom + "</RoomCode><GuestName>李四</GuestName><CheckInDate>" + ACheckIn +
           "</CheckInDate><CheckInTime>15:30:00</CheckInTime><CheckOutDate>2010-08-27</CheckOutDate>"
           "<CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy></DoorRequest>";
  };
  struct Case {
    std::string request, line;
  };
  const Case cases[] = {
      {issue("1048576", "2010-08-26"), "<time> 门锁 发卡 房间 1048576 结果 200 用时 <n> ms"},
      {issue("0101", "2010-08-26"),
       "<time> 门锁 发卡 房间 0101 结果 500 用时 <n> ms，原因：房间号 0101 不是门锁编号（门锁编号须为 1048576 "
       "的整数倍）"},
      {issue("1048576", "2010-13-26"),
       "<time> 门锁 发卡 房间 1048576 结果 无应答 用时 <n> ms，原因：'2010-13-26 15:30:00' is not a valid date and "
       "time"},
      {"<DoorRequest type=\"ReadCard\"/>", "<time> 门锁 读卡 结果 200 用时 <n> ms"},
      {"<DoorRequest type=\"EraseCard\"/>", "<time> 门锁 注销 结果 200 用时 <n> ms"},
      {"<DoorRequest type=\"Shred\"/>", "<time> 门锁 Shred 结果 无应答 用时 <n> ms"},
      {"not a document",
       "<time> 门锁 未知操作 结果 无应答 用时 <n> ms，原因：请求不是格式正确的 XML 文档：syntax error（第 1 行，第 1 "
       "列）"},
  };
  for (const auto& c : cases) {
    TTestClient client(port);
    client.Send(c.request + '\0');
    client.ReadAll();
    EXPECT_EQ(velmor_test::ActivityWithoutTimes(host.ReadLine()), c.line) << c.request;
  }

  // The duration is the request's: a read from an encoder that never answers waits out the
  // library's 3 s.
  encoder.setFaults({.silent = true});
  TTestClient client(port);
  client.Send(std::string("<DoorRequest type=\"ReadCard\"/>") + '\0');
  client.ReadAll();
  const std::string line = host.ReadLine();
  EXPECT_EQ(velmor_test::ActivityWithoutTimes(line), "<time> 门锁 读卡 结果 500 用时 <n> ms，原因：发卡器无应答");
  const std::size_t used = line.find("用时 ");
  ASSERT_NE(used, std::string::npos) << line;
  EXPECT_GE(std::stoll(line.substr(used + std::string("用时 ").size())), 2900) << line;

  host.Signal(SIGTERM);
  EXPECT_EQ(host.ReadLine(), "接口监听服务器已经停止。");
  EXPECT_EQ(host.Wait(), 0);
}

// The locks' clock cycle at start-up: with CardYearBase left at 2000 today's cards would all be
// refused, and the panel and the log say so, naming the setting, before the listener starts; with
// the cycle of today it says nothing (unless the cycle ends within 60 days, when it names the next
// one); an unusable value is named among the door-lock settings instead.
TEST(Headless, TheLockCycleIsWarnedOfOnlyWhenTodaysCardsWouldBeRefused) {
  const TDateTimeFields today = DecodeDateTime(Now());
  const int todaysBase = 2000 + (today.Year - 2000) / 16 * 16;
  // The last 60 days of a cycle: 2 November to 31 December of its last year.
  const bool nearTheEnd = today.Year == todaysBase + 15 && (today.Month == 12 || (today.Month == 11 && today.Day >= 2));
  struct Case {
    std::string setting;
    std::vector<std::string> says;  // parts of the one warning line; empty: no warning
  };
  const Case cases[] = {
      {"", {"CardYearBase", "周期 2000-2015 内", "所有发卡都将被拒绝"}},
      {"CardYearBase=" + std::to_string(todaysBase) + "\r\n",
       nearTheEnd ? std::vector<std::string>{"CardYearBase", "改为 " + std::to_string(todaysBase + 16)}
                  : std::vector<std::string>{}},
      {"CardYearBase=2010\r\n", {"警告：门锁参数不可用", "CardYearBase", "“2010”"}},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    q518sim::Simulator encoder;
    const std::uint16_t port = FreePort();
    WriteFile(dir.File("Option.ini"), "[SysOption]\r\nWebPortNo=0\r\nDoorlockPortNo=" + std::to_string(port) +
                                          "\r\n[DoorlockOption]\r\nPortName=" + encoder.devicePath() +
                                          "\r\nAgentNum=258\r\n" + c.setting);
    TChild host({"--headless", "--data-dir", dir.Path()});
    std::vector<std::string> before;
    for (std::string line; (line = host.ReadLine()) != "门锁接口监听服务器已经启动...";) {
      ASSERT_FALSE(line.empty()) << c.setting << ": the listener never said it started";
      before.push_back(line);
    }
    if (c.says.empty()) {
      EXPECT_TRUE(before.empty()) << c.setting << testing::PrintToString(before);
    } else {
      ASSERT_EQ(before.size(), 1u) << c.setting << testing::PrintToString(before);
      for (const auto& part : c.says) EXPECT_NE(before[0].find(part), std::string::npos) << c.setting << before[0];
      const auto log = velmor_test::ReadLogEntries(LogFileNameFor(dir.Path(), Now()));
      EXPECT_NE(std::find(log.begin(), log.end(), before[0]), log.end()) << c.setting;
    }
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(), 0) << c.setting;
    EXPECT_EQ(encoder.stats().requests, 0u) << "start-up reads no card";
  }
}

// A host running across midnight (its clock started a few seconds before it through the test
// hook) writes each request to the file of its day, and removes the day files older than
// LogKeepDays at start and again at the roll.
TEST(Headless, TheLogRollsAtMidnightAndOldFilesGo) {
  q518sim::Simulator encoder;
  TTempDir dir;
  const std::uint16_t port = FreePort();
  WriteFile(dir.File("Option.ini"),
            velmor_test::DoorlockIni(port, encoder.devicePath()) + "[SysOption]\r\nWebPortNo=0\r\nLogKeepDays=3\r\n");
  for (const char* old : {"20300620.LOG", "20300627.LOG", "20300629.LOG", "notalog.LOG"}) WriteFile(dir.File(old), "x");
  TChild host({"--headless", "--data-dir", dir.Path()}, {"VELMOR_TEST_CLOCK=2030-06-30 23:59:56"});
  const std::string removed = "已删除 1 个超过保留天数的日志文件（[SysOption] LogKeepDays=3）";
  std::vector<std::string> startLines;
  for (std::string line; (line = host.ReadLine()) != "门锁接口监听服务器已经启动...";) {
    ASSERT_FALSE(line.empty()) << "the listener did not start";
    startLines.push_back(line);
  }
  EXPECT_EQ(std::count(startLines.begin(), startLines.end(),
                       "警告：已启用测试时钟（VELMOR_TEST_CLOCK），本次运行把启动时刻当作 2030-06-30 "
                       "23:59:56，而非本机时间"),
            1);
  EXPECT_EQ(std::count(startLines.begin(), startLines.end(), removed), 1);
  EXPECT_FALSE(velmor_test::FileExists(dir.File("20300620.LOG")));
  EXPECT_TRUE(velmor_test::FileExists(dir.File("20300627.LOG")));

  // Read requests, each told apart by its id, until one is served after midnight by the host's
  // clock (its panel line carries the time it was taken up).
  const auto read = [port](int AId) {
    TTestClient client(port);
    client.Send("<DoorRequest type=\"ReadCard\"><RequestID>" + std::to_string(AId) + "</RequestID></DoorRequest>" +
                std::string(1, '\0'));
    return client.ReadAll();
  };
  std::vector<std::string> lines;
  const auto servedOn = [&host, &lines]() -> std::string {
    for (std::string line; !(line = host.ReadLine()).empty();) {
      lines.push_back(line);
      if (line.find(" 门锁 读卡 ") == 19) return line.substr(0, 10);
    }
    return "";
  };
  EXPECT_FALSE(read(1).empty());
  ASSERT_EQ(servedOn(), "2030-06-30") << "the first request came too late for the test";
  int last = 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (std::string day; day != "2030-07-01";) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "midnight never came";
    EXPECT_FALSE(read(++last).empty());
    day = servedOn();
    ASSERT_FALSE(day.empty());
  }
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0);
  for (std::string line; !(line = host.ReadLine()).empty();) lines.push_back(line);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), removed), 1) << "said at the roll";

  const auto holds = [](const std::vector<std::string>& AEntries, const std::string& AText) {
    return std::count(AEntries.begin(), AEntries.end(), AText);
  };
  const auto request = [](int AId) {
    return "收到消息: \r\n<DoorRequest type=\"ReadCard\"><RequestID>" + std::to_string(AId) +
           "</RequestID></DoorRequest>";
  };
  const auto first = velmor_test::ReadLogEntries(dir.File("20300630.LOG"));
  const auto second = velmor_test::ReadLogEntries(dir.File("20300701.LOG"));
  EXPECT_EQ(holds(first, request(1)), 1);
  EXPECT_EQ(holds(second, request(1)), 0);
  EXPECT_EQ(holds(second, request(last)), 1);
  EXPECT_EQ(holds(first, request(last)), 0);
  EXPECT_EQ(holds(second, removed), 1);
  EXPECT_FALSE(velmor_test::FileExists(dir.File("20300627.LOG")));
  EXPECT_TRUE(velmor_test::FileExists(dir.File("20300629.LOG")));
  EXPECT_TRUE(velmor_test::FileExists(dir.File("notalog.LOG")));
}

// A test clock of any other form than the full one stops the start.
TEST(Headless, ATestClockOfAnotherFormStopsTheStart) {
  TTempDir dir;
  TChild host({"--headless", "--data-dir", dir.Path()}, {"VELMOR_TEST_CLOCK=+5s"});
  EXPECT_NE(host.Wait(), 0);
  EXPECT_EQ(host.ReadAllErr(), "velmor: VELMOR_TEST_CLOCK=+5s is not a date and time yyyy-MM-dd hh:mm:ss\n");
}

// The journal tells the story: a refused request gives one line with its reason, and so does
// each setting that is not taken.
TEST(Headless, EachRefusalAndIgnoredSettingIsOneLineWithItsReason) {
  q518sim::Simulator encoder;
  TTempDir dir;
  const std::uint16_t port = FreePort();
  WriteFile(dir.File("Option.ini"),
            velmor_test::DoorlockIni(port, encoder.devicePath(), "CardYearBase=2016\r\n") +
                "[SysOption]\r\nWebPortNo=0\r\nAllowedClients=127.0.0.1,bogus\r\nLogMaxMB=0\r\n");
  TChild host({"--headless", "--data-dir", dir.Path()});
  const auto client = TTestClient::ConnectWhenListening(port);
  client->Send(velmor_test::IssueRequest("0101", "2026-12-16", "14:00:00", "2026-12-17", "12:00:00", "0") +
               std::string(1, '\0'));
  EXPECT_NE(client->ReadAll().find("<ResultCode>500</ResultCode>"), std::string::npos);
  EXPECT_TRUE(encoder.requests().empty()) << "the refused request reached the encoder";
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0);
  std::vector<std::string> lines;
  std::istringstream out(host.ReadAllOut());
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  const auto linesWith = [&lines](const std::string& AText) {
    std::vector<std::string> found;
    for (const auto& line : lines)
      if (line.find(AText) != std::string::npos) found.push_back(line);
    return found;
  };
  const auto refused = linesWith("房间 0101");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find(" 结果 500 "), std::string::npos) << refused[0];
  EXPECT_NE(refused[0].find("，原因：房间号 0101 不是门锁编号（门锁编号须为 1048576 的整数倍）"), std::string::npos)
      << refused[0];
  EXPECT_EQ(linesWith("bogus"), std::vector<std::string>{"允许的客户端列表中的无效项已忽略：bogus"});
  EXPECT_EQ(linesWith("LogMaxMB"),
            std::vector<std::string>{"警告：[SysOption] LogMaxMB 须为 1 到 1048576 的整数，现按默认值 512：“0”"});
  EXPECT_EQ(host.ReadAllErr(), "");
}

// SIGTERM while a card is on the line: the request ends as it would have, its client gets the
// answer and its record is kept, and only then does the host stop. (A stop that shut the request's
// connection at once left a card written that the front desk was told nothing of.)
TEST(Headless, ARequestOnTheLineAtSigtermIsAnsweredAndKept) {
  std::mutex lock;
  std::condition_variable changed;
  bool onTheLine = false;
  q518sim::Options options;
  options.faults.replyDelayMs = 150;  // the issue takes several exchanges: the stop comes in their midst
  options.log = [&](const std::string&) {
    std::lock_guard hold(lock);
    onTheLine = true;
    changed.notify_all();
  };
  q518sim::Simulator encoder(options);
  TTempDir dir;
  const std::uint16_t port = FreePort();
  WriteFile(dir.File("Option.ini"), velmor_test::DoorlockIni(port, encoder.devicePath(), "SaveDoorlockRecord=1\r\n"));
  TChild init({"--init-db", "--data-dir", dir.Path()});
  ASSERT_EQ(init.Wait(), 0);

  TChild host({"--headless", "--data-dir", dir.Path()});
  const auto client = TTestClient::ConnectWhenListening(port);
  // One day from 15:30, the first card of the hour for lock 1: the layout's model says its bytes.
  client->Send(velmor_test::IssueRequest("1048576", "2010-08-26", "15:30:00", "2010-08-26", "16:00:00", "0") +
               std::string(1, '\0'));
  {
    std::unique_lock hold(lock);
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return onTheLine; }));
  }
  host.Signal(SIGTERM);
  const std::string answer = client->ReadAll();
  EXPECT_NE(answer.find("<ResultCode>200</ResultCode>"), std::string::npos) << answer;
  EXPECT_EQ(host.Wait(), 0);
  const q518sim::Card expected = velmor_test::ModelCard({0x5A3C, 0x00100000u, true, 2010, 8, 26, 15, 1, 1});
  EXPECT_EQ(encoder.card().block1, expected.block1);
  EXPECT_EQ(encoder.card().block2, expected.block2);
  const std::string cardNo = std::to_string(velmor_test::CardNumber(2010, 8, 26, 15, 1048576));
  EXPECT_NE(answer.find("<CardNo>" + cardNo + "</CardNo>"), std::string::npos) << answer;
  TChild exported({"--export-records", "--data-dir", dir.Path()});
  EXPECT_NE(exported.ReadAllOut().find(cardNo), std::string::npos) << "the record of the card is not kept";
  EXPECT_EQ(exported.Wait(), 0);
}
