#include "Headless.h"

#include <csignal>
#include <exception>

#include "Globals.h"
#include "HandlerFactory.h"
#include "InterfaceServer.h"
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

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A peer that hangs up must not end the process through a write.
  std::signal(SIGPIPE, SIG_IGN);
}

int RunHeadless(TInfoMemo& AMemo, std::ostream& AErr) {
  TInterfaceServer server(AMemo, *SysOption, CreateMessageHandler);
  try {
    server.StartServer();
  } catch (const std::exception& e) {
    AErr << "velmor: the listener did not start: " << e.what() << std::endl;
    return 1;
  }
  // Requests are taken from here on: the service counts as started.
  NotifyServiceManager("READY=1");

  const sigset_t set = StopSignals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }

  NotifyServiceManager("STOPPING=1");
  try {
    server.StopServer();
  } catch (const std::exception& e) {
    // The server's destructor still waits for every worker before anything is freed.
    AErr << "velmor: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
