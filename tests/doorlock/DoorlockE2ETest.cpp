// Door-lock requests end to end: TCP in, handler, record store, Q518 driver, the real library on
// a pseudo-terminal, the simulated encoder, and the response, log and rows that result.
#include <thread>

#include "DoorlockHost.h"

using namespace velmor_test;

namespace {

const std::string ReadRequest = "<DoorRequest type=\"ReadCard\"></DoorRequest>";
const std::string EraseRequest = "<DoorRequest type=\"EraseCard\"/>";
// Check-in 2010-08-26 15:30 gives the digits 2010 08 26 15 01; room code 1048576 is lock code 1.
constexpr long long CardNo2010 = 201008261501LL + 1048576;

std::string Joined(const std::vector<std::string>& AEntries) {
  std::string all;
  for (const auto& e : AEntries) all += "[" + e + "]\n";
  return all;
}

}  // namespace

TEST(DoorlockE2E, IssueReadEraseWithIssueRecords) {
  TDoorlockHost host({.SaveDoorlockRecord = true, .DelayMinutes = 30, .DelayMinutes2 = 60});
  const std::string request = IssueRequest("1048576", "2010-08-26", "16:00:00", "2010-08-28", "11:00:00", "0");
  EXPECT_EQ(host.Ask(request), Response("200", "发卡成功", CardNo2010));
  EXPECT_EQ(host.Ask(ReadRequest), Response("200", "读卡成功", CardNo2010));
  EXPECT_EQ(host.Ask(EraseRequest), Response("200", "注销卡成功 ", 0));
  EXPECT_TRUE(host.Sim.card().blank());
  EXPECT_EQ(host.Ask(ReadRequest), Response("200", "读卡成功", 0));

  const std::vector<std::string> expected = {
      "收到消息: \r\n" + request, "执行操作->", "发卡成功,卡号为:" + std::to_string(CardNo2010),
      "房间(1048576)发卡成功", "完成一次操作",
      "收到消息: \r\n" + ReadRequest, "执行操作->", "读卡成功,卡号为:" + std::to_string(CardNo2010),
      "读卡成功，卡号为：" + std::to_string(CardNo2010), "完成一次操作",
      "收到消息: \r\n" + EraseRequest, "执行操作->", "销卡成功", "注销卡成功", "完成一次操作",
      "收到消息: \r\n" + ReadRequest, "执行操作->", "读卡成功,卡号为:0", "读卡成功，卡号为：0", "完成一次操作"};
  EXPECT_EQ(host.LogEntries(), expected) << Joined(host.LogEntries());

  // The delays moved the start back 30 minutes and the end forward 60; the card keeps whole hours.
  const auto rows = host.Rows(
      "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName "
      "from T_IssueCardRecord");
  EXPECT_EQ(rows, std::vector<std::string>{"R001|" + std::to_string(CardNo2010) +
                                           "|00011048576|1|2010-08-26 15:30:00.000|2010-08-26 15:30:00.000|"
                                           "2010-08-28 12:00:00.000|0|张三"});
  EXPECT_TRUE(host.Rows("select * from T_Room").empty()) << "the room table is for UseNativeDoorlockDb only";
}

