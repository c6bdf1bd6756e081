// One run of the program, as its command line asks: a one-shot command, or the host itself, with
// the console or headless.
#pragma once

#include <functional>

#include "CommandLine.h"
#include "HandlerFactory.h"

// Shows the console over the handlers of the run and returns the exit code when it closes.
using TConsoleRun = std::function<int(const THandlerServices& AServices)>;

// Makes the process-wide objects, the driver or the unit of the mode and the handlers' services,
// in that order, runs the console (AConsole; empty in a build without one) or, headless, the
// listener until a stop request, and releases everything in reverse. Returns the exit code; a
// failure is said in one line on standard error. AService: velmord, the service.
int RunProgram(const TCommandLine& ALine, bool AService, const TConsoleRun& AConsole);
