// What is said of connections refused for their address: the lines, when they come, and that
// their counts add up to every connection refused whatever the flood.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "RefusedPeers.h"

namespace {

using namespace std::chrono_literals;
using TClock = TRefusedPeers::TClock;

TEST(RefusedPeersTest, FirstAtOnceThenOneLineASecondWithTheCount) {
  TRefusedPeers peers;
  const TClock::time_point t0{};
  EXPECT_EQ(peers.Refused("10.0.0.9", t0), "拒绝来自 10.0.0.9 的连接：该地址不在允许的客户端列表中");
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(peers.Refused("10.0.0.9", t0 + i * 100ms), "");
  EXPECT_EQ(peers.Refused("::1", t0 + 200ms), "拒绝来自 ::1 的连接：该地址不在允许的客户端列表中");
  EXPECT_EQ(peers.NextDue(), t0 + 1s);
  EXPECT_TRUE(peers.Due(t0 + 999ms).empty());
  EXPECT_EQ(peers.Due(t0 + 1s),
            std::vector<std::string>{"此后又拒绝来自 10.0.0.9 的 5 个连接：该地址不在允许的客户端列表中"});
  // ::1 refused nothing more in its second: forgotten. 10.0.0.9 has said its line: its next comes
  // no sooner than a second later.
  EXPECT_TRUE(peers.Due(t0 + 1200ms).empty());
  EXPECT_EQ(peers.Tracked(), 1u);
  EXPECT_EQ(peers.Refused("10.0.0.9", t0 + 1500ms), "");
  EXPECT_EQ(peers.NextDue(), t0 + 2s);
  EXPECT_EQ(peers.Flush(),
            std::vector<std::string>{"此后又拒绝来自 10.0.0.9 的 1 个连接：该地址不在允许的客户端列表中"});
  EXPECT_EQ(peers.Tracked(), 0u);
  EXPECT_FALSE(peers.NextDue());
  // After a quiet second an address is new again.
  EXPECT_NE(peers.Refused("::1", t0 + 3s), "");
}

TEST(RefusedPeersTest, AddressesBeyondThoseFollowedAreCountedTogether) {
  TRefusedPeers peers(2);
  const TClock::time_point t0{};
  EXPECT_NE(peers.Refused("10.0.0.1", t0), "");
  EXPECT_NE(peers.Refused("10.0.0.2", t0), "");
  for (const char* other : {"10.0.0.3", "10.0.0.4", "10.0.0.3"}) EXPECT_EQ(peers.Refused(other, t0 + 10ms), "");
  EXPECT_EQ(peers.Due(t0 + 1010ms),
            std::vector<std::string>{
                "又拒绝来自其他地址的 3 个连接：这些地址不在允许的客户端列表中（逐一计数的地址已达上限 2 个）"});
  // The two followed were quiet: their places are free for the next ones.
  EXPECT_EQ(peers.Tracked(), 0u);
  EXPECT_NE(peers.Refused("10.0.0.3", t0 + 1100ms), "");
}

// A flood from many addresses, some of them busy, over twenty seconds: every refusal is counted
// in exactly one line, no address has two lines within a second, and no more addresses are
// followed than the limit.
TEST(RefusedPeersTest, CountsAddUpAndLinesStayRareUnderAFloodFromManyAddresses) {
  constexpr std::size_t Tracked = 8;
  TRefusedPeers peers(Tracked);
  std::minstd_rand random(31);
  const std::regex first("拒绝来自 (\\S+) 的连接：.*");
  const std::regex again("此后又拒绝来自 (\\S+) 的 (\\d+) 个连接：.*");
  const std::regex others("又拒绝来自其他地址的 (\\d+) 个连接：.*");
  std::uint64_t refused = 0, counted = 0, othersLines = 0;
  std::map<std::string, TClock::time_point> lastLine;
  TClock::time_point now{};
  bool stopping = false;  // the last counts are said at once when the listener stops
  const auto take = [&](const std::string& ALine) {
    std::smatch m;
    if (std::regex_match(ALine, m, again)) {
      counted += std::stoull(m[2]);
    } else if (std::regex_match(ALine, m, others)) {
      counted += std::stoull(m[1]);
      ++othersLines;
      return;
    } else {
      ASSERT_TRUE(std::regex_match(ALine, m, first)) << ALine;
      ++counted;
    }
    const std::string address = m[1];
    if (const auto last = lastLine.find(address); last != lastLine.end() && !stopping) {
      EXPECT_GE(now - last->second, 1s) << address;
    }
    lastLine[address] = now;
  };
  for (int step = 0; step < 200000; ++step) {
    now += std::chrono::microseconds(random() % 200);
    // Half the connections from three busy addresses, the rest from a thousand.
    const auto pick = random() % 2000;
    const auto n = pick < 1000 ? pick % 3 : pick % 1000;
    const std::string address = "10." + std::to_string(n / 256) + "." + std::to_string(n % 256) + ".1";
    ++refused;
    if (const std::string line = peers.Refused(address, now); !line.empty()) take(line);
    ASSERT_LE(peers.Tracked(), Tracked);
    if (const auto due = peers.NextDue(); due && *due <= now)
      for (const auto& line : peers.Due(now)) take(line);
  }
  EXPECT_GT(now - TClock::time_point{}, 15s);
  stopping = true;
  for (const auto& line : peers.Flush()) take(line);
  EXPECT_EQ(counted, refused);
  EXPECT_GT(othersLines, 0u);
  EXPECT_LE(othersLines, 22u);  // one a second at most
}

}  // namespace
