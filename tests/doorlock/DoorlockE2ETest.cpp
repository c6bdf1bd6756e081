// Door-lock requests end to end: TCP in, handler, record store, Q518 driver, the real library on
// a pseudo-terminal, the simulated encoder, and the response, log and rows that result.
#include <thread>

#include "DoorlockHost.h"

using namespace velmor_test;

namespace {

// A ReadCard request needs no child elements. The handler goes by the type attribute, which must
// be spelt exactly as here: a mis-cased type gets no response.
const std::string ReadRequest = "<DoorRequest type=\"ReadCard\"></DoorRequest>";
// The self-closing form is accepted as readily as an open and close pair, since erasing needs no
// children either.
const std::string EraseRequest = "<DoorRequest type=\"EraseCard\"/>";
// Check-in 2010-08-26 15:30 gives the digits 2010 08 26 15 01; room code 1048576 is lock code 1.
constexpr long long CardNo2010 = 201008261501LL + 1048576;

// Puts each log entry in brackets on a line of its own, so a failed expectation shows leading or
// trailing spaces and empty entries that a plain join would hide.
std::string Joined(const std::vector<std::string>& AEntries) {
  std::string all;
  for (const auto& e : AEntries) all += "[" + e + "]\n";
  return all;
}

}  // namespace

// One card for lock code 1 goes through issue, read, erase and read again. The log and the issue
// record are then compared whole, so an extra, missing or reordered log line fails the test.
TEST(DoorlockE2E, IssueReadEraseWithIssueRecords) {
  // DelayMinutes moves the card's start earlier and DelayMinutes2 moves its end later. 16:00 less
  // 30 minutes is 15:30, so the number's hour digits are 15, as in CardNo2010. 11:00 plus 60
  // minutes is the 12:00 the record shows.
  TDoorlockHost host({.SaveDoorlockRecord = true, .DelayMinutes = 30, .DelayMinutes2 = 60});
  const std::string request = IssueRequest("1048576", "2010-08-26", "16:00:00", "2010-08-28", "11:00:00", "0");
  EXPECT_EQ(host.Ask(request), Response("200", "发卡成功", CardNo2010));
  EXPECT_EQ(host.Ask(ReadRequest), Response("200", "读卡成功", CardNo2010));
  // The erase answer's text ends in a space, and the answer is compared byte for byte, so the
  // expected text keeps that space.
  EXPECT_EQ(host.Ask(EraseRequest), Response("200", "注销卡成功 ", 0));
  EXPECT_TRUE(host.Sim.card().blank());
  // An erased card is blank. It still reads with code 200, as number 0.
  EXPECT_EQ(host.Ask(ReadRequest), Response("200", "读卡成功", 0));

  // Each request leaves five entries: the message as received, the start of the operation, the
  // driver's line, the handler's line, and the end. A read logs the number twice, once with ASCII
  // and once with full-width punctuation.
  const std::vector<std::string> expected = {"收到消息: \r\n" + request,
                                             "执行操作->",
                                             "发卡成功,卡号为:" + std::to_string(CardNo2010),
                                             "房间(1048576)发卡成功",
                                             "完成一次操作",
                                             "收到消息: \r\n" + ReadRequest,
                                             "执行操作->",
                                             "读卡成功,卡号为:" + std::to_string(CardNo2010),
                                             "读卡成功，卡号为：" + std::to_string(CardNo2010),
                                             "完成一次操作",
                                             "收到消息: \r\n" + EraseRequest,
                                             "执行操作->",
                                             "销卡成功",
                                             "注销卡成功",
                                             "完成一次操作",
                                             "收到消息: \r\n" + ReadRequest,
                                             "执行操作->",
                                             "读卡成功,卡号为:0",
                                             "读卡成功，卡号为：0",
                                             "完成一次操作"};
  EXPECT_EQ(host.LogEntries(), expected) << Joined(host.LogEntries());

  // The delays moved the start back 30 minutes and the end forward 60; the card keeps whole hours.
  const auto rows = host.Rows(
      "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName "
      "from T_IssueCardRecord");
  // RoomNo is the room code with "0001" before it, the same form T_Room uses in the native tests.
  // For a new card, CheckInTime and LastCheckInTime are both the delayed start. R001 and 张三 are
  // what the request carries when the test passes no registration or guest.
  EXPECT_EQ(rows, std::vector<std::string>{"R001|" + std::to_string(CardNo2010) +
                                           "|00011048576|1|2010-08-26 15:30:00.000|2010-08-26 15:30:00.000|"
                                           "2010-08-28 12:00:00.000|0|张三"});
  // With UseNativeDoorlockDb off, T_Room stays empty even though issue records are saved.
  EXPECT_TRUE(host.Rows("select * from T_Room").empty()) << "the room table is for UseNativeDoorlockDb only";
}

