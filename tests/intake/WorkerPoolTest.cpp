// The worker pool on its own: a stop drops what is queued, asks what runs to return and waits for
// it; a stopped pool runs nothing more until it starts again. (Its probe and a stop that gives up
// are checked through the listener, in the intake's and the service's tests.)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "WorkerPool.h"

namespace {

using namespace std::chrono_literals;

// What the jobs did, by name: started, and gone (their captures destroyed, run or not).
struct TLedger {
  std::mutex Lock;
  std::condition_variable_any Changed;
  std::vector<std::string> Started;
  std::vector<std::string> Gone;

  void Add(std::vector<std::string>& AList, const std::string& AName) {
    std::lock_guard lock(Lock);
    AList.push_back(AName);
    Changed.notify_all();
  }
  bool Has(const std::vector<std::string>& AList, const std::string& AName) {
    std::lock_guard lock(Lock);
    return std::find(AList.begin(), AList.end(), AName) != AList.end();
  }
};

// Stands in for what a job holds (a connection and its place): says when it goes.
struct TReceipt {
  TReceipt(TLedger& ALedger, std::string AName) : Ledger(ALedger), Name(std::move(AName)) {}
  ~TReceipt() { Ledger.Add(Ledger.Gone, Name); }
  TReceipt(const TReceipt&) = delete;
  TReceipt& operator=(const TReceipt&) = delete;
  TLedger& Ledger;
  std::string Name;
};

// A job that records its start and, when AHold, keeps its worker until the pool stops.
TWorkerPool::TJob Job(TLedger& ALedger, const std::string& AName, bool AHold = false) {
  return [&ALedger, AName, AHold, receipt = std::make_shared<TReceipt>(ALedger, AName)](std::stop_token AStop) {
    ALedger.Add(ALedger.Started, AName);
    if (!AHold) return;
    std::unique_lock lock(ALedger.Lock);
    ALedger.Changed.wait(lock, AStop, [] { return false; });
  };
}

TEST(WorkerPool, StopDropsQueuedJobsEndsRunningOnesAndTakesNothingUntilTheNextStart) {
  TLedger ledger;
  TWorkerPool pool(1);
  pool.Start();
  pool.Post(Job(ledger, "held", true));
  {
    std::unique_lock lock(ledger.Lock);
    ASSERT_TRUE(ledger.Changed.wait_for(lock, 10s, [&] { return !ledger.Started.empty(); }));
  }
  pool.Post(Job(ledger, "queued"));
  EXPECT_EQ(pool.JobCount(), 2u);
  EXPECT_FALSE(pool.WaitUntilIdle(50ms));

  EXPECT_TRUE(pool.Stop(50ms, 10s, 10ms));  // the held job returns once asked, after the grace
  EXPECT_EQ(pool.JobCount(), 0u);
  EXPECT_TRUE(ledger.Has(ledger.Gone, "held"));
  EXPECT_TRUE(ledger.Has(ledger.Gone, "queued")) << "a dropped job still holds what it took";
  EXPECT_FALSE(ledger.Has(ledger.Started, "queued"));

  pool.Post(Job(ledger, "late"));
  EXPECT_TRUE(ledger.Has(ledger.Gone, "late")) << "a stopped pool kept a job";
  EXPECT_FALSE(ledger.Has(ledger.Started, "late"));

  // Started again, it runs jobs as before, and a stop asks its new jobs to return too.
  pool.Start();
  pool.Post(Job(ledger, "again"));
  pool.Post(Job(ledger, "held again", true));
  {
    std::unique_lock lock(ledger.Lock);
    ASSERT_TRUE(ledger.Changed.wait_for(lock, 10s, [&] { return ledger.Started.size() == 3; }));
  }
  EXPECT_TRUE(ledger.Has(ledger.Started, "again"));
  EXPECT_TRUE(pool.Stop(50ms, 10s, 10ms));
}

}  // namespace

// Jobs that come together run side by side; jobs that come one at a time then go to the worker
// that went idle last, so that one worker serves them all while the others stay cold.
TEST(WorkerPool, TheWorkerIdleLastTakesTheNextJob) {
  TWorkerPool pool(4);
  pool.Start();
  std::mutex lock;
  // Four jobs that each wait for all four to have started: they finish only side by side. (So
  // every worker has started and waits by the end.)
  std::condition_variable started;
  int count = 0, sawAll = 0;
  for (int i = 0; i < 4; ++i)
    pool.Post([&](std::stop_token) {
      std::unique_lock hold(lock);
      ++count;
      started.notify_all();
      sawAll += started.wait_for(hold, 10s, [&] { return count == 4; });
    });
  ASSERT_TRUE(pool.WaitUntilIdle(50s));
  EXPECT_EQ(sawAll, 4) << "the jobs did not run side by side";

  std::vector<std::thread::id> ran;
  for (int i = 0; i < 20; ++i) {
    pool.Post([&](std::stop_token) {
      std::lock_guard hold(lock);
      ran.push_back(std::this_thread::get_id());
    });
    ASSERT_TRUE(pool.WaitUntilIdle(10s));
  }
  ASSERT_EQ(ran.size(), 20u);
  EXPECT_EQ(std::count(ran.begin(), ran.end(), ran.front()), 20) << "one at a time, the jobs went to several workers";
  EXPECT_TRUE(pool.Stop(50ms, 10s, 10ms));
}
