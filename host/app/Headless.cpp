#include "Headless.h"

#include <exception>
#include <optional>

#include "Encoders.h"
#include "Globals.h"
#include "InterfaceServer.h"
#include "ServiceManager.h"
#include "StallHook.h"
#include "StopRequest.h"
#include "SysOption.h"

int RunHeadless(TInfoMemo& AMemo, const THandlerFactory& AFactory, std::ostream& AErr, TMoreEncoders* AMore) {
  std::optional<TStallHook> stallHook;
  try {
    stallHook = StallHookFromEnvironment();
  } catch (const std::exception& e) {
    AErr << "velmor: " << e.what() << std::endl;
    return 1;
  }
  TInterfaceServer server(AMemo, *SysOption, AFactory);
  try {
    server.StartServer();
  } catch (const std::exception& e) {
    AErr << "velmor: the listener did not start: " << e.what() << std::endl;
    return 1;
  }
  if (AMore) AMore->Start(AMemo);
  // Requests are taken from here on: the service counts as started.
  NotifyServiceManager("READY=1");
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
      AErr << "velmor: " << e.what() << std::endl;
      result = 1;
    }
  };
  if (AMore) stop([AMore] { AMore->Stop(); });
  stop([&server] { server.StopServer(); });
  StopDone();
  return result;
}