// With UseNativeDoorlockDb, a new card ignores the requested check-in and starts at the current
// time less DelayMinutes. The room keeps that start in T_Room for its copies.
TEST(DoorlockE2E, NativeStartTimeAndCopies) {
  // The same delay goes into the host and into the bounds below, so the two agree whatever
  // MinutesBackToCardYears returns.
  const int delay = MinutesBackToCardYears();
  TDoorlockHost host({.UseNativeDoorlockDb = true, .SaveDoorlockRecord = true, .DelayMinutes = delay});

  // A new card starts now less DelayMinutes, whatever check-in the request names.
  const TDateTime before = IncMinute(Now(), -delay);
  // The first bound is taken before the request and the second after the answer, so the stored
  // start must fall between the two clocks.
  const std::string answer =
      host.Ask(IssueRequest("1048576", "2001-01-01", "08:00:00", "2010-06-03", "12:00:00", "false"));
  ASSERT_NE(answer.find("<ResultCode>200</ResultCode>"), std::string::npos) << answer;
  const auto rooms = host.Rows("select RoomNo, LastCheckInTime from T_Room");
  ASSERT_EQ(rooms.size(), 1u);
  // Rows come back as their columns joined by '|'. The text after the first bar is the stored
  // time, and the text before it is the room number checked below.
  const TDateTime stored = StoreTextToDateTime(rooms[0].substr(rooms[0].find('|') + 1));
  // The store keeps whole milliseconds, and a time moved by minutes is a sum of doubles that may
  // land a hair off the store's value for the same millisecond: compare in milliseconds.
  EXPECT_GE(DateTimeToMilliSeconds(stored), DateTimeToMilliSeconds(before)) << DateTimeToStoreText(stored);
  EXPECT_LE(DateTimeToMilliSeconds(stored), DateTimeToMilliSeconds(IncMinute(Now(), -delay)))
      << DateTimeToStoreText(stored);
  EXPECT_EQ(rooms[0].substr(0, rooms[0].find('|')), "00011048576");

  // A copy carries exactly the room's stored start.
  const auto f = DecodeDateTime(stored);
  // The expected number is built the way a card number is made: the year, month, day and hour of
  // the stored start, then "01", then the room code 1048576 added.
  char digits[32];
  std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d01", f.Year, f.Month, f.Day, f.Hour);
  // "1", "TRUE" and "-1" each ask for a copy. Every answer carries the stored start, not the
  // 2012-05-05 10:00 check-in the request names.
  for (const char* copy : {"1", "TRUE", "-1"}) {
    EXPECT_EQ(host.Ask(IssueRequest("1048576", "2012-05-05", "10:00:00", "2010-06-03", "12:00:00", copy)),
              Response("200", "发卡成功", std::stoll(digits) + 1048576))
        << copy;
  }
  // Copies read the room's start but leave it as it was.
  EXPECT_EQ(host.Rows("select LastCheckInTime from T_Room"), std::vector<std::string>{DateTimeToStoreText(stored)});
  // Every attempt is recorded; the copies record the stored start and the requested check-in.
  const auto records = host.Rows("select IsCopy, LastCheckInTime, CheckInTime from T_IssueCardRecord order by rowid");
  // One new card and three copies give four records, in rowid order.
  ASSERT_EQ(records.size(), 4u);
  // records[1] is the first copy. It records the room's stored start as LastCheckInTime. Its
  // CheckInTime is the requested check-in moved back by the same delay, even though the card it
  // made does not use that time.
  EXPECT_EQ(records[1], "1|" + DateTimeToStoreText(stored) + "|" +
                            DateTimeToStoreText(IncMinute(EncodeDateTime({2012, 5, 5, 10, 0, 0, 0}), -delay)));

  // A failed new card leaves the stored start alone.
  host.Sim.setFaults({.noCard = true});
  // With the noCard fault the new card fails. T_Room keeps the earlier card's start, and the
  // attempt is recorded with card number 0.
  EXPECT_EQ(host.Ask(IssueRequest("1048576", "2012-05-05", "10:00:00", "2010-06-03", "12:00:00", "0")),
            Response("500", "发卡失败", 0));
  EXPECT_EQ(host.Rows("select LastCheckInTime from T_Room"), std::vector<std::string>{DateTimeToStoreText(stored)});
  EXPECT_EQ(host.Rows("select CardNo from T_IssueCardRecord order by rowid desc limit 1"),
            std::vector<std::string>{"0"});

  // A copy for a room the store does not know inserts the room even though the card fails.
  EXPECT_EQ(host.Ask(IssueRequest("9437184", "2012-05-05", "10:00:00", "2010-06-03", "12:00:00", "1")),
            Response("500", "发卡失败", 0));
  // 9437184 is nine times 1048576. The noCard fault is still set, so the card fails, yet the room
  // row exists afterwards and the log names it.
  EXPECT_EQ(host.Rows("select count(*) from T_Room where RoomNo='00019437184'"), std::vector<std::string>{"1"});
  const auto log = host.LogEntries();
  EXPECT_NE(std::find(log.begin(), log.end(), "新建房间00019437184"), log.end()) << Joined(log);
}

