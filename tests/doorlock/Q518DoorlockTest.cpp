// The Q518 driver: the card record it builds, its conversions, and its calls through the real
// library to the simulated encoder.
#include <crondel.h>
#include <gtest/gtest.h>
#include <functional>
#include <optional>
#include <vector>

#include <Q518Simulator.h>

#include "CalendarModel.h"
#include "CodePage.h"
#include "DoorlockMessageHandler.h"
#include "Globals.h"
#include "HostFiles.h"
#include "LogFile.h"
#include "Numbers.h"
#include "Option.h"
#include "Q518Doorlock.h"
#include "TestSupport.h"

using velmor_test::TDay;
using velmor_test::TTempDir;

namespace {

// Whole days of a stay as plain integer minutes give them: from the check-in moved back by
// ADelay, to the check-out ADays later moved forward by ADelay2.
std::int64_t ModelWholeDays(int AStayDays, int ACheckIn, int ACheckOut, int ADelay, int ADelay2) {
  const std::int64_t start = ACheckIn - ADelay;
  const std::int64_t end = std::int64_t{AStayDays} * 1440 + ACheckOut + ADelay2;
  return (end > start ? end - start : start - end) / 1440;
}

constexpr int Delays[] = {0, 30, 60, 1440};

}  // namespace

// Every half-hour check-in and check-out, every pair of delays, stays of 0-70 days, from dates
// that cross a month end, a leap day and a year end.
TEST(Q518Card, WholeDaysOfAStayMatchIntegerMinutesOverAGrid) {
  std::size_t checked = 0, wrong = 0;
  for (const TDay first : {TDay{2008, 2, 28}, TDay{2011, 12, 31}, TDay{2015, 6, 15}}) {
    TDay checkOutDay = first;
    for (int stay = 0; stay <= 70; ++stay, checkOutDay = checkOutDay.Next()) {
      for (int in = 0; in < 1440; in += 30)
        for (int out = 0; out < 1440; out += 30)
          for (const int delay : Delays)
            for (const int delay2 : Delays) {
              const TDateTime start = IncMinute(first.At(in), -delay);
              const TDateTime end = IncMinute(checkOutDay.At(out), delay2);
              const std::int64_t expected = ModelWholeDays(stay, in, out, delay, delay2);
              ++checked;
              if (WholeDaysBetween(start, end) != expected || WholeDaysBetween(end, start) != expected) {
                if (++wrong <= 5)
                  ADD_FAILURE() << first.Year << "-" << first.Month << "-" << first.Day << " +" << stay << " days, "
                                << in << "/" << out << " min, delays " << delay << "/" << delay2 << ": expected "
                                << expected << ", got " << WholeDaysBetween(start, end);
              }
            }
    }
  }
  EXPECT_EQ(wrong, 0u) << "of " << checked;
}

// The card the driver plans from a stay: every start day of 2008-2015 with stays of 0-70 days,
// against the model for the length and against the calendar for the start fields and for the end's
// year (a stay that ends in 2016 leaves the first clock cycle).
TEST(Q518Card, CardFieldsOfEveryStartDayAgainstTheModel) {
  struct Times {
    int In, Out, Delay, Delay2;
  };
  // 14:00 to 13:00 with the end moved an hour: whole days exactly; and a start moved back a day.
  const Times times[] = {{14 * 60, 13 * 60, 0, 60}, {30, 23 * 60 + 30, 1440, 30}, {12 * 60 + 30, 12 * 60, 30, 0}};
  std::size_t wrong = 0;
  for (TDay day{2008, 1, 1}; day.Year <= 2015; day = day.Next())
    for (const Times& t : times) {
      const TDateTime start = IncMinute(day.At(t.In), -t.Delay);
      const TDay startDay = t.In - t.Delay < 0 ? day.Previous() : day;
      const int startHour = ((t.In - t.Delay + 1440) % 1440) / 60;
      if (startDay.Year < 2008) continue;
      TDay checkOut = day;
      for (int stay = 0; stay <= 70; ++stay, checkOut = checkOut.Next()) {
        const auto plan = Q518::PlanGuestCard("1048576", start, IncMinute(checkOut.At(t.Out), t.Delay2), stay % 2 == 0);
        const std::int64_t length = ModelWholeDays(stay, t.In, t.Out, t.Delay, t.Delay2) + 1;
        // A check-out moved past midnight ends on the next day, in 2016 after 31 December 2015.
        const TDay endDay = t.Out + t.Delay2 >= 1440 ? checkOut.Next() : checkOut;
        const GuestCardInfo& info = plan.Info;
        const bool ok =
            endDay.Year > 2015
                ? plan.Refusal == "结束年份 " + std::to_string(endDay.Year) + " 不在门锁时钟周期 2000-2015 内"
            : length > 63 ? plan.Refusal == "有效期 " + std::to_string(length) + " 天超过卡片能保存的最长天数（63 天）"
                          : plan.Refusal.empty() && info.timeLength == length && info.year == startDay.Year &&
                                info.month == startDay.Month && info.day == startDay.Day && info.hour == startHour &&
                                info.timeUnit == 2 && info.seqInHour == 1 && info.isLost == (stay % 2 == 0 ? 0 : 1) &&
                                info.lockNo == 1048576;
        if (!ok && ++wrong <= 5)
          ADD_FAILURE() << day.Year << "-" << day.Month << "-" << day.Day << " +" << stay << " days (" << t.In << "/"
                        << t.Out << "): length " << info.timeLength << " vs " << length << ", refusal '" << plan.Refusal
                        << "'";
      }
    }
  EXPECT_EQ(wrong, 0u);
}

