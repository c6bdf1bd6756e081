// The web console's card tools and probe against the simulated encoder, in-process with the real
// driver, record store and request listener: the bytes the card is left with, compared with the
// card layout alone; refusals that never reach the encoder; every call that did reach it answered
// on the page and recorded.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "CalendarModel.h"
#include "CardLayoutModel.h"
#include "ChildProcess.h"
#include "DoorlockHost.h"
#include "WebClient.h"
#include "WebConsole.h"
#include "WebPanel.h"

using namespace velmor_test;

namespace {

// A host keeping records, on the cycle 2016-2031, with its web console on a free port.
class WebCards : public ::testing::Test {
protected:
  WebCards()
      : WebPort(FreePort()),
        Host({.SaveDoorlockRecord = true,
              .ExtraIni = "[SysOption]\r\nWebPortNo=" + std::to_string(WebPort) + "\r\nWebProbeSeconds=0\r\n",
              .CardYearBase = "2016"}) {
    TWebHost web{Host.Objects->DoorlockSettings(),
                 Host.Objects->Settings(),
                 Host.Objects->Store(),
                 Host.DatabasePath(),
                 {},
                 {},
                 {}};
    web.Encoders.push_back(
        {"8886", [this] { return Host.Objects->DoorlockSettings().PortName(); }, Host.Services->Doorlock()});
    Console.emplace(std::move(web), Panel);
    Console->Start(Panel);
    Client.emplace("127.0.0.1", WebPort);
    Client->set_follow_location(false);
    Cookie = {{"Cookie", LogIn(*Client, "admin")}};
  }
  ~WebCards() override { Console.reset(); }

  // Presses a button of the card tools with AFields; the page's outcome and whether it failed.
  std::string Press(const std::string& AAction, httplib::Params AFields, bool& AFailed) {
    AFields.emplace("token", FormToken(Client->Get("/cards", Cookie)->body));
    AFields.emplace("action", AAction);
    AFields.emplace("encoder", "8886");
    const auto answer = Client->Post("/cards", Cookie, AFields);
    EXPECT_EQ(answer->status, 200);
    return Outcome(answer->body, &AFailed);
  }
  std::string Issue(const std::string& ARoom, const std::string& ACheckIn, const std::string& ACheckOut, bool ACopy,
                    bool& AFailed) {
    httplib::Params fields{
        {"building", "00"}, {"floor", "01"}, {"room", ARoom}, {"checkin", ACheckIn}, {"checkout", ACheckOut}};
    if (ACopy) fields.emplace("copy", "1");
    return Press("issue", fields, AFailed);
  }
  std::size_t Records() { return std::stoul(Host.Rows("select count(*) from T_IssueCardRecord").at(0)); }
  std::string LastCardNo() {
    return Host.Rows("select CardNo from T_IssueCardRecord order by rowid desc limit 1").at(0);
  }

  const std::uint16_t WebPort;
  TDoorlockHost Host;
  TNullMemo Memo;
  TWebPanel Panel{Memo};
  std::optional<TWebConsole> Console;
  std::optional<httplib::Client> Client;
  httplib::Headers Cookie;
};

std::string At(const TDay& ADay, int AMinuteOfDay) {
  char time[32];
  std::snprintf(time, sizeof time, " %02d:%02d:00", AMinuteOfDay / 60, AMinuteOfDay % 60);
  return ADay.Text() + time;
}

}  // namespace

// New cards and copies of three locks, at the cycle's edges and with the longest stay: the card
// holds the bytes of the layout, its number reads back, and each gets its record.
TEST_F(WebCards, AWrittenCardHoldsTheLayoutsBytesReadsBackAndIsRecorded) {
  struct TCase {
    std::string Room;
    std::uint32_t LockNo;
    TDay First;
    int Minute, Days;
    bool Copy;
  };
  const TCase cases[] = {
      {"1048576", 0x00100000u, {2026, 12, 17}, 10 * 60, 1, false},
      {"305135616", 0x12300000u, {2031, 12, 31}, 23 * 60, 1, true},
      {"-1048576", 0xFFF00000u, {2028, 2, 29}, 9 * 60 + 30, 63, false},
      {"1048576", 0x00100000u, {2016, 1, 1}, 0, 63, true},
  };
  std::size_t records = Records();
  for (const TCase& c : cases) {
    const std::string what =
        c.Room + " from " + At(c.First, c.Minute) + ", " + std::to_string(c.Days) + " days" + (c.Copy ? ", copy" : "");
    Host.Sim.setCard(HeldCard());
    // The check-out is half an hour later in the day than the check-in: the card counts days.
    const TDay last = c.First.Plus(c.Days - 1);
    bool failed = true;
    const long long cardNo = CardNumber(c.First.Year, c.First.Month, c.First.Day, c.Minute / 60, std::stoll(c.Room));
    EXPECT_EQ(Issue(c.Room, At(c.First, c.Minute), At(last, c.Minute + 30), c.Copy, failed),
              "发卡成功,卡号为:" + std::to_string(cardNo))
        << what;
    EXPECT_FALSE(failed) << what;
    // A new card carries the lost flag, which makes the room's earlier cards lost; a copy does not.
    const q518sim::Card expected =
        ModelCard({0x5A3C, c.LockNo, !c.Copy, c.First.Year, c.First.Month, c.First.Day, c.Minute / 60, 1, c.Days});
    EXPECT_EQ(Host.Sim.card().block1, expected.block1) << what;
    EXPECT_EQ(Host.Sim.card().block2, expected.block2) << what;
    EXPECT_EQ(Records(), ++records) << what;
    EXPECT_EQ(LastCardNo(), std::to_string(cardNo)) << what;
    // Read back, the number adds the lock number as the card holds it, unsigned.
    EXPECT_EQ(Press("read", {}, failed),
              "读卡成功,卡号为:" +
                  std::to_string(CardNumber(c.First.Year, c.First.Month, c.First.Day, c.Minute / 60, c.LockNo)))
        << what;
  }
  bool failed = false;
  EXPECT_EQ(Press("erase", {}, failed), "销卡成功");
  EXPECT_TRUE(Host.Sim.card().blank());
}