// The port path lies in a fresh temporary directory, so opening it fails for every request and
// each one answers 500.
TEST(DoorlockE2E, NoEncoderAnswers500WithTheLibrarysText) {
  TTempDir elsewhere;
  TDoorlockHost host({.PortName = elsewhere.File("no-such-port")});
  EXPECT_EQ(host.Ask(IssueRequest("1048576", "2010-08-26", "15:30:00", "2010-08-27", "12:00:00", "0")),
            Response("500", "发卡失败", 0));
  EXPECT_EQ(host.Ask(ReadRequest), Response("500", "读卡失败", 0));
  EXPECT_EQ(host.Ask(EraseRequest), Response("500", "注销卡失败 ", 0));
  const auto log = host.LogEntries();
  // With five entries per request, the two failure lines sit at 2 and 3, 7 and 8, and 12 and 13.
  // The first of each pair carries the library's text after the colon.
  const std::vector<std::string> failures = {log[2], log[3], log[7], log[8], log[12], log[13]};
  EXPECT_EQ(failures,
            (std::vector<std::string>{"发卡失败：打开串口错误", "房间(1048576)发卡失败", "读卡失败：打开串口错误",
                                      "读卡失败", "销卡失败：打开串口错误", "注销卡失败"}))
      << Joined(log);
}

// With InstallDriver false, each kind of request answers 500 and nothing reaches the simulated
// encoder.
TEST(DoorlockE2E, WithoutADriverEveryCardRequestFails) {
  TDoorlockHost host({.InstallDriver = false});
  EXPECT_EQ(host.Ask(IssueRequest("1048576", "2010-08-26", "15:30:00", "2010-08-27", "12:00:00", "0")),
            Response("500", "发卡失败", 0));
  EXPECT_EQ(host.Ask(ReadRequest), Response("500", "读卡失败", 0));
  EXPECT_EQ(host.Ask(EraseRequest), Response("500", "注销卡失败 ", 0));
  EXPECT_TRUE(host.Sim.requests().empty());
}

// The children are taken by position, not by name. The fifth is the room code, the sixth the
// guest, the seventh to tenth the stay, and the eleventh the copy flag. A twelfth is ignored, and
// the white space around the type is not counted.
TEST(DoorlockE2E, RequestShapes) {
  TDoorlockHost host;
  // Indented, with names of its own and entities in the texts: positions count elements only.
  const std::string indented =
      "<?xml version=\"1.0\"?>\n<Any type=\" \tIssueCard\r\n\">\n  <a/>\n  <b>R&amp;2</b>\n  <c>00</c>\n"
      "  <d>01</d>\n  <e>1048576</e>\n  <f>O&apos;Brien &lt;VIP&gt;</f>\n  <g>2010-08-26</g>\n  <h>15:30:00</h>\n"
      "  <i>2010-08-27</i>\n  <j>12:00:00</j>\n  <k>0</k>\n  <l>ignored</l>\n</Any>\n";
  // Entities are decoded in every text. 15:30 gives hour 15 and so CardNo2010, since this host
  // moves neither end of the stay.
  EXPECT_EQ(host.Ask(indented), Response("200", "发卡成功", CardNo2010));
  // A date alone and an hour without seconds read as people type them.
  EXPECT_EQ(host.Ask(IssueRequest("1048576", "2010-8-26", "15:30", "2010-08-27", "", "0")),
            Response("200", "发卡成功", CardNo2010));
  // A huge guest name is just a name.
  EXPECT_EQ(host.Ask(IssueRequest("1048576", "2010-08-26", "15:30:00", "2010-08-27", "12:00:00", "0",
                                  std::string(12000, 'n'))),
            Response("200", "发卡成功", CardNo2010));
}

// Every case here gets an empty answer, and the log tail shows how far each got. A parse error
// stops before "执行操作->". An unknown or mis-cased type goes straight to "完成一次操作". A bad field stops
// with "请求未完成：".
TEST(DoorlockE2E, RequestsThatGetNoResponse) {
  TDoorlockHost host;
  const std::string tenChildren =
      "<r type=\"IssueCard\"><a/><b>R</b><c>00</c><d>01</d><e>1048576</e><f>G</f><g>2010-08-26</g>"
      "<h>15:30:00</h><i>2010-08-27</i><j>12:00:00</j></r>";
  struct Case {
    std::string name, request;
    std::vector<std::string> tail;  // log entries after "收到消息"
  };
  // "ten children" shows IssueCard needs eleven children, while RequestShapes shows a twelfth is
  // allowed. "2010-02-30" fails as a date and time, not as a parse error.
  const Case cases[] = {
      {"mis-cased type", "<DoorRequest type=\"issuecard\"/>", {"执行操作->", "完成一次操作"}},
      {"unknown type", "<DoorRequest type=\"Issue\"/>", {"执行操作->", "完成一次操作"}},
      {"no type", "<DoorRequest/>", {"执行操作->", "完成一次操作"}},
      {"ten children", tenChildren, {"执行操作->", "请求未完成：IssueCard 请求只有 10 个子元素，需要 11 个"}},
      {"empty", "", {"请求未完成：请求不是格式正确的 XML 文档：no element found（第 1 行，第 1 列）"}},
      {"not XML", "IssueCard please", {"请求未完成：请求不是格式正确的 XML 文档：syntax error（第 1 行，第 1 列）"}},
      {"broken XML",
       "<DoorRequest type=\"ReadCard\"><a></DoorRequest>",
       {"请求未完成：请求不是格式正确的 XML 文档：mismatched tag（第 1 行，第 35 列）"}},
      {"bad date",
       IssueRequest("1048576", "2010-02-30", "15:30:00", "2010-08-27", "12:00:00", "0"),
       {"执行操作->", "请求未完成：'2010-02-30 15:30:00' is not a valid date and time"}},
      {"room code not a number",
       IssueRequest("10A", "2010-08-26", "15:30:00", "2010-08-27", "12:00:00", "0"),
       {"执行操作->", "请求未完成：房间号“10A”不是 32 位十进制整数"}},
      {"room code beyond 32 bits",
       IssueRequest("4294967296", "2010-08-26", "15:30:00", "2010-08-27", "12:00:00", "0"),
       {"执行操作->", "请求未完成：房间号“4294967296”不是 32 位十进制整数"}},
  };
  for (const auto& c : cases) {
    host.ClearLog();
    // No response is sent for any of these, so Ask returns the empty string.
    EXPECT_EQ(host.Ask(c.request), "") << c.name;
    auto expected = c.tail;
    expected.insert(expected.begin(), "收到消息: \r\n" + c.request);
    EXPECT_EQ(host.LogEntries(), expected) << c.name << "\n" << Joined(host.LogEntries());
  }
  // Bytes that are not UTF-8 reach the handler as the empty request.
  host.ClearLog();
  EXPECT_EQ(host.Ask("<DoorRequest type=\"ReadCard\">\xB7\xA2</DoorRequest>"), "");
  EXPECT_EQ(host.LogEntries(),
            (std::vector<std::string>{
                "收到消息: \r\n", "请求未完成：请求不是格式正确的 XML 文档：no element found（第 1 行，第 1 列）"}));
  // The encoder must have heard nothing from any of the cases above.
  EXPECT_TRUE(host.Sim.requests().empty()) << "a bad request reached the encoder";
}

