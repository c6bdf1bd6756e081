/*
 * Speaks to systemd through sd_notify: state lines pass straight on. A watchdog thread, started
 * only when the unit asks for one, sends a ping each half-interval once the server's Responsive
 * probe succeeds in the time left. The stall hook, when set, holds the server's threads after its
 * count of pings, so that a missed ping can be tested.
 */
#include "ServiceManager.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "InterfaceServer.h"

namespace {

void Run(const TInterfaceServer& AServer, std::optional<TStallHook> AHook, std::chrono::microseconds AInterval,
         std::stop_token AStop) {
  std::mutex lock;
  std::condition_variable_any stopped;
  unsigned long pings = 0;
  auto next = std::chrono::steady_clock::now();
  while (!AStop.stop_requested()) {
    if (AHook && pings == AHook->Pings) {
      if (TTcpServer* listener = AServer.TcpServer()) Stall(*listener, AHook->What, AStop);
      AHook.reset();
    }
    // A round late (the machine was suspended, a probe took its whole time) starts from now.
    next = std::max(next, std::chrono::steady_clock::now()) + AInterval;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
    if (AServer.Responsive(left, AStop)) {
      sd_notify(0, "WATCHDOG=1");
      ++pings;
    }
    std::unique_lock wait(lock);
    // The predicate never holds, so the wait ends only at next or on a stop request.
    stopped.wait_until(wait, AStop, next, [] { return false; });
  }
}

}  // namespace

// systemd starts the program as any other: the body runs at once.
int RunService(const std::function<int()>& ARun) { return ARun(); }

bool UnderServiceControlManager() { return false; }

void NotifyServiceManager(const char* AState) { sd_notify(0, AState); }

void NotifyServiceStopped() {}

TServiceWatchdog::TServiceWatchdog(const TInterfaceServer& AServer, std::optional<TStallHook> AHook) {
  std::uint64_t usec = 0;
  // With no watchdog, or an interval too short to halve into a nonzero wait, the thread is never
  // started.
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec < 2) return;
  const auto interval = std::chrono::microseconds(usec / 2);
  FThread = std::jthread(
      [&AServer, AHook, interval](std::stop_token AStop) { Run(AServer, AHook, interval, std::move(AStop)); });
}
