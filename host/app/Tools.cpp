#include "Tools.h"

#include <filesystem>
#include <iostream>
#include <tuple>

#include "Consts.h"
#include "DatabaseSetting.h"
#include "DoorlockRecordManager.h"
#include "FolderPath.h"
#include "Option.h"
#include "Outbox.h"
#include "PgConnection.h"
#include "PgStoreTools.h"
#include "ProgramName.h"
#include "Q518Doorlock.h"
#include "RecordExport.h"
#include "SysOption.h"
#include "Text.h"

namespace {

// Writes the issue records of the data folder's Client.db, from AFrom to ATo (days, both
// included; empty: open), to standard output as CSV.
int ExportRecords(const std::string& AFolder, const std::string& AFrom, const std::string& ATo) {
  std::optional<std::string> from, to;
  for (const auto& [text, day, name] : {std::tuple{&AFrom, &from, "--from"}, std::tuple{&ATo, &to, "--to"}}) {
    if (text->empty()) continue;
    *day = ExportDay(*text);
    if (!*day) {
      std::cerr << MessagePrefix() << name << " " << *text << " is not a date YYYY-MM-DD" << std::endl;
      return 1;
    }
  }
  if (from && to && *from > *to) {
    std::cerr << MessagePrefix() << "--from " << *from << " is after --to " << *to << std::endl;
    return 1;
  }
  // The records are where the host keeps them: in the shared store when one is set.
  TSysOption settings(WithTrailingSlash(AFolder) + "Option.ini");
  settings.Load();
  if (IsSharedStoreSetting(settings.Database)) {
    ExportPgIssueRecords(settings.Database, {from, to, std::nullopt}, std::cout);
    std::cout.flush();
    return std::cout ? 0 : 1;
  }
  const std::string path = WithTrailingSlash(AFolder) + "Client.db";
  if (!std::filesystem::exists(path)) {
    std::cerr << MessagePrefix() << path << " does not exist" << std::endl;
    return 1;
  }
  ExportIssueRecords(path, {from, to, std::nullopt}, std::cout);
  std::cout.flush();
  return std::cout ? 0 : 1;
}

// Reads the card on the encoder of the door-lock settings (or of --port-name) and prints one line: the card number,
// "blank card" or the library's error. 0 only when the encoder answered with a card.
int ProbeEncoder(const std::string& AFolder, const std::string& APortName) {
  TOption settings(WithTrailingSlash(AFolder) + "Option.ini");
  settings.Load();
  if (!APortName.empty()) settings.SetPortName(APortName);
  const std::optional<int> yearBase = settings.CardYearBase();
  if (!yearBase) {
    std::cout << FormatText(Consts::CardYearBaseUnusable, settings.CardYearBaseText()) << std::endl;
    return 1;
  }
  const Q518::TProbeResult result = Q518::ProbeEncoder(settings.PortName(), *yearBase);
  std::cout << result.Line << std::endl;
  return result.CardAnswered ? 0 : 1;
}

// Copies Client.db's rows into the shared store and says how many.
int CopyStore(const std::string& ADatabasePath, const std::string& AUri) {
  if (!std::filesystem::exists(ADatabasePath)) {
    std::cerr << MessagePrefix() << ADatabasePath << " does not exist" << std::endl;
    return 1;
  }
  const TStoreCopy copied = CopyRecordsToPg(ADatabasePath, AUri);
  std::cout << "Copied " << copied.Rooms << " rooms and " << copied.Records << " issue records into "
            << RedactedDatabaseSetting(AUri) << " (" << copied.RoomsPresent << " rooms and " << copied.RecordsPresent
            << " issue records were there already)" << std::endl;
  return 0;
}

// --init-db and --copy-store: the tables of the store the settings name, or the copy into the
// shared one.
int PrepareStore(const TCommandLine& ALine, const std::string& AFolder) {
  TSysOption settings(WithTrailingSlash(AFolder) + "Option.ini");
  settings.Load();
  if (IsSharedStoreSetting(settings.Database)) {
    const std::string where = RedactedDatabaseSetting(settings.Database);
    if (ALine.CopyStore) return CopyStore(WithTrailingSlash(AFolder) + "Client.db", settings.Database);
    CreatePgRecordTables(settings.Database);
    std::cout << "The tables are in " << where << " (existing ones kept)" << std::endl;
    return 0;
  }
  if (ALine.CopyStore) {
    std::cerr << MessagePrefix()
              << "--copy-store needs [SysOption] Database= set to the shared store (a postgresql:// URI "
                 "or key=value pairs)"
              << std::endl;
    return 1;
  }
  const std::string path = WithTrailingSlash(AFolder) + "Client.db";
  // The service runs this before every start: a store that is there keeps its rows.
  const bool existed = std::filesystem::exists(path);
  CreateRecordDatabase(path);
  std::cout << (existed ? "Kept the existing " : "Created ") << path << std::endl;
  return 0;
}

}  // namespace

std::optional<int> RunTool(const TCommandLine& ALine, const std::string& AFolder) {
  if (ALine.InitDb || ALine.CopyStore) return PrepareStore(ALine, AFolder);
  if (ALine.ExportRecords) return ExportRecords(AFolder, ALine.ExportFrom, ALine.ExportTo);
  if (ALine.ShowOutbox || ALine.RetryOutbox) {
    ShowOutbox(WithTrailingSlash(AFolder) + "Outbox.db", ALine.RetryOutbox, std::cout);
    return std::cout ? 0 : 1;
  }
  if (ALine.ProbeEncoder) return ProbeEncoder(AFolder, ALine.PortName);
  return std::nullopt;
}