namespace {

// Each is a ReadCard request were it well-formed; the log line follows "请求未完成：请求不是格式正确的 XML 文档：".
struct TMalformed {
  // why is the parser's reason followed by its line and column, both counted from 1.
  std::string name, request, why;
};
// Columns count from 1: <DoorRequest type="ReadCard"/> is 30 characters long, so the junk after it
// starts in column 31. A DOCTYPE is refused in both forms, so an entity it declares never reaches
// the type attribute.
const TMalformed MalformedReads[] = {
    {"two root elements", "<DoorRequest type=\"ReadCard\"/><DoorRequest type=\"ReadCard\"/>",
     "junk after document element（第 1 行，第 31 列）"},
    {"text after the root", "<DoorRequest type=\"ReadCard\"/>\n1", "junk after document element（第 2 行，第 1 列）"},
    {"undeclared entity", "<DoorRequest type=\"ReadCard\"><a>&foo;</a></DoorRequest>",
     "undefined entity（第 1 行，第 33 列）"},
    {"bare ampersand", "<DoorRequest type=\"ReadCard\"><a>A&B</a></DoorRequest>",
     "not well-formed (invalid token)（第 1 行，第 36 列）"},
    {"duplicate attribute", "<DoorRequest type=\"ReadCard\" type=\"ReadCard\"/>",
     "duplicate attribute（第 1 行，第 30 列）"},
    {"raw control character", "<DoorRequest type=\"ReadCard\">\x01</DoorRequest>",
     "not well-formed (invalid token)（第 1 行，第 30 列）"},
    {"reference to NUL", "<DoorRequest type=\"ReadCard\">&#0;</DoorRequest>",
     "reference to invalid character number（第 1 行，第 30 列）"},
    {"reference to a surrogate", "<DoorRequest type=\"ReadCard\">&#xD800;</DoorRequest>",
     "reference to invalid character number（第 1 行，第 30 列）"},
    {"DOCTYPE", "<!DOCTYPE DoorRequest><DoorRequest type=\"ReadCard\"/>",
     "不接受文档类型声明（DOCTYPE）（第 1 行，第 22 列）"},
    {"DOCTYPE that names the type", "<!DOCTYPE DoorRequest [<!ENTITY t \"ReadCard\">]><DoorRequest type=\"&t;\"/>",
     "不接受文档类型声明（DOCTYPE）（第 1 行，第 23 列）"},
};

}  // namespace

// Each malformed document gets no answer and exactly two log entries. The request appears in the
// first entry as AsLogged renders it.
TEST(DoorlockE2E, DocumentsThatAreNotWellFormedGetNoResponseAndTheLogSaysWhy) {
  TDoorlockHost host;
  for (const auto& c : MalformedReads) {
    host.ClearLog();
    EXPECT_EQ(host.Ask(c.request), "") << c.name;
    EXPECT_EQ(host.LogEntries(), (std::vector<std::string>{"收到消息: \r\n" + AsLogged(c.request),
                                                           "请求未完成：请求不是格式正确的 XML 文档：" + c.why}))
        << c.name << "\n"
        << Joined(host.LogEntries());
    EXPECT_TRUE(host.Sim.requests().empty()) << c.name << " reached the encoder";
    // The host goes on serving.
    EXPECT_EQ(host.Ask(ReadRequest), Response("200", "读卡成功", 0)) << "after " << c.name;
    // The requests are cleared after the good read, so the next case's empty-requests check sees
    // only that case.
    host.Sim.clearRequests();
  }
}

