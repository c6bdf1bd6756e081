// The turns of one encoder, and the [Encoders] lines that give the host further encoders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "EncoderTurns.h"
#include "Option.h"
#include "TestSupport.h"

using namespace std::chrono_literals;
using TClock = TEncoderTurns::TClock;

namespace {

// Waits until ACount requests hold or wait for the encoder.
void WaitForBusy(const TEncoderTurns& ATurns, std::size_t ACount) {
  while (ATurns.Busy() < ACount) std::this_thread::yield();
}

}  // namespace

// Requests have their turns in the order they came, each told how many were ahead of it.
TEST(EncoderTurns, FirstComeFirstServed) {
  TEncoderTurns turns;
  auto first = turns.Take(std::nullopt);
  ASSERT_TRUE(first.Turn);
  EXPECT_EQ(first.Ahead, 0u);
  std::mutex lock;
  std::vector<int> order;
  std::vector<std::size_t> ahead(5);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      auto wait = turns.Take(TClock::now() + 60s);
      ASSERT_TRUE(wait.Turn);
      ahead[static_cast<std::size_t>(i)] = wait.Ahead;
      std::lock_guard hold(lock);
      order.push_back(i);
    });
    WaitForBusy(turns, static_cast<std::size_t>(i) + 2);  // the next comes once this one waits
  }
  first.Turn.reset();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(ahead, (std::vector<std::size_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(turns.Busy(), 0u);
}

// A request whose deadline passes leaves the line without the encoder; the one behind it still
// gets its turn, and a request already past its deadline never reaches even a free encoder.
TEST(EncoderTurns, ADeadlinePassedGivesNoTurn) {
  TEncoderTurns turns;
  auto holder = turns.Take(std::nullopt);
  std::atomic<bool> behindServed = false;
  std::thread late([&] {
    const auto wait = turns.Take(TClock::now() + 50ms);
    EXPECT_FALSE(wait.Turn);
    EXPECT_EQ(wait.Ahead, 1u);
    EXPECT_GE(wait.Waited, 50ms);
  });
  WaitForBusy(turns, 2);
  std::thread behind([&] {
    const auto wait = turns.Take(TClock::now() + 60s);
    EXPECT_TRUE(wait.Turn);
    behindServed = true;
  });
  late.join();  // gave up while the holder still holds
  WaitForBusy(turns, 2);
  EXPECT_FALSE(behindServed);
  holder.Turn.reset();
  behind.join();
  EXPECT_TRUE(behindServed);

  const auto expired = turns.Take(TClock::now() - 1ms);
  EXPECT_FALSE(expired.Turn);
  EXPECT_EQ(turns.Busy(), 0u);
}

// [Encoders] lines: a listen port of 1-65535 named once, and a port name; the others are named
// for the start-up warning. EncoderWaitSeconds takes 1-3600.
TEST(EncodersSettings, UsableLinesAndTheRestNamed) {
  velmor_test::TTempDir dir;
  velmor_test::WriteFile(dir.File("Option.ini"),
                         "[DoorlockOption]\r\nPortName=COM3\r\nEncoderWaitSeconds=5\r\n"
                         "[Encoders]\r\n8887=COM4\r\n8888=tcp://10.0.0.21:4001\r\n0=COM5\r\n65536=COM6\r\n"
                         "abc=COM7\r\n8887=COM8\r\n8889=\r\n8890=rfc2217://desk3:4002\r\n");
  TOption option(dir.File("Option.ini"));
  option.Load();
  const auto encoders = option.Encoders();
  ASSERT_EQ(encoders.size(), 3u);
  EXPECT_EQ(encoders[0].ListenPort, 8887);
  EXPECT_EQ(encoders[0].PortName, "COM4");
  EXPECT_EQ(encoders[1].ListenPort, 8888);
  EXPECT_EQ(encoders[1].PortName, "tcp://10.0.0.21:4001");
  EXPECT_EQ(encoders[2].ListenPort, 8890);
  EXPECT_EQ(option.EncodersRejected(),
            (std::vector<std::string>{"0=COM5", "65536=COM6", "abc=COM7", "8887=COM8", "8889="}));
  EXPECT_EQ(option.EncoderWaitSeconds(), 5);
  EXPECT_EQ(option.EncoderWaitProblem(), "");

  const struct {
    const char* Line;
    int Seconds;
    bool Problem;
  } waits[] = {{"", 15, false},
               {"EncoderWaitSeconds=\r\n", 15, false},
               {"EncoderWaitSeconds=3600\r\n", 3600, false},
               {"EncoderWaitSeconds=0\r\n", 15, true},
               {"EncoderWaitSeconds=3601\r\n", 15, true},
               {"EncoderWaitSeconds=5s\r\n", 15, true}};
  for (const auto& w : waits) {
    velmor_test::WriteFile(dir.File("Option.ini"), std::string("[DoorlockOption]\r\n") + w.Line);
    option.Load();
    EXPECT_EQ(option.EncoderWaitSeconds(), w.Seconds) << w.Line;
    EXPECT_EQ(!option.EncoderWaitProblem().empty(), w.Problem) << w.Line;
    EXPECT_TRUE(option.Encoders().empty());
  }
}
