// The locks' sixteen-year clock cycle end to end: cards issued at the edges of a cycle and beyond
// them, the bytes the simulated encoder is left with, and cards read back by hosts set to other
// cycles. The expected bytes come from the card layout alone, not from the library's codec.
#include <optional>

#include "CalendarModel.h"
#include "CardLayoutModel.h"
#include "DoorlockHost.h"

using namespace velmor_test;

namespace {

const std::string ReadRequest = "<DoorRequest type=\"ReadCard\"></DoorRequest>";

std::string Clock(int AMinuteOfDay) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:00", AMinuteOfDay / 60, AMinuteOfDay % 60);
  return text;
}

bool Logged(const std::vector<std::string>& AEntries, const std::string& AEntry) {
  return std::find(AEntries.begin(), AEntries.end(), AEntry) != AEntries.end();
}

std::string Joined(const std::vector<std::string>& AEntries) {
  std::string all;
  for (const auto& e : AEntries) all += "[" + e + "]\n";
  return all;
}

}  // namespace

// Two cycles; starts on 1 January, 28 and 29 February and 31 December of the year before each
// cycle, its first and last years, and the year after it; stays of 1 and 63 days; new cards and
// copies of three locks in turn. A card inside the cycle leaves exactly the modelled bytes on the
// encoder and reads back with its number; one whose start or end lies outside is refused before
// the encoder hears anything, and the card on the reader stays as it was.
TEST(CardYearE2E, CardsAtTheEdgesOfTheCycleMatchTheLayoutOrAreRefused) {
  struct TStart {
    int Month, Day, Minute;  // minute of the day of the check-in
  };
  const TStart starts[] = {{1, 1, 0}, {2, 28, 14 * 60}, {2, 29, 9 * 60 + 30}, {12, 31, 23 * 60}};
  struct TRoom {
    std::string Code;
    std::uint32_t LockNo;
  };
  const TRoom rooms[] = {{"1048576", 0x00100000u}, {"305135616", 0x12300000u}, {"-1048576", 0xFFF00000u}};
  std::size_t index = 0, issued = 0, refused = 0;
  for (const int base : {2000, 2016}) {
    TDoorlockHost host({.SaveDoorlockRecord = true, .CardYearBase = std::to_string(base)});
    std::size_t records = 0;
    // Every request, written or refused, leaves its record: the card number, or "0".
    const auto lastRecord = [&] {
      return host.Rows("select CardNo from T_IssueCardRecord order by rowid desc limit 1");
    };
    const std::string cycle = std::to_string(base) + "-" + std::to_string(base + 15);
    for (const int year : {base - 1, base, base + 15, base + 16})
      for (const TStart& s : starts) {
        if (s.Month == 2 && s.Day == 29 && !TDay::Leap(year)) continue;
        const TDay first{year, s.Month, s.Day};
        for (const int days : {1, 63}) {
          // The three locks and new card or copy take turns: every pairing comes round every six cases.
          const TRoom& room = rooms[index % std::size(rooms)];
          const bool copy = index / std::size(rooms) % 2 == 1;
          ++index;
          // The check-out is half an hour later in the day than the check-in: the whole days
          // between them are days - 1, and the card counts days.
          const TDay last = first.Plus(days - 1);
          const std::string request = IssueRequest(room.Code, first.Text(), Clock(s.Minute), last.Text(),
                                                   Clock(s.Minute + 30), copy ? "1" : "0");
          const std::string what = "cycle " + cycle + ", " + first.Text() + " " + Clock(s.Minute) + ", " +
                                   std::to_string(days) + " days, " + (copy ? "copy" : "new") + ", room " + room.Code;
          std::string reason;
          if (year < base || year > base + 15)
            reason = "起始年份 " + std::to_string(year) + " 不在门锁时钟周期 " + cycle + " 内";
          else if (last.Year > base + 15)
            reason = "结束年份 " + std::to_string(last.Year) + " 不在门锁时钟周期 " + cycle + " 内";

          host.Sim.setCard(HeldCard());
          host.Sim.clearRequests();
          host.ClearLog();
          const std::string answer = host.Ask(request);
          if (!reason.empty()) {
            ++refused;
            EXPECT_EQ(answer, Response("500", "发卡失败", 0)) << what;
            EXPECT_TRUE(Logged(host.LogEntries(), "发卡失败：" + reason)) << what << "\n" << Joined(host.LogEntries());
            EXPECT_EQ(host.Sim.stats().requestBytes, 0u) << what << ": the encoder heard from a refused card";
            EXPECT_EQ(host.Sim.card(), HeldCard()) << what;
            EXPECT_EQ(host.Rows("select count(*) from T_IssueCardRecord"),
                      std::vector<std::string>{std::to_string(++records)})
                << what;
            EXPECT_EQ(lastRecord(), std::vector<std::string>{"0"}) << what;
            continue;
          }
          ++issued;
          const int hour = s.Minute / 60;
          const long long cardNo = CardNumber(year, s.Month, s.Day, hour, std::stoll(room.Code));
          EXPECT_EQ(answer, Response("200", "发卡成功", cardNo)) << what;
          EXPECT_EQ(host.Rows("select count(*) from T_IssueCardRecord"),
                    std::vector<std::string>{std::to_string(++records)})
              << what;
          EXPECT_EQ(lastRecord(), std::vector<std::string>{std::to_string(cardNo)}) << what;
          // A new card carries the lost flag, which makes the room's earlier cards lost; a copy
          // does not.
          const q518sim::Card expected = ModelCard({0x5A3C, room.LockNo, !copy, year, s.Month, s.Day, hour, 1, days});
          EXPECT_EQ(host.Sim.card().block1, expected.block1) << what;
          EXPECT_EQ(host.Sim.card().block2, expected.block2) << what;
          // Read back, the number adds the lock number as the card holds it, unsigned.
          EXPECT_EQ(host.Ask(ReadRequest),
                    Response("200", "读卡成功", CardNumber(year, s.Month, s.Day, hour, room.LockNo)))
              << what;
        }
      }
  }
  // Per cycle: 4 + 3 starts inside it, twice each, less the last year's 31 December for 63 days.
  EXPECT_EQ(issued, 2u * (7u * 2u - 1u));
  EXPECT_EQ(refused, index - issued);
}