// The guest name is a four-byte, a three-byte and a four-byte UTF-8 character, 11 bytes in all as
// the hex shows. It reaches the record unchanged, and so does a registration id ending in a
// four-byte sequence.
TEST(DoorlockE2E, GuestNameBeyondThreeByteCharactersIsIssuedAndStoredIntact) {
  TDoorlockHost host({.SaveDoorlockRecord = true});
  const std::string guest = "𠮷田😀";
  const std::string request =
      IssueRequest("1048576", "2010-08-26", "15:30:00", "2010-08-27", "12:00:00", "0", guest, "R\xF0\x9F\x8F\xA8");
  EXPECT_EQ(host.Ask(request), Response("200", "发卡成功", CardNo2010));
  EXPECT_EQ(host.Rows("select RegisterId, GuestName, hex(GuestName) from T_IssueCardRecord"),
            std::vector<std::string>{"R\xF0\x9F\x8F\xA8|" + guest + "|F0A0AEB7E794B0F09F9880"});
  // The log's code page has neither 𠮷 nor the emoji: there they are "?".
  const auto log = host.LogEntries();
  ASSERT_FALSE(log.empty());
  // log[0] is the received message. Only characters the log's code page has survive there; the
  // rest become "?".
  EXPECT_NE(log[0].find("<GuestName>?田?</GuestName>"), std::string::npos) << Joined(log);
}

// An empty AgentNum stops issue and erase after "执行操作->", before the encoder. Reading still
// answers 200.
TEST(DoorlockE2E, AgentNumberThatIsNoNumberNeverReachesTheEncoderAndTheLogSaysWhy) {
  TDoorlockHost host({.AgentNum = ""});
  const std::string request = IssueRequest("1048576", "2010-08-26", "15:30:00", "2010-08-27", "12:00:00", "0");
  EXPECT_EQ(host.Ask(request), "");
  EXPECT_EQ(host.Ask(EraseRequest), "");
  EXPECT_TRUE(host.Sim.requests().empty());
  const std::string why = "请求未完成：门锁参数 AgentNum（代理标识）的值“”不是十进制整数";
  EXPECT_EQ(host.LogEntries(), (std::vector<std::string>{"收到消息: \r\n" + request, "执行操作->", why,
                                                         "收到消息: \r\n" + EraseRequest, "执行操作->", why}))
      << Joined(host.LogEntries());
  EXPECT_NE(host.Ask(ReadRequest).find("<ResultCode>200</ResultCode>"), std::string::npos)
      << "reading needs no agent number";
}

// Client.db is missing: cards are still issued, a copy carries the start of the room's card from
// what waits, and everything arrives once the installer creates the store.
TEST(DoorlockE2E, MissingDatabaseIsLoggedCardsAreIssuedAndTheirRecordsArriveOnceItIsThere) {
  // CreateDatabase false leaves Client.db absent. With UseNativeDoorlockDb, a copy needs the
  // room's start, which here can come only from the write that is still waiting.
  TDoorlockHost host({.UseNativeDoorlockDb = true,
                      .SaveDoorlockRecord = true,
                      .DelayMinutes = MinutesBackToCardYears(),
                      .CreateDatabase = false});
  const std::string answer = host.Ask(IssueRequest("1048576", "2010-08-26", "15:30:00", "2010-06-03", "12:00:00", "0"));
  EXPECT_NE(answer.find("<ResultCode>200</ResultCode>"), std::string::npos) << answer;
  // The host must not create the store itself. Its creation is left to CreateRecordDatabase below.
  EXPECT_FALSE(FileExists(host.DatabasePath())) << "the host created the database";
  auto log = host.LogEntries();
  ASSERT_GE(log.size(), 3u);
  // Ahead of the received message, the first entry is the store's failure to open, naming
  // Client.db.
  EXPECT_NE(log[0].find("Client.db"), std::string::npos) << Joined(log);  // the open failure
  const auto notOpen = [](const std::string& e) { return e.rfind("数据库未打开：", 0) == 0; };
  EXPECT_EQ(std::count_if(log.begin(), log.end(), notOpen), 1) << Joined(log);  // the room's start with the record

  // The copy carries the start of the card just made, which waits to be written: the same number.
  const auto card = host.Sim.card();
  const std::string copy = host.Ask(IssueRequest("1048576", "2010-08-26", "15:30:00", "2010-06-03", "12:00:00", "1"));
  // The same answer text means the same card number, so the copy took its start from the new
  // card's waiting write.
  EXPECT_EQ(copy, answer);
  EXPECT_EQ(host.Sim.card().block2, card.block2);  // the start and the stay

  CreateRecordDatabase(host.DatabasePath());
  // WaitUntilNoneWaiting returns true once every waiting write has reached the store, giving up
  // after 20 seconds.
  ASSERT_TRUE(DoorlockRecordManager->WaitUntilNoneWaiting(std::chrono::seconds(20)));
  const auto start = host.Rows("select LastCheckInTime from T_Room where RoomNo='00011048576'");
  ASSERT_EQ(start.size(), 1u);
  // Ordered by IsCopy, both the new card's record and the copy's carry the room's start: "0|1" and
  // "1|1".
  EXPECT_EQ(host.Rows("select IsCopy, LastCheckInTime = '" + start[0] + "' from T_IssueCardRecord order by IsCopy"),
            (std::vector<std::string>{"0|1", "1|1"}));
}

