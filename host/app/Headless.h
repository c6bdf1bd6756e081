// The host without windows: the same start-up, the panel's lines on standard output, and a clean
// stop on SIGINT or SIGTERM (on Windows: Ctrl-C, Ctrl-Break, the console closed, log-off or
// shutdown; StopRequest.h), told to the service manager that started it (ServiceManager.h).
#pragma once

#include <ostream>

#include "InfoMemo.h"
#include "MessageHandler.h"

class TMoreEncoders;
class TWebConsole;

// Starts the listener of InterfaceMode with the handlers of AFactory (and those of AMore, the
// further encoders, when given) and the web console AWeb (when given), waits for a stop request, stops the listeners.
// Returns 0 on a clean stop; otherwise writes a one-line reason to AErr and returns 1. The host objects (THostObjects)
// must exist.
int RunHeadless(TInfoMemo& AMemo, const THandlerFactory& AFactory, std::ostream& AErr, TMoreEncoders* AMore = nullptr,
                TWebConsole* AWeb = nullptr);
