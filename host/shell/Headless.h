// The host without windows: the same start-up, the panel's lines on standard output, and a clean
// stop on SIGINT or SIGTERM.
#pragma once

#include <ostream>

#include "InfoMemo.h"

// Blocks SIGINT and SIGTERM in the calling thread, so that every thread started later inherits
// the mask and only RunHeadless's sigwait takes them. Call before any thread exists.
void BlockStopSignals();

// Starts the listener of InterfaceMode, waits for SIGINT or SIGTERM, stops the listener.
// Returns 0 on a clean stop; otherwise writes a one-line reason to AErr and returns 1.
// The host objects (THostObjects) must exist.
int RunHeadless(TInfoMemo& AMemo, std::ostream& AErr);
