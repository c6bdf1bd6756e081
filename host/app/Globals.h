// The host's process-wide objects, created at start-up in a fixed order and released at the end
// (THostObjects, Startup.h). Each is declared beside its class, in the layer that owns it; this
// header gathers them for the program's wiring.
#pragma once

#include "InterfaceMode.h"  // InterfaceMode
#include "LogFile.h"        // LogFile, WriteLog
#include "Option.h"         // Option
#include "SysOption.h"      // SysOption
