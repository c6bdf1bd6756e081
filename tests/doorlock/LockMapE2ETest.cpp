// The room-to-lock map of Option.ini end to end: requests naming rooms as the hotel knows them
// ("0101"), cards on the simulated encoder carrying the mapped lock, and rooms the map cannot
// serve refused before the encoder hears anything.
#include "DoorlockHost.h"
#include "Option.h"

using namespace velmor_test;

namespace {

const std::string ReadRequest = "<DoorRequest type=\"ReadCard\"></DoorRequest>";

const std::string Map =
    "\r\n[LockMap]\r\n"
    "; rooms of the main building\r\n"
    "0101=1\r\n"
    "0102 = 300\r\n"
    "0103=4095\r\n"
    "0104=4096\r\n"
    "0105=0\r\n"
    "0106=12a\r\n"
    "0107=-1\r\n"
    "0108=0x10\r\n"
    "0101=2\r\n";

}  // namespace

// Mapped rooms get their lock: the card's lock bytes and the card number (start digits plus
// lock × 1048576) say so, and the read-back agrees.
TEST(LockMapE2E, MappedRoomsWriteTheirLockAndCardNumber) {
  TDoorlockHost host({.ExtraIni = Map});
  struct Case {
    std::string room;
    std::array<std::uint8_t, 4> block1;
    long long cardNo;
  };
  const Case cases[] = {
      // 2010-08-26 14:00 gives the digits 2010 08 26 14 01.
      {"0101", {0x5A, 0x3C, 0x11, 0x00}, 201008261401LL + 1048576LL},     // lock 1, the first line for 0101
      {"0102", {0x5A, 0x3C, 0xC1, 0x12}, 201008261401LL + 314572800LL},   // lock 300
      {"0103", {0x5A, 0x3C, 0xF1, 0xFF}, 201008261401LL + 4293918720LL},  // lock 4095, the highest
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host.Ask(IssueRequest(c.room, "2010-08-26", "14:00:00", "2010-08-27", "12:00:00", "0")),
              Response("200", "发卡成功", c.cardNo))
        << c.room;
    EXPECT_EQ(host.Sim.card().block1, c.block1) << c.room;
    EXPECT_EQ(host.Ask(ReadRequest), Response("200", "读卡成功", c.cardNo)) << c.room;
  }
}

// With a map, a room it has no usable line for is refused: "500", a log line naming the room, and
// nothing sent to the encoder. Raw lock numbers count as unmapped rooms too.
TEST(LockMapE2E, RoomsWithoutAUsableLineAreRefusedAndTheCardIsNotTouched) {
  TDoorlockHost host({.SaveDoorlockRecord = true, .ExtraIni = Map});
  for (const std::string room : {"0109", "0104", "0105", "0106", "0107", "0108", "1048576", "101", ""}) {
    host.Sim.setCard(HeldCard());
    host.Sim.clearRequests();
    host.ClearLog();
    EXPECT_EQ(host.Ask(IssueRequest(room, "2010-08-26", "14:00:00", "2010-08-27", "12:00:00", "0")),
              Response("500", "发卡失败", 0))
        << room;
    const auto log = host.LogEntries();
    ASSERT_GE(log.size(), 3u) << room;
    EXPECT_EQ(log[2], "发卡失败：房间号 " + room + " 不在门锁对照表 [LockMap] 中，未写卡");
    EXPECT_TRUE(host.Sim.requests().empty()) << room << ": the encoder heard from a refused card";
    EXPECT_EQ(host.Sim.card(), HeldCard()) << room;
  }
  EXPECT_EQ(host.Rows("select count(*), max(CardNo) from T_IssueCardRecord"), std::vector<std::string>{"9|0"});
}

// The lines left out of the map are named once at start-up, on the panel and in the log.
TEST(LockMapE2E, UnusableLinesAreWarnedOfAtStartUp) {
  {
    TDoorlockHost host({.ExtraIni = Map});
    TPanelLines panel;
    WarnOfUnusableDoorlockSettings(*Option, panel);
    const std::string warning =
        "警告：门锁对照表 [LockMap] 中以下行无效（门锁号须为 1 到 4095 的十进制整数），这些房间将不能发卡："
        "0104=4096；0105=0；0106=12a；0107=-1；0108=0x10";
    EXPECT_EQ(panel.Lines, std::vector<std::string>{warning});
    const auto log = host.LogEntries();
    EXPECT_NE(std::find(log.begin(), log.end(), warning), log.end());
  }
  // A map whose lines are all usable says nothing.
  TDoorlockHost host({.ExtraIni = "[LockMap]\r\n0101=1\r\n"});
  TPanelLines panel;
  WarnOfUnusableDoorlockSettings(*Option, panel);
  EXPECT_TRUE(panel.Lines.empty());
}

// A [LockMap] header without lines is no map: room codes are lock numbers, as without the section.
TEST(LockMapE2E, SectionWithoutLinesLeavesRoomCodesAsLockNumbers) {
  TDoorlockHost host({.ExtraIni = "[LockMap]\r\n; none yet\r\n"});
  EXPECT_EQ(host.Ask(IssueRequest("1048576", "2010-08-26", "14:00:00", "2010-08-27", "12:00:00", "0")),
            Response("200", "发卡成功", 201008261401LL + 1048576LL));
  EXPECT_EQ(host.Sim.card().block1, (std::array<std::uint8_t, 4>{0x5A, 0x3C, 0x11, 0x00}));
  host.Sim.clearRequests();
  EXPECT_EQ(host.Ask(IssueRequest("0101", "2010-08-26", "14:00:00", "2010-08-27", "12:00:00", "0")),
            Response("500", "发卡失败", 0));
  EXPECT_EQ(host.LogEntries().rbegin()[2], "发卡失败：房间号 0101 不是门锁编号（门锁编号须为 1048576 的整数倍）");
  EXPECT_TRUE(host.Sim.requests().empty());
}
