#include "Headless.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include "Globals.h"
#include "HandlerFactory.h"
#include "InterfaceServer.h"
#include "StallHook.h"
#include "SysOption.h"

#ifdef VELMOR_WITH_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace {

// Tells systemd, when it started the host as a notify service, how far the host has come;
// nothing happens otherwise.
void NotifyServiceManager([[maybe_unused]] const char* AState) {
#ifdef VELMOR_WITH_SYSTEMD
  sd_notify(0, AState);
#endif
}

#ifdef VELMOR_WITH_SYSTEMD
// systemd's watchdog (WatchdogSec= in the unit, WATCHDOG_USEC for the host): WATCHDOG=1 at half
// the interval, each only once the listener's thread and a worker have taken a probe, so that
// systemd restarts a host whose listener or workers hang. Nothing runs when no watchdog is asked for.
class TServiceWatchdog {
public:
  TServiceWatchdog(const TInterfaceServer& AServer, std::optional<TStallHook> AHook) {
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec < 2) return;
    const auto interval = std::chrono::microseconds(usec / 2);
    FThread = std::jthread(
        [&AServer, AHook, interval](std::stop_token AStop) { Run(AServer, AHook, interval, std::move(AStop)); });
  }
  // The thread is asked to stop, which it does at once, even in the middle of a probe, and joined.
  ~TServiceWatchdog() = default;
  TServiceWatchdog(const TServiceWatchdog&) = delete;
  TServiceWatchdog& operator=(const TServiceWatchdog&) = delete;

private:
  static void Run(const TInterfaceServer& AServer, std::optional<TStallHook> AHook, std::chrono::microseconds AInterval,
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
      stopped.wait_until(wait, AStop, next, [] { return false; });
    }
  }

  std::jthread FThread;
};
#endif

#if defined(_WIN32)
// Ctrl-C, Ctrl-Break, closing the console window, logging off and shutting down all ask for the
// same clean stop. Windows runs the handler on a thread of its own and, for a close, ends the
// process as soon as the handler returns: the handler therefore waits until the host has stopped.
struct TStopRequest {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Asked = false;
  bool Done = false;
};

TStopRequest& StopRequest() {
  static TStopRequest request;
  return request;
}

BOOL WINAPI OnConsoleControl(DWORD AEvent) {
  switch (AEvent) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      TStopRequest& request = StopRequest();
      std::unique_lock lock(request.Lock);
      request.Asked = true;
      request.Changed.notify_all();
      if (AEvent != CTRL_C_EVENT && AEvent != CTRL_BREAK_EVENT)
        request.Changed.wait(lock, [&request] { return request.Done; });
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void WaitForStopRequest() {
  TStopRequest& request = StopRequest();
  std::unique_lock lock(request.Lock);
  request.Changed.wait(lock, [&request] { return request.Asked; });
}

void StopDone() {
  TStopRequest& request = StopRequest();
  std::lock_guard lock(request.Lock);
  request.Done = true;
  request.Changed.notify_all();
}
#else
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void WaitForStopRequest() {
  const sigset_t set = StopSignals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
}

void StopDone() {}
#endif

}  // namespace

void BlockStopSignals() {
#if defined(_WIN32)
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A peer that hangs up must not end the process through a write.
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

int RunHeadless(TInfoMemo& AMemo, const THandlerFactory& AFactory, std::ostream& AErr) {
#ifdef VELMOR_WITH_SYSTEMD
  std::optional<TStallHook> stallHook;
  try {
    stallHook = StallHookFromEnvironment();
  } catch (const std::exception& e) {
    AErr << "velmor: " << e.what() << std::endl;
    return 1;
  }
#endif
  TInterfaceServer server(AMemo, *SysOption, AFactory);
  try {
    server.StartServer();
  } catch (const std::exception& e) {
    AErr << "velmor: the listener did not start: " << e.what() << std::endl;
    return 1;
  }
  // Requests are taken from here on: the service counts as started.
  NotifyServiceManager("READY=1");
  {
#ifdef VELMOR_WITH_SYSTEMD
    const TServiceWatchdog watchdog(server, stallHook);
#endif
    WaitForStopRequest();
  }  // no ping after this: the listener stops

  NotifyServiceManager("STOPPING=1");
  int result = 0;
  try {
    server.StopServer();
  } catch (const std::exception& e) {
    // The server's destructor still waits for every worker before anything is freed.
    AErr << "velmor: " << e.what() << std::endl;
    result = 1;
  }
  StopDone();
  return result;
}