// The card keeps only the year modulo 16: which cycle it belongs to is the reading host's setting.
// A card written in the cycle 2016-2031 for 2026 reads as 2026 there, as 2010 in the first cycle.
TEST(CardYearE2E, ACardReadsInTheCycleOfTheHostThatReadsIt) {
  const long long cardNo2026 = 202612161401LL + 1048576;
  q518sim::Card card;
  {
    TDoorlockHost host({.CardYearBase = "2016"});
    EXPECT_EQ(host.Ask(IssueRequest("1048576", "2026-12-16", "14:30:00", "2026-12-18", "12:00:00", "0")),
              Response("200", "发卡成功", cardNo2026));
    card = host.Sim.card();
    EXPECT_EQ(card.block2[3], 0xAC) << "2026 is 10 in the four bits, month 12 beside it";
    EXPECT_EQ(host.Ask(ReadRequest), Response("200", "读卡成功", cardNo2026));
    EXPECT_TRUE(Logged(host.LogEntries(), "读卡成功,卡号为:" + std::to_string(cardNo2026)))
        << Joined(host.LogEntries());
    // A blank card is number 0 in every cycle.
    host.Sim.setCard(q518sim::Card::Blank(0x1234));
    EXPECT_EQ(host.Ask(ReadRequest), Response("200", "读卡成功", 0));
  }
  struct Case {
    std::optional<std::string> base;
    long long cardNo;
  };
  const Case cases[] = {
      {std::nullopt, 201012161401LL + 1048576},  // no setting: the first cycle
      {"2000", 201012161401LL + 1048576},
      {"2032", 204212161401LL + 1048576},
      {"9984", 999412161401LL + 1048576},  // the last cycle the card number's four digits of year hold
  };
  for (const auto& c : cases) {
    TDoorlockHost host({.CardYearBase = c.base});
    host.Sim.setCard(card);
    EXPECT_EQ(host.Ask(ReadRequest), Response("200", "读卡成功", c.cardNo)) << c.base.value_or("(none)");
    EXPECT_EQ(host.Sim.card(), card);
  }
}

