// The library under threads: calls on different ports run at the same time, and each thread
// reads its own last error number.
#include "Q518Simulator.h"
#include "crondel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

TEST(ThreadedCalls, EachThreadReadsTheErrorNumberOfItsOwnCalls) {
  q518sim::Simulator silent;
  q518sim::Simulator healthy;
  silent.setFaults({.silent = true});
  const int32_t mainBefore = GetLastErrno();

  std::latch started(2);
  std::atomic<bool> silentDone{false};
  int32_t silentResult = 0, silentError = 0;
  int32_t healthyFailures = 0, healthyCalls = 0, healthyError = 0;
  {
    // The first thread waits 3 s for an encoder that never answers.
    std::jthread onSilent([&] {
      GuestCardInfo record{};
      started.arrive_and_wait();
      silentResult = ReadGuestCardInfo(silent.devicePath().c_str(), &record);
      silentError = GetLastErrno();
      silentDone = true;
    });
    // The second fails once on its own (error 1), then succeeds on its encoder again and again
    // while the first thread's call fails: its number stays its own.
    std::jthread onHealthy([&] {
      GuestCardInfo record{};
      ReadGuestCardInfo(nullptr, &record);
      started.arrive_and_wait();
      do {
        if (ReadGuestCardInfo(healthy.devicePath().c_str(), &record) != 0) ++healthyFailures;
        ++healthyCalls;
      } while (!silentDone);
      healthyError = GetLastErrno();
    });
  }
  EXPECT_EQ(silentResult, -1);
  EXPECT_EQ(silentError, 4);
  EXPECT_EQ(healthyFailures, 0);
  EXPECT_GT(healthyCalls, 1) << "the healthy port was served while the silent one was waited on";
  EXPECT_EQ(healthyError, 1) << "its own failure, not the other thread's";
  EXPECT_EQ(GetLastErrno(), mainBefore) << "no call of this thread failed meanwhile";
}

TEST(ThreadedCalls, CallsOnTwoPortsRunAtTheSameTime) {
  // Each encoder takes its time over every answer, so that one read lasts well over half a
  // second; two reads started together on two ports overlap unless one waits for the other.
  q518sim::Simulator first;
  q518sim::Simulator second;
  first.setFaults({.replyDelayMs = 150});
  second.setFaults({.replyDelayMs = 150});

  struct Interval {
    Clock::time_point start, end;
    int32_t result = -2;
  };
  Interval a, b;
  std::latch started(2);
  const auto read = [&started](const q518sim::Simulator& sim, Interval& into) {
    GuestCardInfo record{};
    started.arrive_and_wait();
    into.start = Clock::now();
    into.result = ReadGuestCardInfo(sim.devicePath().c_str(), &record);
    into.end = Clock::now();
  };
  {
    std::jthread one(read, std::cref(first), std::ref(a));
    std::jthread two(read, std::cref(second), std::ref(b));
  }
  ASSERT_EQ(a.result, 0);
  ASSERT_EQ(b.result, 0);
  EXPECT_TRUE(a.start < b.end && b.start < a.end) << "the two calls' intervals overlap";
  EXPECT_EQ(first.requests().size(), 4u);
  EXPECT_EQ(second.requests().size(), 4u);
}
