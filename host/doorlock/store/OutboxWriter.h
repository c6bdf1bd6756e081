// The thread that moves what waits for a record store into the store whenever the store takes it:
// at once when woken, and otherwise after a pause that grows while the store does not take what
// waits (doubling from the first pause to the longest). Idle, it looks at every first pause for
// entries put back in line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

class TOutboxWriter {
public:
  // The shared store's pauses: a server away is asked again at most every 30 s.
  static constexpr std::chrono::milliseconds FirstPause{1000};
  static constexpr std::chrono::milliseconds LongestPause{30000};

  // What the writer does, given by the store it works for.
  struct TCalls {
    std::function<bool()> AnyWaiting;
    // Delivers what waits, oldest first, until done or AStop; throws when it stops short. Called
    // on the writer's thread alone.
    std::function<void(const std::stop_token& AStop)> DeliverWaiting;
    // A round that stopped short, and why.
    std::function<void(const std::exception&)> Failed;
    // A round that delivered everything.
    std::function<void()> Delivered;
  };

  explicit TOutboxWriter(TCalls ACalls, std::chrono::milliseconds AFirstPause = FirstPause,
                         std::chrono::milliseconds ALongestPause = LongestPause);
  // Stops the thread and joins it; a delivery under way finishes its entry first.
  ~TOutboxWriter();
  TOutboxWriter(const TOutboxWriter&) = delete;
  TOutboxWriter& operator=(const TOutboxWriter&) = delete;

  void Start();
  // The store has just taken a write: try now, and from the shortest pause again.
  void Wake();

private:
  void Run(const std::stop_token& AStop);

  const TCalls FCalls;
  const std::chrono::milliseconds FFirstPause, FLongestPause;
  std::mutex FLock;
  std::condition_variable_any FWakeUp;
  bool FWoken = false;
  std::jthread FThread;  // last: stopped and joined before anything above goes
};