// A CardYearBase that is no cycle's first year is named in the start-up warning; issues and
// reads are refused with a log line that names it, and an issue never reaches the encoder.
TEST(CardYearE2E, UnusableCardYearBaseIsWarnedOfAndRefusesCards) {
  for (const std::string base : {"2010", "abc", "1984", "1968", "10000", "9985", "2016.0", "0x7E0"}) {
    TDoorlockHost host({.CardYearBase = base});
    TPanelLines panel;
    WarnOfUnusableDoorlockSettings(*Option, panel);
    ASSERT_EQ(panel.Lines.size(), 1u) << base;
    EXPECT_NE(panel.Lines[0].find("CardYearBase"), std::string::npos) << base << ": " << panel.Lines[0];
    EXPECT_NE(panel.Lines[0].find("“" + base + "”"), std::string::npos) << base << ": " << panel.Lines[0];
    EXPECT_TRUE(Logged(host.LogEntries(), panel.Lines[0])) << base;

    host.Sim.setCard(HeldCard());
    host.Sim.clearRequests();
    host.ClearLog();
    EXPECT_EQ(host.Ask(IssueRequest("1048576", "2010-08-26", "14:00:00", "2010-08-27", "12:00:00", "0")),
              Response("500", "发卡失败", 0))
        << base;
    EXPECT_EQ(host.Ask(ReadRequest), Response("500", "读卡失败", 0)) << base;
    const auto log = host.LogEntries();
    const auto names = [&](const std::string& APrefix) {
      return std::any_of(log.begin(), log.end(), [&](const std::string& e) {
        return e.rfind(APrefix, 0) == 0 && e.find("CardYearBase") != std::string::npos;
      });
    };
    EXPECT_TRUE(names("发卡失败：")) << base << "\n" << Joined(log);
    EXPECT_TRUE(names("读卡失败：")) << base << "\n" << Joined(log);
    EXPECT_EQ(host.Sim.stats().requestBytes, 0u) << base << ": the encoder heard from a refused card";
    EXPECT_EQ(host.Sim.card(), HeldCard()) << base;
  }
  // The usable spellings say nothing.
  for (const std::string base : {"2000", "2016", "2032", "9984"}) {
    TDoorlockHost host({.CardYearBase = base});
    TPanelLines panel;
    WarnOfUnusableDoorlockSettings(*Option, panel);
    EXPECT_TRUE(panel.Lines.empty()) << base << ": " << testing::PrintToString(panel.Lines);
  }
}

// Lock number 0 opens no door: room code 0 (however it is spelt) is refused before the encoder
// hears anything, ahead of any other reason. A code that is no 32-bit number gets no answer, as
// any room code the card number cannot be made with.
TEST(CardYearE2E, LockNumberZeroAndCodesBeyond32BitsNeverReachTheEncoder) {
  TDoorlockHost host({.SaveDoorlockRecord = true});
  struct Case {
    std::string room, checkIn, copy;
    std::string answer, logged;
  };
  const std::string refused = Response("500", "发卡失败", 0);
  const Case cases[] = {
      {"0", "2010-08-26", "0", refused, "发卡失败：房间号 0 不是门锁编号"},
      {"0", "2010-08-26", "1", refused, "发卡失败：房间号 0 不是门锁编号"},
      {"00", "2010-08-26", "0", refused, "发卡失败：房间号 00 不是门锁编号"},
      {"-0", "2010-08-26", "0", refused, "发卡失败：房间号 -0 不是门锁编号"},
      // The lock number is checked before the year.
      {"0", "2040-08-26", "0", refused, "发卡失败：房间号 0 不是门锁编号"},
      // 2^32 and -2^32 have low 32 bits of 0, but are no 32-bit numbers.
      {"4294967296", "2010-08-26", "0", "", "请求未完成：房间号“4294967296”不是 32 位十进制整数"},
      {"-4294967296", "2010-08-26", "0", "", "请求未完成：房间号“-4294967296”不是 32 位十进制整数"},
  };
  for (const auto& c : cases) {
    host.Sim.setCard(HeldCard());
    host.Sim.clearRequests();
    host.ClearLog();
    EXPECT_EQ(host.Ask(IssueRequest(c.room, c.checkIn, "14:00:00", c.checkIn, "20:00:00", c.copy)), c.answer) << c.room;
    EXPECT_TRUE(Logged(host.LogEntries(), c.logged)) << c.room << "\n" << Joined(host.LogEntries());
    EXPECT_EQ(host.Sim.stats().requestBytes, 0u) << c.room << ": the encoder heard from a refused card";
    EXPECT_EQ(host.Sim.card(), HeldCard()) << c.room;
  }
  EXPECT_EQ(host.Rows("select max(CardNo) from T_IssueCardRecord"), std::vector<std::string>{"0"});
}
