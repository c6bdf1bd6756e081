// A fixed number of worker threads that run the jobs posted to them in turn, with a probe for a
// service watchdog and a bounded stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

class TWorkerPool {
public:
  // A job is given the pool's stop token and should return soon once it asks for a stop. A job
  // must not throw. A job the pool drops (queued at a stop, or posted after it) is destroyed
  // without running: whatever it holds is given back by its destructor.
  using TJob = std::function<void(std::stop_token AStop)>;

  // AWorkers threads (at least one) once started.
  explicit TWorkerPool(std::size_t AWorkers);
  // Stops if still running, then waits for every worker, however long that takes: no worker may
  // outlive the objects its job uses.
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  // Starts the workers. After a stop, first waits for the workers that were still busy then.
  void Start();
  // Drops the jobs no worker has taken up yet and lets the running ones end by themselves for at
  // most AGrace (a request in progress is answered); then asks those still running to stop, and
  // waits for them at most AWait. Both waits look in steps of AStep. False when some job was
  // still running then (its worker is joined by the next Start or by the destructor).
  bool Stop(std::chrono::milliseconds AGrace, std::chrono::milliseconds AWait, std::chrono::milliseconds AStep);

  // Queues AJob for the next free worker; drops it when the pool is stopped.
  void Post(TJob AJob);

  // The number of workers.
  std::size_t Size() const { return FSize; }
  // Jobs waiting for a worker or running.
  std::size_t JobCount();
  // Waits until no job is waiting or running, at most AWait. False when some still are.
  bool WaitUntilIdle(std::chrono::milliseconds AWait);

  // The workers' side of a service watchdog's probe. A free worker takes the probe before any
  // queued job, so a pool that still frees workers answers however long its queue is; a pool
  // whose every worker stays busy does not.
  // Sends a probe unless one is still on its way.
  void SendProbe();
  // True when a worker has taken the probe by ADeadline; the probe taken is used up. A probe not
  // taken by then stays on its way: taken later, it counts for the next call. AStop ends the wait
  // early (false).
  bool ProbeTaken(std::chrono::steady_clock::time_point ADeadline, std::stop_token AStop);

private:
  enum class TProbe { Idle, Sent, Taken };
  // A worker waiting for work, on a condition of its own.
  struct TIdle {
    std::condition_variable Wake;
    bool Woken = false;  // under FLock
  };

  void WorkerLoop(std::stop_token AStop);
  // Wakes the worker that went idle last, if any is idle (FLock held): the workers that ran a
  // moment ago take the work, and those that have not run for long stay cold, so what a thread
  // keeps once it has run (its stack's pages, the allocator's cache of its own) is kept by as
  // many threads as ever ran at once, not by all of them in turn.
  void WakeOneLocked();
  bool IdleLocked() const;  // FLock held
  // Marks the pool stopped and drops the queued jobs.
  void BeginStop();
  // Asks the running jobs to stop.
  void AskRunningToStop();
  // Waits in steps of AStep for at most AWait until no job runs; true then.
  bool WaitForRunning(std::chrono::milliseconds AWait, std::chrono::milliseconds AStep);
  void Join();

  const std::size_t FSize;
  std::mutex FLock;
  std::condition_variable FChanged;     // a job ended
  std::condition_variable_any FProbed;  // a worker took the probe
  std::deque<TJob> FQueue;
  std::size_t FRunning = 0;
  bool FStopped = true;  // until Start; the workers quit once free
  std::stop_source FStop;
  TProbe FProbe = TProbe::Idle;
  std::vector<TIdle*> FIdle;  // under FLock; the one that went idle last at the back
  std::vector<std::thread> FWorkers;
};