// What the card cannot hold is refused before anything is sent: the encoder hears nothing, the
// card on the reader stays as it was, and the page says why in the words of the log.
TEST_F(WebCards, ARefusedCardSendsNothingToTheEncoder) {
  const TDay first{2026, 12, 17};
  struct TCase {
    std::string Room, CheckIn, CheckOut, Reason;
  };
  const TCase cases[] = {
      {"1000", At(first, 600), At(first.Next(), 630), "房间号 1000 不是门锁编号（门锁编号须为 1048576 的整数倍）"},
      {"0", At(first, 600), At(first.Next(), 630), "房间号 0 不是门锁编号"},
      {"ab", At(first, 600), At(first.Next(), 630), "房间号“ab”不是 32 位十进制整数"},
      {"1048576", At({2032, 1, 1}, 600), At({2032, 1, 2}, 630), "起始年份 2032 不在门锁时钟周期 2016-2031 内"},
      {"1048576", At({2031, 12, 31}, 600), At({2032, 1, 1}, 630), "结束年份 2032 不在门锁时钟周期 2016-2031 内"},
      {"1048576", At(first, 600), At(first.Plus(63), 630), "有效期 64 天超过卡片能保存的最长天数（63 天）"},
      {"1048576", "2026-13-01 10:00:00", At(first, 630),
       "起始时间“2026-13-01 10:00:00”不是有效的日期时间（格式如 2008-06-01 13:05:00）"},
  };
  for (const TCase& c : cases) {
    Host.Sim.setCard(HeldCard());
    Host.Sim.clearRequests();
    bool failed = false;
    EXPECT_EQ(Issue(c.Room, c.CheckIn, c.CheckOut, false, failed), "发卡失败：" + c.Reason) << c.Room;
    EXPECT_TRUE(failed) << c.Room;
    EXPECT_EQ(Host.Sim.stats().requestBytes, 0u) << c.Room << ": the encoder heard from a refused card";
    EXPECT_EQ(Host.Sim.card(), HeldCard()) << c.Room;
  }
}

// A call that reached an encoder that then fell silent is answered on the page with the reason,
// and the issue still leaves its record.
TEST_F(WebCards, ACallTheEncoderNeverAnsweredIsAnsweredOnThePageAndRecorded) {
  const std::size_t records = Records();
  q518sim::Faults silent;
  silent.silent = true;
  Host.Sim.setFaults(silent);
  bool failed = false;
  const TDay first{2026, 12, 17};
  EXPECT_EQ(Issue("1048576", At(first, 600), At(first.Next(), 630), false, failed), "发卡失败：发卡器无应答");
  EXPECT_TRUE(failed);
  EXPECT_GT(Host.Sim.stats().requests, 0u);
  EXPECT_EQ(Records(), records + 1);
  EXPECT_EQ(LastCardNo(), "0");
  EXPECT_EQ(Press("read", {}, failed), "读卡失败：发卡器无应答");
  EXPECT_TRUE(failed);
}

// The probe asks a free encoder only, and /healthz follows what it found.
TEST_F(WebCards, TheProbeWaitsForNoRequestAndHealthFollowsItsAnswer) {
  Host.Sim.clearRequests();
  {
    const auto turn = Host.Services->Doorlock().EncoderTurns().Take(std::nullopt);
    Console->ProbeEncoders();
    EXPECT_EQ(Host.Sim.stats().requestBytes, 0u) << "a busy encoder was probed";
  }
  Console->ProbeEncoders();
  EXPECT_GT(Host.Sim.stats().requests, 0u);
  EXPECT_EQ(Client->Get("/healthz")->body, "ok\n");
  EXPECT_NE(Client->Get("/status")->body.find("有应答：空白卡"), std::string::npos);

  q518sim::Faults silent;
  silent.silent = true;
  Host.Sim.setFaults(silent);
  Console->ProbeEncoders();
  const auto health = Client->Get("/healthz");
  EXPECT_EQ(health->status, 503);
  EXPECT_EQ(health->body, "发卡器 8886 上次探测无应答：发卡器无应答\n");
}
