// The program's command line: what a run is asked to do.
#pragma once

#include <optional>
#include <string>

#include "InterfaceMode.h"

struct TCommandLine {
  std::string DataDir;  // empty: the default data folder
  bool Headless = false;
  bool SetPassword = false;
  bool InitDb = false;
  bool CopyStore = false;
  TInterfaceMode Mode = TInterfaceMode::Door;
  std::string UnitPath;
  bool ExportRecords = false;
  std::string ExportFrom, ExportTo;
  bool ProbeEncoder = false;
  std::string PortName;  // this run's encoder port; empty: Option.ini's
  bool ShowOutbox = false;
  bool RetryOutbox = false;
  bool Service = false;  // velmord as a Windows service, started by the service control manager
};

// Reads the command line of velmor (AService false) or of velmord, the service, which always runs
// headless, and sets the program's name (ProgramName.h) accordingly. Returns the exit code when
// the run ends here (--help, --version, a bad option: said on standard output or error), nothing
// when ALine holds what to do.
std::optional<int> ParseCommandLine(int argc, char** argv, bool AService, TCommandLine& ALine);
