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

  EXPECT_TRUE(pool.Stop(10s, 10ms));  // the held job returns once asked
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
  EXPECT_TRUE(pool.Stop(10s, 10ms));
}

}  // namespace
