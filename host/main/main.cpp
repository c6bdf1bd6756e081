// The program entry of the interface host: the console, or the headless host with --headless.
// Built a second time without the console as velmord, the service, which always runs headless.
#include <optional>

#include "BaseDoorlock.h"
#include "CommandLine.h"
#include "Program.h"
#include "ServiceManager.h"
#ifdef VELMOR_WITH_CONSOLE
#include "Console.h"
#endif

int main(int argc, char** argv) {
#ifdef VELMOR_DAEMON
  const bool service = true;
#else
  const bool service = false;
#endif
  TCommandLine line;
  if (const std::optional<int> done = ParseCommandLine(argc, argv, service, line)) return *done;
  TConsoleRun console;
#ifdef VELMOR_WITH_CONSOLE
  console = [&](const THandlerServices& AServices) { return RunMainForm(argc, argv, Doorlock, AServices); };
#endif
  // The Windows service hands its process to the service control manager first.
  if (line.Service) return RunService([&] { return RunProgram(line, service, console); });
  return RunProgram(line, service, console);
}
