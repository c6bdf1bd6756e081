#include "Startup.h"

#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "Consts.h"
#include "DatabaseSetting.h"
#include "DateTime.h"
#include "DoorlockRecordManager.h"
#include "Globals.h"
#include "LogFile.h"
#include "Option.h"
#include "Paths.h"
#include "PgConnection.h"
#include "PgRecordStore.h"
#include "SysOption.h"
#include "Text.h"

namespace {

// The start-up's own word to the operator: in the log and on the panel to come.
void Say(const std::string& ALine) {
  WriteLog(ALine.c_str());
  ShowOnPanel(ALine);
}

// The test hook's date-time, or nothing when it is not set. Only the full form is taken: a value
// that is only nearly right must not move a production host's clock by a guess.
std::optional<TDateTime> TestClockFromEnvironment() {
  const char* value = std::getenv("VELMOR_TEST_CLOCK");
  if (!value) return std::nullopt;
  const std::string text = value;
  const bool fullForm =
      text.size() == 19 && text[4] == '-' && text[7] == '-' && text[10] == ' ' && text[13] == ':' && text[16] == ':';
  try {
    if (fullForm) return StrToDateTime(text);
  } catch (const EConvertError&) {
  }
  throw std::runtime_error("VELMOR_TEST_CLOCK=" + text + " is not a date and time yyyy-MM-dd hh:mm:ss");
}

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
    if (FClockMoved) SetClockOffset(0);
    throw;
  }
}

void THostObjects::Create(bool ARecordStore) {
  // Before anything reads the clock.
  const std::optional<TDateTime> testClock = TestClockFromEnvironment();
  if (testClock) {
    SetClockOffset(DateTimeToMilliSeconds(*testClock) - DateTimeToMilliSeconds(Now()));
    FClockMoved = true;
  }

  FOption = std::make_unique<TOption>(IniPath());
  FOption->Load();
  Option = FOption.get();

  // Each entry goes to the file of its day: a run past midnight begins the next day's file.
  FLogFile = std::make_unique<TLogFile>(TDailyLogFolder{DataFolder});
  LogFile = FLogFile.get();
  if (testClock) Say(FormatText(Consts::TestClockMoved, DateTimeToStr(*testClock)));

  FSysOption = std::make_unique<TSysOption>(IniPath());
  FSysOption->Load();
  SysOption = FSysOption.get();
  for (const std::string& warning : FSysOption->Warnings()) Say(warning);
  FLogFile->Start({FSysOption->LogKeepDays, std::int64_t{FSysOption->LogMaxMB} * 1024 * 1024});

  if (!ARecordStore) return;
  const std::string& database = FSysOption->Database;
  if (!IsSharedStoreSetting(database)) {
    FRecordManager = std::make_unique<TDoorlockRecordManager>();
    DoorlockRecordManager = FRecordManager.get();
    FRecordManager->Open(DatabasePath(), OutboxPath());
    FStore = FRecordManager.get();
  } else {
    // A setting libpq cannot read stops the start here, never falls back to Client.db.
    CheckDatabaseSetting(database);
    FSharedStore = std::make_unique<TPgRecordStore>(database, OutboxPath());
    FSharedStore->Open();
    FStore = FSharedStore.get();
  }
}

THostObjects::~THostObjects() {
  // The shared store's writer is stopped and joined while the log it writes to is still there.
  FStore = nullptr;
  FSharedStore.reset();
  // Client.db's writer too; what it could not deliver by then is logged.
  FRecordManager.reset();
  ClearGlobals();
  // The rest in the reverse order of creation.
  FSysOption.reset();
  FLogFile.reset();
  FOption.reset();
  if (FClockMoved) SetClockOffset(0);
}