TEST(Q518Card, RecordFromStay) {
  struct Case {
    const char* what;
    std::string room;
    TDateTimeFields start, end;
    bool copy;
    std::uint32_t lockNo;
    int timeLength;
    int isLost;
  };
  const Case cases[] = {
      {"two days less a little",
       "1048576",
       {2008, 6, 1, 13, 30, 0, 0},
       {2008, 6, 3, 13, 0, 0, 0},
       false,
       1048576,
       2,
       1},
      {"within one day", "3145728", {2008, 6, 1, 13, 30, 0, 0}, {2008, 6, 1, 23, 0, 0, 0}, true, 3145728, 1, 0},
      {"end before start", "2097152", {2008, 6, 3, 13, 0, 0, 0}, {2008, 6, 1, 13, 30, 0, 0}, false, 2097152, 2, 1},
      {"the last day the card holds",
       "1048576",
       {2010, 8, 1, 12, 0, 0, 0},
       {2010, 10, 2, 12, 0, 0, 0},
       false,
       1048576,
       63,
       1},
      {"a negative code keeps its low 32 bits",
       "-1048576",
       {2010, 8, 26, 15, 0, 0, 0},
       {2010, 8, 27, 15, 0, 0, 0},
       false,
       0xFFF00000u,
       2,
       1},
  };
  for (const auto& c : cases) {
    const auto plan = Q518::PlanGuestCard(c.room, EncodeDateTime(c.start), EncodeDateTime(c.end), c.copy);
    const GuestCardInfo& info = plan.Info;
    EXPECT_EQ(plan.Refusal, "") << c.what;
    EXPECT_EQ(info.lockNo, c.lockNo) << c.what;
    EXPECT_EQ(info.year, c.start.Year) << c.what;
    EXPECT_EQ(info.month, c.start.Month) << c.what;
    EXPECT_EQ(info.day, c.start.Day) << c.what;
    EXPECT_EQ(info.hour, c.start.Hour) << c.what;
    EXPECT_EQ(info.seqInHour, 1) << c.what;
    EXPECT_EQ(info.timeUnit, 2) << c.what;
    EXPECT_EQ(info.timeLength, c.timeLength) << c.what;
    EXPECT_EQ(info.isLost, c.isLost) << c.what;
    EXPECT_EQ(info.isBlank, 0) << c.what;
  }
  const auto plan =
      Q518::PlanGuestCard("1048576", EncodeDateTime({2008, 6, 1, 13, 30, 0, 0}), EncodeDate(2008, 6, 3), false);
  EXPECT_EQ(plan.CardNo, 200806011301LL + 1048576);
  EXPECT_EQ(Q518::PlanGuestCard("-1048576", EncodeDateTime({2010, 8, 26, 15, 0, 0, 0}), EncodeDate(2010, 8, 27), false)
                .CardNo,
            201008261501LL - 1048576)
      << "the card number adds the room code as a signed number";
}

