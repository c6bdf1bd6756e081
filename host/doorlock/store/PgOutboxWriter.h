// The thread that moves the shared store's outbox into the store whenever the store takes it: at
// once when woken, and otherwise after a pause that grows while the store does not take what
// waits (1 s, doubling, at most 30 s). Idle, it looks every second for entries put back in line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

class TPgConnection;

class TPgOutboxWriter {
public:
  static constexpr std::chrono::milliseconds FirstPause{1000};
  static constexpr std::chrono::milliseconds LongestPause{30000};

  // What the writer does, given by the store it works for.
  struct TCalls {
    std::function<bool()> AnyWaiting;
    // Delivers what waits, oldest first, until done or AStop; throws when it stops short.
    std::function<void(TPgConnection&, const std::stop_token& AStop)> DeliverWaiting;
    // A round that stopped short, and why.
    std::function<void(const std::exception&)> Failed;
    // A round that delivered everything.
    std::function<void()> Delivered;
  };

  TPgOutboxWriter(std::string ASetting, TCalls ACalls);
  // Stops the thread and joins it; a delivery under way finishes its entry first.
  ~TPgOutboxWriter();
  TPgOutboxWriter(const TPgOutboxWriter&) = delete;
  TPgOutboxWriter& operator=(const TPgOutboxWriter&) = delete;

  void Start();
  // The store has just taken a write: try now, and from the shortest pause again.
  void Wake();

private:
  void Run(const std::stop_token& AStop);

  const std::string FSetting;
  const TCalls FCalls;
  std::mutex FLock;
  std::condition_variable_any FWakeUp;
  bool FWoken = false;
  std::jthread FThread;  // last: stopped and joined before anything above goes
};
