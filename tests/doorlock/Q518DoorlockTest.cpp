// The Q518 driver: the card record it builds, its conversions, and its calls through the real
// library to the simulated encoder.
#include <crondel.h>
#include <gtest/gtest.h>

#include <Q518Simulator.h>

#include "CodePage.h"
#include "Globals.h"
#include "LogFile.h"
#include "Option.h"
#include "Q518Doorlock.h"
#include "TestSupport.h"

using velmor_test::TTempDir;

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
      {"two days less a little", "1048576", {2008, 6, 1, 13, 30, 0, 0}, {2008, 6, 3, 13, 0, 0, 0}, false, 1048576, 2, 1},
      {"within one day", "0101", {2008, 6, 1, 13, 30, 0, 0}, {2008, 6, 1, 23, 0, 0, 0}, true, 101, 1, 0},
      {"end before start", "7", {2008, 6, 3, 13, 0, 0, 0}, {2008, 6, 1, 13, 30, 0, 0}, false, 7, 2, 1},
      {"low 32 bits of a long code", "4294967297", {2010, 8, 26, 15, 0, 0, 0}, {2010, 8, 27, 15, 0, 0, 0}, false, 1, 2, 1},
  };
  for (const auto& c : cases) {
    const GuestCardInfo info = Q518::CardInfoFor(c.room, EncodeDateTime(c.start), EncodeDateTime(c.end), c.copy);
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
  const GuestCardInfo info =
      Q518::CardInfoFor("1048576", EncodeDateTime({2008, 6, 1, 13, 30, 0, 0}), EncodeDate(2008, 6, 3), false);
  EXPECT_EQ(Q518::CardNumber(info, 1048576), 200806011301LL + 1048576);
}

TEST(Q518Card, NumbersAndAgentBytes) {
  EXPECT_EQ(Q518::AgentNumBytes("258"), (std::array<std::uint8_t, 4>{0x02, 0x01, 0x00, 0x00}));
  EXPECT_EQ(Q518::AgentNumBytes("-1"), (std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Q518::StrToInt64(" 0101 "), 101);
  EXPECT_EQ(Q518::StrToInt64("-9223372036854775808"), INT64_MIN);
  for (const char* bad : {"", "abc", "12a", "+", "0x10", "9223372036854775808", "1 2"}) {
    try {
      Q518::StrToInt64(bad);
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
    option = std::make_unique<TOption>(dir.File("Option.ini"));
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
  std::unique_ptr<TOption> option;
  std::unique_ptr<TLogFile> log;
  TQ518Doorlock driver;
};

}  // namespace

TEST_F(Q518DriverTest, RoomCodeTheCardCannotHoldFailsVerification) {
  std::int64_t cardNo = 77;
  EXPECT_FALSE(Issue("0101", cardNo));
  EXPECT_EQ(cardNo, 77) << "the card number is left as the caller set it";
  EXPECT_NE(Log().find("发卡失败：密码错误\r\n"), std::string::npos) << Log();
}

TEST_F(Q518DriverTest, BadInputRaisesBeforeTheLibraryIsCalled) {
  std::int64_t cardNo = 0;
  EXPECT_THROW(Issue("A101", cardNo), EConvertError);
  option->SetAgentNum("");
  EXPECT_THROW(Issue("1048576", cardNo), EConvertError);
  EXPECT_THROW(driver.EraseCard(), EConvertError);
  EXPECT_TRUE(sim.requests().empty());
  EXPECT_EQ(Log(), "");
}

TEST_F(Q518DriverTest, SettingsAreReadAtEveryCall) {
  std::int64_t cardNo = 0;
  ASSERT_TRUE(Issue("1048576", cardNo));
  EXPECT_EQ(cardNo, 201008261501LL + 1048576);
  // A room code beyond 32 bits is written, then raises before the success is logged.
  EXPECT_THROW(Issue("4294967296", cardNo), EConvertError);
  EXPECT_EQ(Log().find("发卡成功,卡号为:2010082615010\r\n"), std::string::npos);

  TTempDir other;
  option->SetPortName(other.File("gone"));
  EXPECT_FALSE(driver.ReadCard(cardNo));
  EXPECT_NE(Log().find("读卡失败：打开串口错误\r\n"), std::string::npos) << Log();
  option->SetPortName(sim.devicePath());
  EXPECT_TRUE(driver.ReadCard(cardNo));
  EXPECT_EQ(cardNo, 201008261501LL);  // lock code 0 after the 64-bit room code's low bits
}