TEST(Q518Card, RecordsTheCardCannotHoldAreRefusedWithTheReason) {
  struct Case {
    std::string room;
    TDateTimeFields start, end;
    std::string refusal;
  };
  const Case cases[] = {
      {"0101",
       {2010, 8, 26, 15, 0, 0, 0},
       {2010, 8, 27, 15, 0, 0, 0},
       "房间号 0101 不是门锁编号（门锁编号须为 1048576 的整数倍）"},
      {"200000",
       {2010, 8, 26, 15, 0, 0, 0},
       {2010, 8, 27, 15, 0, 0, 0},
       "房间号 200000 不是门锁编号（门锁编号须为 1048576 的整数倍）"},
      {"983040",
       {2010, 8, 26, 15, 0, 0, 0},
       {2010, 8, 27, 15, 0, 0, 0},  // bits 16-19: the flag nibble
       "房间号 983040 不是门锁编号（门锁编号须为 1048576 的整数倍）"},
      {"1048576", {2016, 1, 1, 0, 0, 0, 0}, {2016, 1, 2, 0, 0, 0, 0}, "起始年份 2016 不在门锁时钟周期 2000-2015 内"},
      {"1048576", {1999, 12, 31, 23, 0, 0, 0}, {2000, 1, 2, 0, 0, 0, 0}, "起始年份 1999 不在门锁时钟周期 2000-2015 内"},
      {"1048576",
       {2010, 8, 1, 12, 0, 0, 0},
       {2010, 10, 3, 12, 0, 0, 0},
       "有效期 64 天超过卡片能保存的最长天数（63 天）"},
      {"1048576",
       {2010, 8, 1, 12, 0, 0, 0},
       {2015, 12, 31, 12, 0, 0, 0},  // 1979 days: 59 in the card's six bits
       "有效期 1979 天超过卡片能保存的最长天数（63 天）"},
      {"1048576", {2010, 8, 1, 12, 0, 0, 0}, {2300, 1, 1, 12, 0, 0, 0}, "结束年份 2300 不在门锁时钟周期 2000-2015 内"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Q518::PlanGuestCard(c.room, EncodeDateTime(c.start), EncodeDateTime(c.end), false).Refusal, c.refusal)
        << c.room;
  // A start far outside the card's years, as a huge DelayMinutes makes it.
  EXPECT_EQ(
      Q518::PlanGuestCard("1048576", IncMinute(EncodeDate(2010, 1, 1), -2147483648LL), EncodeDate(2010, 1, 1), false)
          .Refusal,
      "起始年份 -2074 不在门锁时钟周期 2000-2015 内");
  // Room codes the card number cannot be made with are bad input, like any text that is no number.
  for (const char* room : {"2147483648", "-2147483649", "4294967296", "10A"})
    EXPECT_THROW(Q518::PlanGuestCard(room, EncodeDate(2010, 1, 1), EncodeDate(2010, 1, 2), false), EConvertError)
        << room;
}

// In every cycle the library is given the year as it stands in the first cycle (2000-2015), so
// that its four bits on the card are the year modulo 16; the card number keeps the real year.
TEST(Q518Card, TheCycleYearGoesToTheLibraryAndTheRealYearIntoTheNumber) {
  struct Case {
    int base;
    std::string room;
    TDateTimeFields start, end;
    int libraryYear;
    long long cardNo;
  };
  const Case cases[] = {
      {2000, "1048576", {2010, 8, 26, 15, 30, 0, 0}, {2010, 8, 27, 12, 0, 0, 0}, 2010, 201008261501LL + 1048576},
      {2016, "1048576", {2026, 12, 16, 14, 30, 0, 0}, {2026, 12, 18, 12, 0, 0, 0}, 2010, 202612161401LL + 1048576},
      {2016, "-1048576", {2016, 1, 1, 0, 0, 0, 0}, {2016, 1, 1, 0, 30, 0, 0}, 2000, 201601010001LL - 1048576},
      {2016, "1048576", {2031, 12, 31, 23, 0, 0, 0}, {2031, 12, 31, 23, 59, 59, 0}, 2015, 203112312301LL + 1048576},
      {2032, "2097152", {2032, 2, 29, 9, 30, 0, 0}, {2032, 5, 1, 9, 0, 0, 0}, 2000, 203202290901LL + 2097152},
      {9984, "1048576", {9999, 12, 31, 23, 0, 0, 0}, {9999, 12, 31, 23, 30, 0, 0}, 2015, 999912312301LL + 1048576},
  };
  for (const auto& c : cases) {
    const auto plan = Q518::PlanGuestCard(c.room, EncodeDateTime(c.start), EncodeDateTime(c.end), false, c.base);
    const std::string what = std::to_string(c.base) + " " + std::to_string(c.start.Year);
    EXPECT_EQ(plan.Refusal, "") << what;
    EXPECT_EQ(plan.Info.year, c.libraryYear) << what;
    EXPECT_EQ(plan.Info.month, c.start.Month) << what;
    EXPECT_EQ(plan.Info.day, c.start.Day) << what;
    EXPECT_EQ(plan.Info.hour, c.start.Hour) << what;
    EXPECT_EQ(plan.CardNo, c.cardNo) << what;
  }
  // A mapped room likewise: lock code 300, its lock number in the card number.
  const auto mapped = Q518::PlanMappedGuestCard(300, "0102", EncodeDateTime({2026, 12, 16, 14, 30, 0, 0}),
                                                EncodeDateTime({2026, 12, 18, 12, 0, 0, 0}), true, 2016);
  EXPECT_EQ(mapped.Refusal, "");
  EXPECT_EQ(mapped.Info.year, 2010);
  EXPECT_EQ(mapped.Info.lockNo, 300u << 20);
  EXPECT_EQ(mapped.Info.isLost, 0);
  EXPECT_EQ(mapped.CardNo, 202612161401LL + 300 * 1048576LL);
}

// A card the library read (its year in 2000-2015) is numbered with its year in the host's cycle;
// a blank card holds no year and is number 0 in every cycle.
TEST(Q518Card, ReadCardNumberTakesTheYearInTheCycle) {
  GuestCardInfo card{};
  card.lockNo = 3u << 20;
  card.year = 2010;
  card.month = 12;
  card.day = 16;
  card.hour = 14;
  card.seqInHour = 1;
  GuestCardInfo blank{};
  blank.isBlank = 1;
  for (const int base : {2000, 2016, 2032, 9984}) {
    EXPECT_EQ(Q518::ReadCardNumber(card, base), (base + 10) * 100000000LL + 12161401LL + 3 * 1048576LL) << base;
    EXPECT_EQ(Q518::ReadCardNumber(blank, base), 0) << base;
  }
}

// The reasons, in the order they are checked: the room code, lock number 0, the start's year, the
// end's year, the length of the stay.
TEST(Q518Card, RefusalsOfTheCycleComeInTheirOrder) {
  struct Case {
    int base;
    std::string room;
    TDateTimeFields start, end;
    std::string refusal;
  };
  const Case cases[] = {
      {2016,
       "0101",
       {2040, 1, 1, 12, 0, 0, 0},
       {2040, 6, 1, 12, 0, 0, 0},
       "房间号 0101 不是门锁编号（门锁编号须为 1048576 的整数倍）"},
      {2016, "0", {2040, 1, 1, 12, 0, 0, 0}, {2040, 6, 1, 12, 0, 0, 0}, "房间号 0 不是门锁编号"},
      {2016, "000", {2026, 1, 1, 12, 0, 0, 0}, {2026, 1, 2, 12, 0, 0, 0}, "房间号 000 不是门锁编号"},
      {2016,
       "1048576",
       {2032, 1, 1, 0, 0, 0, 0},
       {2032, 6, 1, 0, 0, 0, 0},
       "起始年份 2032 不在门锁时钟周期 2016-2031 内"},
      {2016,
       "1048576",
       {2015, 12, 31, 23, 0, 0, 0},
       {2016, 1, 1, 1, 0, 0, 0},
       "起始年份 2015 不在门锁时钟周期 2016-2031 内"},
      // The end's first moment in the next cycle is already outside.
      {2016,
       "1048576",
       {2031, 12, 31, 23, 0, 0, 0},
       {2032, 1, 1, 0, 0, 0, 0},
       "结束年份 2032 不在门锁时钟周期 2016-2031 内"},
      {2016,
       "1048576",
       {2031, 11, 1, 12, 0, 0, 0},
       {2032, 3, 1, 12, 0, 0, 0},
       "结束年份 2032 不在门锁时钟周期 2016-2031 内"},
      // An end before the start, in the cycle before.
      {2016,
       "1048576",
       {2016, 1, 1, 12, 0, 0, 0},
       {2015, 12, 31, 12, 0, 0, 0},
       "结束年份 2015 不在门锁时钟周期 2016-2031 内"},
      {2016,
       "1048576",
       {2026, 8, 1, 12, 0, 0, 0},
       {2026, 10, 3, 12, 0, 0, 0},
       "有效期 64 天超过卡片能保存的最长天数（63 天）"},
      {9984,
       "1048576",
       {9983, 12, 31, 23, 0, 0, 0},
       {9984, 1, 1, 1, 0, 0, 0},
       "起始年份 9983 不在门锁时钟周期 9984-9999 内"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Q518::PlanGuestCard(c.room, EncodeDateTime(c.start), EncodeDateTime(c.end), false, c.base).Refusal,
              c.refusal)
        << c.room << " " << c.start.Year;
  // Lock code 4096 would be lock number 2^32, which is lock 0 in the card's 32 bits.
  const TDateTime start = EncodeDateTime({2026, 12, 16, 14, 0, 0, 0});
  EXPECT_EQ(Q518::PlanMappedGuestCard(0, "0105", start, start + 1, false, 2016).Refusal, "房间号 0105 不是门锁编号");
  EXPECT_EQ(Q518::PlanMappedGuestCard(4096, "0104", start, start + 1, false, 2016).Refusal, "房间号 0104 不是门锁编号");
}

// Empty while today lies in the cycle and its end is more than 60 days away; otherwise a line that
// names the setting: outside the cycle every card is refused, near its end the next cycle is named.
TEST(Q518Card, CycleWarningOutsideTheCycleAndNearItsEnd) {
  struct Case {
    const char* what;
    int base;
    TDateTimeFields now;
    std::vector<std::string> says;  // empty: no warning
  };
  const std::string outside = "所有发卡都将被拒绝";
  const Case cases[] = {
      {"2026 in the first cycle", 2000, {2026, 12, 16, 9, 0, 0, 0}, {"CardYearBase", "周期 2000-2015 内", outside}},
      {"2026 in its cycle", 2016, {2026, 12, 16, 9, 0, 0, 0}, {}},
      {"the cycle's first moment", 2016, {2016, 1, 1, 0, 0, 0, 0}, {}},
      {"just over 60 days left", 2016, {2031, 11, 1, 23, 59, 59, 0}, {}},
      {"60 days left", 2016, {2031, 11, 2, 0, 0, 0, 0}, {"CardYearBase", "改为 2032", "还有 60 天"}},
      {"the last day", 2016, {2031, 12, 31, 0, 0, 0, 0}, {"CardYearBase", "改为 2032", "还有 1 天"}},
      {"the last second", 2016, {2031, 12, 31, 23, 59, 59, 0}, {"CardYearBase", "改为 2032"}},
      {"the year before", 2016, {2015, 12, 31, 23, 59, 59, 0}, {"CardYearBase", "周期 2016-2031 内", outside}},
      {"the year after", 2016, {2032, 1, 1, 0, 0, 0, 0}, {"CardYearBase", "周期 2016-2031 内", outside}},
      {"the first cycle's end", 2000, {2015, 12, 1, 0, 0, 0, 0}, {"CardYearBase", "改为 2016", "还有 31 天"}},
  };
  for (const auto& c : cases) {
    const std::string warning = Q518::CardCycleWarning(c.base, EncodeDateTime(c.now));
    if (c.says.empty()) {
      EXPECT_EQ(warning, "") << c.what;
      continue;
    }
    for (const auto& part : c.says) EXPECT_NE(warning.find(part), std::string::npos) << c.what << ": " << warning;
    const bool outsideCase = std::find(c.says.begin(), c.says.end(), outside) != c.says.end();
    EXPECT_EQ(warning.find(outside) != std::string::npos, outsideCase) << c.what << ": " << warning;
  }
}

// CardYearBase is a year 2000 + 16k up to 9984 (the card number has four digits of year); it is
// 2000 when the file has no such key, and nothing for any other value.
TEST(Q518Settings, CardYearBaseIsTheFirstYearOfACycle) {
  struct Case {
    std::optional<std::string> line;  // the value in the file; none: no key
    std::optional<int> base;
  };
  const Case cases[] = {
      {std::nullopt, 2000},    {"2000", 2000},          {"2016", 2016},         {" 2032 ", 2032},
      {"9984", 9984},          {"2010", std::nullopt},  {"abc", std::nullopt},  {"1984", std::nullopt},
      {"1968", std::nullopt},  {"10000", std::nullopt}, {"9985", std::nullopt}, {"2016.0", std::nullopt},
      {"0x7E0", std::nullopt}, {"-2000", std::nullopt},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    velmor_test::WriteFile(dir.File("Option.ini"), "[DoorlockOption]\r\nPortName=COM1\r\n" +
                                                       (c.line ? "CardYearBase=" + *c.line + "\r\n" : ""));
    TOption option(dir.File("Option.ini"));
    option.Load();
    EXPECT_EQ(option.CardYearBase(), c.base) << c.line.value_or("(no key)");
  }
}

TEST(Q518Card, NumbersAndAgentBytes) {
  EXPECT_EQ(Q518::AgentNumBytes("258"), (std::array<std::uint8_t, 4>{0x02, 0x01, 0x00, 0x00}));
  EXPECT_EQ(Q518::AgentNumBytes("-1"), (std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(StrToInt64(" 0101 "), 101);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  for (const char* bad : {"", "abc", "12a", "+", "0x10", "9223372036854775808", "1 2"}) {
    try {
      StrToInt64(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("'") + bad + "' is not a valid integer value");
    }
  }
}

namespace {

// The driver with its settings pointing at a simulator, and the log in a temp folder.
class Q518DriverTest : public testing::Test {
protected:
  void SetUp() override {
    option->SetPortName(sim.devicePath());
    option->SetAgentNum("258");
    Option = option.get();
    log = std::make_unique<TLogFile>(dir.File("t.LOG"));
    LogFile = log.get();
  }
  void TearDown() override {
    Option = nullptr;
    LogFile = nullptr;
  }
  std::string Log() { return GbkToUtf8(velmor_test::ReadFile(dir.File("t.LOG"))); }
  bool Issue(const std::string& ARoom, std::int64_t& ACardNo) {
    const TDateTime start = EncodeDateTime({2010, 8, 26, 15, 30, 0, 0});
    return driver.IssueCard("", "00", "01", ARoom, "", start, start, start + 1, start + 1, false, ACardNo);
  }

  q518sim::Simulator sim;
  TTempDir dir;
  std::unique_ptr<TOption> option = std::make_unique<TOption>(dir.File("Option.ini"));
  std::unique_ptr<TLogFile> log;
  TQ518Doorlock driver{*option};
};

}  // namespace

TEST_F(Q518DriverTest, RecordsTheCardCannotHoldNeverReachTheEncoder) {
  q518sim::Card written = q518sim::Card::Blank(0x5A3C);
  written.block1 = {0x5A, 0x3C, 0x11, 0x00};  // a lost card of lock code 1, as another desk left it
  written.block2 = {0x81, 0xC1, 0xD3, 0xA8};
  sim.setCard(written);
  const TDateTime start = EncodeDateTime({2010, 8, 26, 15, 30, 0, 0});
  struct Case {
    std::string room;
    TDateTime start, end;
    std::string logged;
  };
  const Case cases[] = {
      {"0101", start, start + 1, "发卡失败：房间号 0101 不是门锁编号（门锁编号须为 1048576 的整数倍）"},
      {"1048576", EncodeDate(2016, 3, 1), EncodeDate(2016, 3, 2),
       "发卡失败：起始年份 2016 不在门锁时钟周期 2000-2015 内"},
      {"1048576", start, start + 70, "发卡失败：有效期 71 天超过卡片能保存的最长天数（63 天）"},
  };
  for (const auto& c : cases) {
    std::int64_t cardNo = 77;
    EXPECT_FALSE(driver.IssueCard("", "00", "01", c.room, "", c.start, c.start, c.end, c.end, false, cardNo)) << c.room;
    EXPECT_EQ(cardNo, 77) << "the card number is left as the caller set it";
    EXPECT_NE(Log().find(c.logged + "\r\n"), std::string::npos) << Log();
  }
  EXPECT_TRUE(sim.requests().empty()) << "a refused card reached the encoder";
  EXPECT_EQ(sim.card(), written);
}

TEST_F(Q518DriverTest, BadInputRaisesBeforeTheLibraryIsCalledAndSaysWhy) {
  // The error names the field or setting and its value; whoever catches it (the intake's log, the
  // test dialog's box) shows it.
  const auto raised = [](const std::function<void()>& ACall) {
    try {
      ACall();
    } catch (const EConvertError& e) {
      return std::string(e.what());
    }
    return std::string("nothing raised");
  };
  std::int64_t cardNo = 0;
  EXPECT_EQ(raised([&] { Issue("A101", cardNo); }), "房间号“A101”不是 32 位十进制整数");
  // The card number adds the room code as a 32-bit number: a longer code is refused before the
  // card is written, never after.
  EXPECT_EQ(raised([&] { Issue("4294967296", cardNo); }), "房间号“4294967296”不是 32 位十进制整数");
  option->SetAgentNum("");
  EXPECT_EQ(raised([&] { Issue("1048576", cardNo); }), "门锁参数 AgentNum（代理标识）的值“”不是十进制整数");
  option->SetAgentNum("12x");
  EXPECT_EQ(raised([&] { driver.EraseCard(); }), "门锁参数 AgentNum（代理标识）的值“12x”不是十进制整数");
  EXPECT_TRUE(sim.requests().empty());
  EXPECT_EQ(Log(), "");
}

TEST_F(Q518DriverTest, SettingsAreReadAtEveryCall) {
  std::int64_t cardNo = 0;
  ASSERT_TRUE(Issue("1048576", cardNo));
  EXPECT_EQ(cardNo, 201008261501LL + 1048576);
  EXPECT_NE(Log().find("发卡成功,卡号为:" + std::to_string(201008261501LL + 1048576) + "\r\n"), std::string::npos)
      << Log();

  TTempDir other;
  option->SetPortName(other.File("gone"));
  EXPECT_FALSE(driver.ReadCard(cardNo));
  EXPECT_NE(Log().find("读卡失败：打开串口错误\r\n"), std::string::npos) << Log();
  option->SetPortName(sim.devicePath());
  EXPECT_TRUE(driver.ReadCard(cardNo));
  EXPECT_EQ(cardNo, 201008261501LL + 1048576);
}

TEST_F(Q518DriverTest, StartUpWarnsOfUnusableSettingsOnceInTheLogAndOnThePanel) {
  velmor_test::TPanelLines panel;
  WarnOfUnusableDoorlockSettings(*Option, panel);
  EXPECT_TRUE(panel.Lines.empty()) << "usable settings give no warning";
  EXPECT_EQ(Log(), "");

  option->SetAgentNum("");
  WarnOfUnusableDoorlockSettings(*Option, panel);
  const std::string warning =
      "警告：门锁参数不可用，卡操作将失败：AgentNum（代理标识）“”不是十进制整数，发卡和注销卡请求将不被执行";
  EXPECT_EQ(panel.Lines, std::vector<std::string>{warning});
  EXPECT_EQ(velmor_test::ReadLogEntries(dir.File("t.LOG")), std::vector<std::string>{warning});
}

TEST(CopyFlag, AnyNumberThatIsNotZeroOrTrueInAnyCase) {
  for (const char* copy :
       {"1", "-1", "2", "1.5", "2.0", "-0.5", " 3 ", "1e2", "0x10", "99999999999", "true", "TRUE", "True"})
    EXPECT_TRUE(CopyFlagFromText(copy)) << copy;
  for (const char* fresh : {"0", "0.0", "-0", "0x0", "false", "FALSE", "yes", "", " ", "1.5x", "inf", "nan", "t"})
    EXPECT_FALSE(CopyFlagFromText(fresh)) << fresh;
}

TEST(Q518Settings, ProblemsThatStopCardCalls) {
  struct Case {
    std::string port, agent, problem;
  };
  const Case cases[] = {
      {"/dev/q518", "258", ""},
      {"COM1", "-1", ""},
      {"", "258", "PortName（串口）为空"},
      {" \t", "258", "PortName（串口）为空"},
      {std::string(255, 'x'), "258", "PortName（串口）长 255 字节，超过 254 字节"},
      {"COM1", "", "AgentNum（代理标识）“”不是十进制整数，发卡和注销卡请求将不被执行"},
      {"", "0x10", "PortName（串口）为空；AgentNum（代理标识）“0x10”不是十进制整数，发卡和注销卡请求将不被执行"},
  };
  for (const auto& c : cases) EXPECT_EQ(Q518::SettingsProblem(c.port, c.agent), c.problem) << c.port << "/" << c.agent;
}
