// What the headless host tells the service manager that started it: systemd, as a notify service
// with a watchdog, or Windows' service control manager, to which the process is handed. In a
// build without either, or when the host was not started so, it tells nothing and watches nothing.
#pragma once

#include <functional>
#include <optional>
#include <thread>

#include "StallHook.h"

class TInterfaceServer;

// Runs the service's body ARun (velmord --service) and gives its exit code. On Windows the process
// is handed to the service control manager that started it first: ARun then runs as the service
// "velmord", whose state NotifyServiceManager reports and whose stop and shutdown controls ask
// the host to stop as Ctrl-C does (StopRequest.h); a program run so from a console is told that
// it was not started as a service. On Linux ARun simply runs.
int RunService(const std::function<int()>& ARun);
// True while ARun runs as a service of Windows' service control manager.
bool UnderServiceControlManager();

// How far the host has come: "READY=1" once requests are taken, "STOPPING=1" when it stops;
// "STATUS=..." the one line `systemctl status` shows (TServiceStatus). Under Windows' service
// control manager, the first two are the service's running and stop-pending states, and the
// daily log says them.
void NotifyServiceManager(const char* AState);
// The host has stopped, every request finished: under Windows' service control manager the daily
// log says so (systemd's journal tells it on Linux).
void NotifyServiceStopped();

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
