#include "Startup.h"

#include <stdexcept>

#include "DatabaseSetting.h"
#include "DateTime.h"
#include "DoorlockRecordManager.h"
#include "Globals.h"
#include "LogFile.h"
#include "Option.h"
#include "Paths.h"
#if defined(VELMOR_WITH_PQ)
#include "PgConnection.h"
#include "PgRecordStore.h"
#endif
#include "SysOption.h"

namespace {
void ClearGlobals() {
  DoorlockRecordManager = nullptr;
  SysOption = nullptr;
  LogFile = nullptr;
  Option = nullptr;
}
}  // namespace

THostObjects::THostObjects(const std::string& ADataFolder, bool ARecordStore)
    : DataFolder(WithTrailingSlash(ADataFolder)) {
  try {
    Create(ARecordStore);
  } catch (...) {
    ClearGlobals();  // the members are freed by now; nothing may point at them
    throw;
  }
}

void THostObjects::Create(bool ARecordStore) {
  FOption = std::make_unique<TOption>(IniPath());
  FOption->Load();
  Option = FOption.get();

  // The log's name is fixed by the start date: a run past midnight keeps its file.
  FLogFile = std::make_unique<TLogFile>(LogFileNameFor(DataFolder, Now()));
  LogFile = FLogFile.get();

  FSysOption = std::make_unique<TSysOption>(IniPath());
  FSysOption->Load();
  SysOption = FSysOption.get();

  if (!ARecordStore) return;
  const std::string& database = FSysOption->Database;
  if (!IsSharedStoreSetting(database)) {
    FRecordManager = std::make_unique<TDoorlockRecordManager>();
    DoorlockRecordManager = FRecordManager.get();
    FRecordManager->Open(DatabasePath(), OutboxPath());
    FStore = FRecordManager.get();
  } else {
#if defined(VELMOR_WITH_PQ)
    // A setting libpq cannot read stops the start here, never falls back to Client.db.
    CheckDatabaseSetting(database);
    FSharedStore = std::make_unique<TPgRecordStore>(database, OutboxPath());
    FSharedStore->Open();
    FStore = FSharedStore.get();
#else
    throw std::runtime_error(SharedStoreNotBuilt);
#endif
  }
}

THostObjects::~THostObjects() {
  // The shared store's writer is stopped and joined while the log it writes to is still there.
  FStore = nullptr;
#if defined(VELMOR_WITH_PQ)
  FSharedStore.reset();
#endif
  // Client.db's writer too; what it could not deliver by then is logged.
  FRecordManager.reset();
  ClearGlobals();
  // The rest in the reverse order of creation.
  FSysOption.reset();
  FLogFile.reset();
  FOption.reset();
}