TEST(DoorlockE2E, NativeStartTimeAndCopies) {
  const int delay = MinutesBackToCardYears();
  TDoorlockHost host({.UseNativeDoorlockDb = true, .SaveDoorlockRecord = true, .DelayMinutes = delay});

  // A new card starts now less DelayMinutes, whatever check-in the request names.
  const TDateTime before = IncMinute(Now(), -delay);
  const std::string answer = host.Ask(IssueRequest("0", "2001-01-01", "08:00:00", "2010-06-03", "12:00:00", "false"));
  ASSERT_NE(answer.find("<ResultCode>200</ResultCode>"), std::string::npos) << answer;
  const auto rooms = host.Rows("select RoomNo, LastCheckInTime from T_Room");
  ASSERT_EQ(rooms.size(), 1u);
  const TDateTime stored = StoreTextToDateTime(rooms[0].substr(rooms[0].find('|') + 1));
  EXPECT_GE(stored, before);
  EXPECT_LE(stored, IncMinute(Now(), -delay));
  EXPECT_EQ(rooms[0].substr(0, 5), "00010");

  // A copy carries exactly the room's stored start.
  const auto f = DecodeDateTime(stored);
  char digits[32];
  std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d01", f.Year, f.Month, f.Day, f.Hour);
  for (const char* copy : {"1", "TRUE", "-1"}) {
    EXPECT_EQ(host.Ask(IssueRequest("0", "2012-05-05", "10:00:00", "2010-06-03", "12:00:00", copy)),
              Response("200", "发卡成功", std::stoll(digits)))
        << copy;
  }
  EXPECT_EQ(host.Rows("select LastCheckInTime from T_Room"), std::vector<std::string>{DateTimeToStoreText(stored)});
  // Every attempt is recorded; the copies record the stored start and the requested check-in.
  const auto records = host.Rows("select IsCopy, LastCheckInTime, CheckInTime from T_IssueCardRecord order by rowid");
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1], "1|" + DateTimeToStoreText(stored) + "|" +
                            DateTimeToStoreText(IncMinute(EncodeDateTime({2012, 5, 5, 10, 0, 0, 0}), -delay)));

  // A failed new card leaves the stored start alone.
  host.Sim.setFaults({.noCard = true});
  EXPECT_EQ(host.Ask(IssueRequest("0", "2012-05-05", "10:00:00", "2010-06-03", "12:00:00", "0")),
            Response("500", "发卡失败", 0));
  EXPECT_EQ(host.Rows("select LastCheckInTime from T_Room"), std::vector<std::string>{DateTimeToStoreText(stored)});
  EXPECT_EQ(host.Rows("select CardNo from T_IssueCardRecord order by rowid desc limit 1"), std::vector<std::string>{"0"});

  // A copy for a room the store does not know inserts the room even though the card fails.
  EXPECT_EQ(host.Ask(IssueRequest("9437184", "2012-05-05", "10:00:00", "2010-06-03", "12:00:00", "1")),
            Response("500", "发卡失败", 0));
  EXPECT_EQ(host.Rows("select count(*) from T_Room where RoomNo='00019437184'"), std::vector<std::string>{"1"});
  const auto log = host.LogEntries();
  EXPECT_NE(std::find(log.begin(), log.end(), "新建房间00019437184"), log.end()) << Joined(log);
}

TEST(DoorlockE2E, NoEncoderAnswers500WithTheLibrarysText) {
  TTempDir elsewhere;
  TDoorlockHost host({.PortName = elsewhere.File("no-such-port")});
  EXPECT_EQ(host.Ask(IssueRequest("1048576", "2010-08-26", "15:30:00", "2010-08-27", "12:00:00", "0")),
            Response("500", "发卡失败", 0));
  EXPECT_EQ(host.Ask(ReadRequest), Response("500", "读卡失败", 0));
  EXPECT_EQ(host.Ask(EraseRequest), Response("500", "注销卡失败 ", 0));
  const auto log = host.LogEntries();
  const std::vector<std::string> failures = {log[2], log[3], log[7], log[8], log[12], log[13]};
  EXPECT_EQ(failures, (std::vector<std::string>{"发卡失败：打开串口错误", "房间(1048576)发卡失败",
                                                "读卡失败：打开串口错误", "读卡失败", "销卡失败：打开串口错误",
                                                "注销卡失败"}))
      << Joined(log);
}

