#include "WorkerPool.h"

#include <utility>

TWorkerPool::TWorkerPool(std::size_t AWorkers) : FSize(AWorkers == 0 ? 1 : AWorkers) {}

TWorkerPool::~TWorkerPool() {
  BeginStop();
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
    Join();
    throw;
  }
}

bool TWorkerPool::Stop(std::chrono::milliseconds AWait, std::chrono::milliseconds AStep) {
  BeginStop();
  std::unique_lock lock(FLock);
  auto idle = [this] { return IdleLocked(); };
  for (auto waited = std::chrono::milliseconds(0); !idle() && waited < AWait; waited += AStep)
    FChanged.wait_for(lock, AStep, idle);
  const bool ended = idle();
  lock.unlock();
  if (ended) Join();
  return ended;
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
  std::stop_source stop;
  {
    std::lock_guard lock(FLock);
    FStopped = true;
    dropped.swap(FQueue);
    FRunning += dropped.size();  // until they are gone: the pool is not idle while they hold anything
    stop = FStop;
    while (!FIdle.empty()) WakeOneLocked();
  }
  // Without FLock: the stop callbacks of running jobs run here.
  stop.request_stop();
  const std::size_t count = dropped.size();
  dropped.clear();
  std::lock_guard lock(FLock);
  FRunning -= count;
  FChanged.notify_all();
}

void TWorkerPool::Join() {
  for (auto& worker : FWorkers) worker.join();
  FWorkers.clear();
}
