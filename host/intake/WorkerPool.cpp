#include "WorkerPool.h"

#include <utility>

TWorkerPool::TWorkerPool(std::size_t AWorkers) : FSize(AWorkers == 0 ? 1 : AWorkers) {}

TWorkerPool::~TWorkerPool() {
  BeginStop();
  AskRunningToStop();
  Join();
}

void TWorkerPool::Start() {
  {
    std::lock_guard lock(FLock);
    if (!FStopped) return;
  }
  Join();
  std::stop_token stop;
  {
    std::lock_guard lock(FLock);
    FStopped = false;
    FStop = std::stop_source();
    stop = FStop.get_token();
  }
  try {
    while (FWorkers.size() < FSize) FWorkers.emplace_back([this, stop] { WorkerLoop(stop); });
  } catch (...) {
    BeginStop();
    AskRunningToStop();
    Join();
    throw;
  }
}

bool TWorkerPool::Stop(std::chrono::milliseconds AGrace, std::chrono::milliseconds AWait,
                       std::chrono::milliseconds AStep) {
  BeginStop();
  // A job asked to stop at once would end a request in progress without its answer: it has the
  // grace to end as it would have, and only one still running after it is asked.
  bool ended = WaitForRunning(AGrace, AStep);
  if (!ended) {
    AskRunningToStop();
    ended = WaitForRunning(AWait, AStep);
  }
  if (ended) Join();
  return ended;
}

bool TWorkerPool::WaitForRunning(std::chrono::milliseconds AWait, std::chrono::milliseconds AStep) {
  std::unique_lock lock(FLock);
  auto idle = [this] { return IdleLocked(); };
  for (auto waited = std::chrono::milliseconds(0); !idle() && waited < AWait; waited += AStep)
    FChanged.wait_for(lock, AStep, idle);
  return idle();
}

void TWorkerPool::Post(TJob AJob) {
  std::lock_guard lock(FLock);
  if (FStopped) return;  // AJob goes when this returns, after the lock
  FQueue.push_back(std::move(AJob));
  WakeOneLocked();
}

void TWorkerPool::WakeOneLocked() {
  if (FIdle.empty()) return;  // every worker is busy: the first to finish takes the job
  TIdle* const idle = FIdle.back();
  FIdle.pop_back();
  idle->Woken = true;
  idle->Wake.notify_one();
}

std::size_t TWorkerPool::JobCount() {
  std::lock_guard lock(FLock);
  return FQueue.size() + FRunning;
}

bool TWorkerPool::WaitUntilIdle(std::chrono::milliseconds AWait) {
  std::unique_lock lock(FLock);
  return FChanged.wait_for(lock, AWait, [this] { return IdleLocked(); });
}

void TWorkerPool::SendProbe() {
  std::lock_guard lock(FLock);
  if (FProbe != TProbe::Idle) return;
  FProbe = TProbe::Sent;
  WakeOneLocked();
}

bool TWorkerPool::ProbeTaken(std::chrono::steady_clock::time_point ADeadline, std::stop_token AStop) {
  std::unique_lock lock(FLock);
  const bool taken = FProbed.wait_until(lock, std::move(AStop), ADeadline, [this] { return FProbe == TProbe::Taken; });
  if (taken) FProbe = TProbe::Idle;
  return taken;
}

void TWorkerPool::WorkerLoop(std::stop_token AStop) {
  TIdle idle;
  std::unique_lock lock(FLock);
  for (;;) {
    // Woken for a job, a probe or the stop; another worker may have taken the job meanwhile, and
    // then this one waits again.
    while (!FStopped && FProbe != TProbe::Sent && FQueue.empty()) {
      idle.Woken = false;
      FIdle.push_back(&idle);
      idle.Wake.wait(lock, [&idle] { return idle.Woken; });
    }
    if (FStopped) return;
    if (FProbe == TProbe::Sent) {
      FProbe = TProbe::Taken;
      FProbed.notify_all();
      continue;
    }
    TJob job = std::move(FQueue.front());
    FQueue.pop_front();
    ++FRunning;
    lock.unlock();
    job(AStop);
    job = nullptr;  // what the job holds is given back before it counts as ended
    lock.lock();
    --FRunning;
    FChanged.notify_all();
  }
}

bool TWorkerPool::IdleLocked() const { return FQueue.empty() && FRunning == 0; }

void TWorkerPool::BeginStop() {
  std::deque<TJob> dropped;
  {
    std::lock_guard lock(FLock);
    FStopped = true;
    dropped.swap(FQueue);
    FRunning += dropped.size();  // until they are gone: the pool is not idle while they hold anything
    while (!FIdle.empty()) WakeOneLocked();
  }
  const std::size_t count = dropped.size();
  dropped.clear();
  std::lock_guard lock(FLock);
  FRunning -= count;
  FChanged.notify_all();
}

void TWorkerPool::AskRunningToStop() {
  std::stop_source stop;
  {
    std::lock_guard lock(FLock);
    stop = FStop;
  }
  // Without FLock: the stop callbacks of running jobs run here.
  stop.request_stop();
}

void TWorkerPool::Join() {
  for (auto& worker : FWorkers) worker.join();
  FWorkers.clear();
}