TEST(DoorlockE2E, WithoutADriverEveryCardRequestFails) {
  TDoorlockHost host({.InstallDriver = false});
  EXPECT_EQ(host.Ask(IssueRequest("1048576", "2010-08-26", "15:30:00", "2010-08-27", "12:00:00", "0")),
            Response("500", "发卡失败", 0));
  EXPECT_EQ(host.Ask(ReadRequest), Response("500", "读卡失败", 0));
  EXPECT_EQ(host.Ask(EraseRequest), Response("500", "注销卡失败 ", 0));
  EXPECT_TRUE(host.Sim.requests().empty());
}

TEST(DoorlockE2E, RequestShapes) {
  TDoorlockHost host;
  // Indented, with names of its own and entities in the texts: positions count elements only.
  const std::string indented =
      "<?xml version=\"1.0\"?>\n<Any type=\" \tIssueCard\r\n\">\n  <a/>\n  <b>R&amp;2</b>\n  <c>00</c>\n"
      "  <d>01</d>\n  <e>1048576</e>\n  <f>O&apos;Brien &lt;VIP&gt;</f>\n  <g>2010-08-26</g>\n  <h>15:30:00</h>\n"
      "  <i>2010-08-27</i>\n  <j>12:00:00</j>\n  <k>0</k>\n  <l>ignored</l>\n</Any>\n";
  EXPECT_EQ(host.Ask(indented), Response("200", "发卡成功", CardNo2010));
  // A date alone and an hour without seconds read as people type them.
  EXPECT_EQ(host.Ask(IssueRequest("1048576", "2010-8-26", "15:30", "2010-08-27", "", "0")),
            Response("200", "发卡成功", CardNo2010));
  // A huge guest name is just a name.
  EXPECT_EQ(host.Ask(IssueRequest("1048576", "2010-08-26", "15:30:00", "2010-08-27", "12:00:00", "0",
                                  std::string(12000, 'n'))),
            Response("200", "发卡成功", CardNo2010));
}

TEST(DoorlockE2E, RequestsThatGetNoResponse) {
  TDoorlockHost host;
  const std::string tenChildren =
      "<r type=\"IssueCard\"><a/><b>R</b><c>00</c><d>01</d><e>1048576</e><f>G</f><g>2010-08-26</g>"
      "<h>15:30:00</h><i>2010-08-27</i><j>12:00:00</j></r>";
  struct Case {
    std::string name, request;
    std::vector<std::string> tail;  // log entries after "收到消息"
  };
  const Case cases[] = {
      {"mis-cased type", "<DoorRequest type=\"issuecard\"/>", {"执行操作->", "完成一次操作"}},
      {"unknown type", "<DoorRequest type=\"Issue\"/>", {"执行操作->", "完成一次操作"}},
      {"no type", "<DoorRequest/>", {"执行操作->", "完成一次操作"}},
      {"ten children", tenChildren, {"执行操作->"}},
      {"empty", "", {}},
      {"not XML", "IssueCard please", {}},
      {"broken XML", "<DoorRequest type=\"ReadCard\"><a></DoorRequest>", {}},
      {"bad date", IssueRequest("1048576", "2010-02-30", "15:30:00", "2010-08-27", "12:00:00", "0"), {"执行操作->"}},
      {"room code not a number", IssueRequest("10A", "2010-08-26", "15:30:00", "2010-08-27", "12:00:00", "0"),
       {"执行操作->"}},
  };
  for (const auto& c : cases) {
    host.ClearLog();
    EXPECT_EQ(host.Ask(c.request), "") << c.name;
    auto expected = c.tail;
    expected.insert(expected.begin(), "收到消息: \r\n" + c.request);
    EXPECT_EQ(host.LogEntries(), expected) << c.name << "\n" << Joined(host.LogEntries());
  }
  // Bytes that are not UTF-8 reach the handler as the empty request.
  host.ClearLog();
  EXPECT_EQ(host.Ask("<DoorRequest type=\"ReadCard\">\xB7\xA2</DoorRequest>"), "");
  EXPECT_EQ(host.LogEntries(), std::vector<std::string>{"收到消息: \r\n"});
  EXPECT_TRUE(host.Sim.requests().empty()) << "a bad request reached the encoder";
}

