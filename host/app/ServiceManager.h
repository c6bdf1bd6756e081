// What the headless host tells the service manager that started it (systemd, as a notify service
// with a watchdog). In a build without systemd, or when the host was not started so, it tells
// nothing and watches nothing.
#pragma once

#include <optional>
#include <thread>

#include "StallHook.h"

class TInterfaceServer;

// How far the host has come: "READY=1" once requests are taken, "STOPPING=1" when it stops;
// "STATUS=..." the one line `systemctl status` shows (TServiceStatus).
void NotifyServiceManager(const char* AState);

// The service manager's watchdog (WatchdogSec= in the unit, WATCHDOG_USEC for the host):
// WATCHDOG=1 at half the interval, each only once the listener's thread and a worker have taken a
// probe, so that the manager restarts a host whose listener or workers hang. Nothing runs when no
// watchdog is asked for. AHook: the test hook that stands in for such a hang.
class TServiceWatchdog {
public:
  TServiceWatchdog(const TInterfaceServer& AServer, std::optional<TStallHook> AHook);
  // The thread is asked to stop, which it does at once, even in the middle of a probe, and joined.
  ~TServiceWatchdog() = default;
  TServiceWatchdog(const TServiceWatchdog&) = delete;
  TServiceWatchdog& operator=(const TServiceWatchdog&) = delete;

private:
  std::jthread FThread;
};