TEST(DoorlockE2E, LockedDatabaseDelaysButDoesNotFailTheCardAndItsRecordFollows) {
  TDoorlockHost host({.SaveDoorlockRecord = true});
  // A second connection holds an exclusive transaction, so the host's record write meets "database
  // is locked" while the card itself is still issued.
  SQLite::Database other(host.DatabasePath(), SQLite::OPEN_READWRITE);
  other.exec("begin exclusive");
  EXPECT_EQ(host.Ask(IssueRequest("1048576", "2010-08-26", "15:30:00", "2010-08-27", "12:00:00", "0")),
            Response("200", "发卡成功", CardNo2010));
  // Nothing is written while the lock is held. The record waits and reaches the table only after
  // the rollback.
  EXPECT_TRUE(host.Rows("select * from T_IssueCardRecord").empty());
  other.exec("rollback");
  const auto log = host.LogEntries();
  EXPECT_NE(std::find(log.begin(), log.end(), "database is locked"), log.end()) << Joined(log);
  ASSERT_TRUE(DoorlockRecordManager->WaitUntilNoneWaiting(std::chrono::seconds(20)));
  EXPECT_EQ(host.Rows("select RoomNo, CardNo from T_IssueCardRecord"),
            std::vector<std::string>{"00011048576|" + std::to_string(CardNo2010)});
}

// Twenty threads each open their own connection and ask, all at once, for a copy for the same
// room, which the fresh native store does not yet hold.
TEST(DoorlockE2E, TwentyClientsCopyTheSameRoomAtOnce) {
  TDoorlockHost host(
      {.UseNativeDoorlockDb = true, .SaveDoorlockRecord = true, .DelayMinutes = MinutesBackToCardYears()});
  constexpr int Clients = 20;
  std::vector<std::string> answers(Clients);
  std::vector<std::thread> threads;
  for (int i = 0; i < Clients; ++i)
    threads.emplace_back([&, i] {
      TTestClient client(host.Server->Port());
      client.Send(IssueRequest("1048576", "2010-08-26", "15:30:00", "2010-06-03", "12:00:00", "1",
                               "guest" + std::to_string(i)) +
                  '\0');
      // Each thread writes only its own slot of a vector sized before any thread starts, and every
      // thread is joined before the answers are read.
      answers[static_cast<std::size_t>(i)] = client.ReadAll();
    });
  for (auto& t : threads) t.join();
  // WaitUntilIdle lets the server finish every connection, so the rows counted below are complete.
  ASSERT_TRUE(host.Server->WaitUntilIdle(std::chrono::seconds(30)));

  // Equal answers mean a single start was chosen and every copy used it. The single T_Room row and
  // the one distinct LastCheckInTime confirm this.
  for (const auto& a : answers) EXPECT_EQ(a, answers[0]) << "every copy carries the same start";
  EXPECT_NE(answers[0].find("<ResultCode>200</ResultCode>"), std::string::npos) << answers[0];
  EXPECT_EQ(host.Rows("select count(*) from T_Room"), std::vector<std::string>{"1"});
  EXPECT_EQ(
      host.Rows("select count(*), count(distinct GuestName), count(distinct LastCheckInTime) from T_IssueCardRecord"),
      std::vector<std::string>{"20|20|1"});
}