TEST(DoorlockE2E, AgentNumberThatIsNoNumberNeverReachesTheEncoder) {
  TDoorlockHost host({.AgentNum = ""});
  EXPECT_EQ(host.Ask(IssueRequest("1048576", "2010-08-26", "15:30:00", "2010-08-27", "12:00:00", "0")), "");
  EXPECT_EQ(host.Ask(EraseRequest), "");
  EXPECT_TRUE(host.Sim.requests().empty());
  EXPECT_NE(host.Ask(ReadRequest).find("<ResultCode>200</ResultCode>"), std::string::npos)
      << "reading needs no agent number";
}

TEST(DoorlockE2E, MissingDatabaseIsLoggedAndCardsAreStillIssued) {
  TDoorlockHost host({.UseNativeDoorlockDb = true, .SaveDoorlockRecord = true,
                      .DelayMinutes = MinutesBackToCardYears(), .CreateDatabase = false});
  const std::string answer = host.Ask(IssueRequest("0", "2010-08-26", "15:30:00", "2010-06-03", "12:00:00", "1"));
  EXPECT_NE(answer.find("<ResultCode>200</ResultCode>"), std::string::npos) << answer;
  EXPECT_FALSE(FileExists(host.DatabasePath())) << "the host created the database";
  const auto log = host.LogEntries();
  ASSERT_GE(log.size(), 4u);
  EXPECT_NE(log[0].find("Client.db"), std::string::npos) << Joined(log);  // the open failure
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& e) { return e.rfind("数据库未打开：", 0) == 0; }), 3)
      << Joined(log);  // lookup, insert, issue record
}

TEST(DoorlockE2E, LockedDatabaseDelaysButDoesNotFailTheCard) {
  TDoorlockHost host({.SaveDoorlockRecord = true});
  SQLite::Database other(host.DatabasePath(), SQLite::OPEN_READWRITE);
  other.exec("begin exclusive");
  EXPECT_EQ(host.Ask(IssueRequest("1048576", "2010-08-26", "15:30:00", "2010-08-27", "12:00:00", "0")),
            Response("200", "发卡成功", CardNo2010));
  other.exec("rollback");
  const auto log = host.LogEntries();
  EXPECT_NE(std::find(log.begin(), log.end(), "database is locked"), log.end()) << Joined(log);
  EXPECT_TRUE(host.Rows("select * from T_IssueCardRecord").empty());
}

TEST(DoorlockE2E, TwentyClientsCopyTheSameRoomAtOnce) {
  TDoorlockHost host({.UseNativeDoorlockDb = true, .SaveDoorlockRecord = true, .DelayMinutes = MinutesBackToCardYears()});
  constexpr int Clients = 20;
  std::vector<std::string> answers(Clients);
  std::vector<std::thread> threads;
  for (int i = 0; i < Clients; ++i)
    threads.emplace_back([&, i] {
      TTestClient client(host.Server->Port());
      client.Send(IssueRequest("0", "2010-08-26", "15:30:00", "2010-06-03", "12:00:00", "1", "guest" + std::to_string(i)) + '\0');
      answers[static_cast<std::size_t>(i)] = client.ReadAll();
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(host.Server->WaitUntilIdle(std::chrono::seconds(30)));

  for (const auto& a : answers) EXPECT_EQ(a, answers[0]) << "every copy carries the same start";
  EXPECT_NE(answers[0].find("<ResultCode>200</ResultCode>"), std::string::npos) << answers[0];
  EXPECT_EQ(host.Rows("select count(*) from T_Room"), std::vector<std::string>{"1"});
  EXPECT_EQ(host.Rows("select count(*), count(distinct GuestName), count(distinct LastCheckInTime) from T_IssueCardRecord"),
            std::vector<std::string>{"20|20|1"});
}
