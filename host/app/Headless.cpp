#include "Headless.h"

#include <exception>
#include <optional>

#include "Consts.h"
#include "Encoders.h"
#include "Globals.h"
#include "InterfaceServer.h"
#include "ProgramName.h"
#include "ServiceManager.h"
#include "ServiceStatus.h"
#include "StallHook.h"
#include "StopRequest.h"
#include "SysOption.h"
#include "WebConsole.h"

int RunHeadless(TInfoMemo& AMemo, const THandlerFactory& AFactory, std::ostream& AErr, TMoreEncoders* AMore,
                TWebConsole* AWeb) {
  std::optional<TStallHook> stallHook;
  try {
    stallHook = StallHookFromEnvironment();
  } catch (const std::exception& e) {
    AErr << MessagePrefix() << e.what() << std::endl;
    return 1;
  }
  // What systemctl status shows: every listener tells it of the requests it serves.
  TServiceStatus status(AMemo, InterfaceMode != TInterfaceMode::Police);
  TInterfaceServer server(status, *SysOption, AFactory);
  try {
    server.StartServer();
  } catch (const std::exception& e) {
    AErr << MessagePrefix() << "the listener did not start: " << e.what() << std::endl;
    return 1;
  }
  if (AMore) AMore->Start(status);
  if (AWeb) {
    AWeb->Listener([&server] { return server.Active() ? std::string() : std::string(Consts::ListenerStopped); },
                   [&server] { return server.Port(); });
    AWeb->Start(status);
  }
  // Requests are taken from here on: the service counts as started.
  NotifyServiceManager("READY=1");
  status.Listening(server.Port());
  {
    const TServiceWatchdog watchdog(server, stallHook);
    WaitForStopRequest();
  }  // no ping after this: the listener stops

  NotifyServiceManager("STOPPING=1");
  int result = 0;
  const auto stop = [&](auto AStop) {
    try {
      AStop();
    } catch (const std::exception& e) {
      // The server's destructor still waits for every worker before anything is freed.
      AErr << MessagePrefix() << e.what() << std::endl;
      result = 1;
    }
  };
  // The web console first: no card call of its own starts while the listeners stop.
  if (AWeb) AWeb->Stop();
  if (AMore) stop([AMore] { AMore->Stop(); });
  stop([&server] { server.StopServer(); });
  NotifyServiceStopped();
  StopDone();
  return result;
}