TEST(DoorlockE2E, CardsTheCardCannotHoldAreRefusedAndTheCardIsNotTouched) {
  TDoorlockHost host({.SaveDoorlockRecord = true, .DelayMinutes2 = 60});
  struct Case {
    std::string request, reason;
  };
  // Room codes must be multiples of 1048576: 0101 is 101, and 200000 and 983040 are below it. With
  // DelayMinutes2 at 60, the 64-day case runs from 2010-08-01 12:00 to 2010-10-03 12:00. That is
  // exactly 63 days, which the card counts as 64. The 2300 end is refused for its year before its
  // length.
  const Case cases[] = {
      {IssueRequest("0101", "2010-08-26", "14:00:00", "2010-08-27", "13:00:00", "0"),
       "房间号 0101 不是门锁编号（门锁编号须为 1048576 的整数倍）"},
      {IssueRequest("200000", "2010-08-26", "14:00:00", "2010-08-27", "13:00:00", "1"),
       "房间号 200000 不是门锁编号（门锁编号须为 1048576 的整数倍）"},
      {IssueRequest("983040", "2010-08-26", "14:00:00", "2010-08-27", "13:00:00", "0"),
       "房间号 983040 不是门锁编号（门锁编号须为 1048576 的整数倍）"},
      {IssueRequest("1048576", "2016-01-01", "14:00:00", "2016-01-02", "13:00:00", "0"),
       "起始年份 2016 不在门锁时钟周期 2000-2015 内"},
      {IssueRequest("1048576", "1999-12-31", "14:00:00", "2000-01-02", "13:00:00", "0"),
       "起始年份 1999 不在门锁时钟周期 2000-2015 内"},
      {IssueRequest("1048576", "2015-12-31", "23:00:00", "2016-02-01", "22:00:00", "1"),
       "结束年份 2016 不在门锁时钟周期 2000-2015 内"},
      {IssueRequest("0", "2010-08-26", "14:00:00", "2010-08-27", "13:00:00", "0"), "房间号 0 不是门锁编号"},
      {IssueRequest("1048576", "2010-08-01", "12:00:00", "2010-10-03", "11:00:00", "0"),
       "有效期 64 天超过卡片能保存的最长天数（63 天）"},
      {IssueRequest("1048576", "2010-08-01", "12:00:00", "2015-12-31", "11:00:00", "0"),
       "有效期 1979 天超过卡片能保存的最长天数（63 天）"},
      {IssueRequest("1048576", "2010-08-01", "12:00:00", "2300-01-01", "11:00:00", "0"),
       "结束年份 2300 不在门锁时钟周期 2000-2015 内"},
  };
  for (const auto& c : cases) {
    host.Sim.setCard(HeldCard());
    host.Sim.clearRequests();
    host.ClearLog();
    EXPECT_EQ(host.Ask(c.request), Response("500", "发卡失败", 0)) << c.reason;
    const auto log = host.LogEntries();
    ASSERT_GE(log.size(), 4u) << Joined(log);
    EXPECT_EQ(log[2], "发卡失败：" + c.reason) << Joined(log);
    EXPECT_EQ(host.Sim.stats().requestBytes, 0u) << c.reason << ": the encoder heard from a refused card";
    EXPECT_EQ(host.Sim.card(), HeldCard()) << c.reason;
  }
  // Every attempt is recorded, none with a card number.
  EXPECT_EQ(host.Rows("select count(*), max(CardNo) from T_IssueCardRecord"),
            std::vector<std::string>{std::to_string(std::size(cases)) + "|0"});
  // The card is as good as before: it reads and erases.
  EXPECT_EQ(host.Ask(ReadRequest), Response("200", "读卡成功", 201103040506LL + 3 * 1048576));
  EXPECT_EQ(host.Ask(EraseRequest), Response("200", "注销卡成功 ", 0));
  EXPECT_TRUE(host.Sim.card().blank());
}

// 14:00 to 13:00, with the end moved an hour, is exactly one day, and the card counts two: 0x80|2
// is 0x82. Hour 14 gives (14&3)<<6|1, which is 0x81, and day 26<<3|14>>2, which is 0xD3.
TEST(DoorlockE2E, CardBytesForWholeDayStaysAndTheHighestLock) {
  TDoorlockHost host({.DelayMinutes2 = 60});
  // 14:00 to 13:00 the next day, the end moved an hour: exactly one day, so two days on the card.
  EXPECT_EQ(host.Ask(IssueRequest("1048576", "2010-08-26", "14:00:00", "2010-08-27", "13:00:00", "0")),
            Response("200", "发卡成功", 201008261401LL + 1048576));
  // Lock code 1 over the lost flag of a new card gives 0x11, and the code's high byte is 0x00.
  // 2010 mod 16 is 10, which beside August makes 0xA8.
  EXPECT_EQ(host.Sim.card().block1, (std::array<std::uint8_t, 4>{0x5A, 0x3C, 0x11, 0x00}));
  EXPECT_EQ(host.Sim.card().block2, (std::array<std::uint8_t, 4>{0x82, 0x81, 0xD3, 0xA8}));
  // The room code's low 32 bits are the lock number: -1048576 is lock code 4095, a copy.
  EXPECT_EQ(host.Ask(IssueRequest("-1048576", "2015-10-31", "23:00:00", "2015-12-02", "22:00:00", "1.5")),
            Response("200", "发卡成功", 201510312301LL - 1048576));
  // "1.5" counts as a copy, so there is no lost flag. 0xFFF00000 gives 0xF0 and 0xFF. 31 October
  // 23:00 to 2 December 23:00 is 32 days, 33 on the card, so 0xA1. Hour 23 gives 0xC1 and 31<<3|5
  // gives 0xFD. 2015 mod 16 is 15, over October: 0xFA.
  EXPECT_EQ(host.Sim.card().block1, (std::array<std::uint8_t, 4>{0x5A, 0x3C, 0xF0, 0xFF}));
  EXPECT_EQ(host.Sim.card().block2, (std::array<std::uint8_t, 4>{0xA1, 0xC1, 0xFD, 0xFA}));
}

