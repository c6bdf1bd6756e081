#include "Startup.h"

#include "DateTime.h"
#include "DoorlockRecordManager.h"
#include "Globals.h"
#include "LogFile.h"
#include "Option.h"
#include "Paths.h"
#include "SysOption.h"

namespace {
void ClearGlobals() {
  DoorlockRecordManager = nullptr;
  SysOption = nullptr;
  LogFile = nullptr;
  Option = nullptr;
}
}  // namespace

THostObjects::THostObjects(const std::string& ADataFolder) : DataFolder(WithTrailingSlash(ADataFolder)) {
  try {
    Create();
  } catch (...) {
    ClearGlobals();  // the members are freed by now; nothing may point at them
    throw;
  }
}

void THostObjects::Create() {
  FOption = std::make_unique<TOption>(IniPath());
  FOption->Load();
  Option = FOption.get();

  // The log's name is fixed by the start date: a run past midnight keeps its file.
  FLogFile = std::make_unique<TLogFile>(LogFileNameFor(DataFolder, Now()));
  LogFile = FLogFile.get();

  FSysOption = std::make_unique<TSysOption>(IniPath());
  FSysOption->Load();
  SysOption = FSysOption.get();

  FRecordManager = std::make_unique<TDoorlockRecordManager>();
  DoorlockRecordManager = FRecordManager.get();
  FRecordManager->Open(DatabasePath());
}

THostObjects::~THostObjects() {
  ClearGlobals();
  // Released in the reverse order of creation: the store before the log it writes to.
  FRecordManager.reset();
  FSysOption.reset();
  FLogFile.reset();
  FOption.reset();
}