TEST(DoorlockE2E, CopyWhoseRoomStartCannotBeReadIsNotWritten) {
  const int delay = MinutesBackToCardYears();
  TDoorlockHost host({.UseNativeDoorlockDb = true, .SaveDoorlockRecord = true, .DelayMinutes = delay});
  // A copy starts when the room's card started, 2010-05-05 10h; the stay ends two days later.
  const std::string copy = IssueRequest("1048576", "2010-08-26", "15:30:00", "2010-05-07", "12:00:00", "1");
  {
    // The test's own connection writes the rows and closes at the end of the block, before the
    // host asks. One row holds a readable start; the other holds text that is no time.
    SQLite::Database db(host.DatabasePath(), SQLite::OPEN_READWRITE);
    db.exec("insert into T_Room values ('00011048576', '2010-05-05 10:00:00.000'), ('00012097152', 'garbled')");
  }
  host.Sim.setCard(HeldCard());

  // The room's stored time does not read.
  EXPECT_EQ(host.Ask(IssueRequest("2097152", "2010-08-26", "15:30:00", "2010-08-28", "12:00:00", "1")),
            Response("500", "发卡失败", 0));
  // A copy whose room start cannot be read is refused before the encoder hears a byte, and T_Room
  // is left as it was.
  EXPECT_TRUE(host.Sim.requests().empty()) << "the encoder heard from a copy of unknown start";
  EXPECT_EQ(host.Sim.card(), HeldCard());
  EXPECT_EQ(host.Rows("select RoomNo, LastCheckInTime from T_Room order by RoomNo"),
            (std::vector<std::string>{"00011048576|2010-05-05 10:00:00.000", "00012097152|garbled"}));
  const auto log = host.LogEntries();
  EXPECT_NE(std::find(log.begin(), log.end(), "复制卡失败：无法读取房间 00012097152 当前卡的起始时间，未写卡"),
            log.end())
      << Joined(log);
  // The attempt is recorded, without a start it does not know.
  EXPECT_EQ(host.Rows("select RoomNo, CardNo, IsCopy, LastCheckInTime is null from T_IssueCardRecord"),
            std::vector<std::string>{"00012097152|0|1|1"});

  // A store held by another program for longer than the store waits is still read: the copy
  // carries the room's start, and its record follows once the store is free.
  {
    SQLite::Database other(host.DatabasePath(), SQLite::OPEN_READWRITE);
    other.exec("begin exclusive");
    // While another connection holds the exclusive lock, the copy still reads 2010-05-05 10:00.
    // Hour 10 gives the digits 2010050510 and then 01.
    EXPECT_EQ(host.Ask(copy), Response("200", "发卡成功", 201005051001LL + 1048576));
    other.exec("rollback");
  }
  // The copy's record waits until the rollback frees the store. It is the only record with a
  // nonzero card number.
  ASSERT_TRUE(DoorlockRecordManager->WaitUntilNoneWaiting(std::chrono::seconds(20)));
  EXPECT_EQ(host.Rows("select RoomNo, IsCopy, LastCheckInTime from T_IssueCardRecord where CardNo<>'0'"),
            std::vector<std::string>{"00011048576|1|2010-05-05 10:00:00.000"});
}

// The test connection stores the room's start and then holds the lock for about 700 ms while a
// desk thread asks for a copy. The host waits it out instead of failing.
TEST(DoorlockE2E, BriefStoreLockIsWaitedOut) {
  TDoorlockHost host(
      {.UseNativeDoorlockDb = true, .SaveDoorlockRecord = true, .DelayMinutes = MinutesBackToCardYears()});
  SQLite::Database other(host.DatabasePath(), SQLite::OPEN_READWRITE);
  other.exec("insert into T_Room values ('00011048576', '2010-05-05 10:00:00.000')");
  other.exec("begin exclusive");
  const auto start = std::chrono::steady_clock::now();
  std::string answer;
  std::thread desk(
      [&] { answer = host.Ask(IssueRequest("1048576", "2010-08-26", "15:30:00", "2010-05-07", "12:00:00", "1")); });
  // Another program holds the store for a moment, as a backup or a report might.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  other.exec("rollback");
  desk.join();
  // The time is measured from before the desk thread started, so the answer cannot have come
  // before the lock was released.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
  EXPECT_EQ(answer, Response("200", "发卡成功", 201005051001LL + 1048576));
  EXPECT_EQ(host.Rows("select CardNo, LastCheckInTime from T_IssueCardRecord"),
            std::vector<std::string>{std::to_string(201005051001LL + 1048576) + "|2010-05-05 10:00:00.000"});
  const auto log = host.LogEntries();
  EXPECT_EQ(std::find(log.begin(), log.end(), "database is locked"), log.end()) << Joined(log);
}

// INT32_MIN minutes is about 4083 years. Taking it away moves the start that far later, past any
// cycle, whether the start comes from the request or, in native mode, from the current time.
TEST(DoorlockE2E, ExtremeDelaysAreRefusedNotMisread) {
  for (const bool native : {false, true}) {
    TDoorlockHost host({.UseNativeDoorlockDb = native, .DelayMinutes = INT32_MIN, .DelayMinutes2 = INT32_MAX});
    EXPECT_EQ(host.Ask(IssueRequest("1048576", "2010-08-26", "15:30:00", "2010-08-27", "12:00:00", "0")),
              Response("500", "发卡失败", 0));
    const auto log = host.LogEntries();
    ASSERT_GE(log.size(), 3u) << Joined(log);
    // The log's third entry must be the start-year refusal, whatever the end became, and nothing
    // reaches the encoder.
    EXPECT_EQ(log[2].rfind("发卡失败：起始年份 ", 0), 0u) << Joined(log);
    EXPECT_TRUE(host.Sim.requests().empty());
  }
}
