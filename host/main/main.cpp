// The program entry of the interface host: the console, or the headless host with --headless.
// Built a second time without the console as velmord, the service, which always runs headless.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>

#include "BaseDoorlock.h"
#include "CardCycleWatch.h"
#include "Consts.h"
#include "DoorlockRecordManager.h"
#include "Globals.h"
#ifdef VELMOR_WITH_CONSOLE
#include "Console.h"
#endif
#include "DatabaseSetting.h"
#include "Headless.h"
#include "MemberUnit.h"
#include "OperatorNotice.h"
#include "Option.h"
#include "Paths.h"
#if defined(VELMOR_WITH_PQ)
#include "PgConnection.h"
#include "PgStoreTools.h"
#endif
#include "PoliceUnit.h"
#include "Q518Doorlock.h"
#include "RecordExport.h"
#include "SharedLibrary.h"
#include "Startup.h"
#include "SysOption.h"
#include "Text.h"

namespace {

// Reads the new administrator password from standard input (one line), trims it as the password
// dialog trims what is typed, and saves it hashed.
int SetPassword(THostObjects&) {
  std::string password;
  if (!std::getline(std::cin, password)) {
    std::cerr << "velmor: no password on standard input" << std::endl;
    return 1;
  }
  SysOption->SetPassword(password);  // blanks, the line's CR among them, are trimmed as the dialog trims them
  SysOption->Save();
  std::cout << "The administrator password has been changed." << std::endl;
  return 0;
}

// Writes the issue records of the data folder's Client.db, from AFrom to ATo (days, both
// included; empty: open), to standard output as CSV.
int ExportRecords(const std::string& AFolder, const std::string& AFrom, const std::string& ATo) {
  std::optional<std::string> from, to;
  for (const auto& [text, day, name] : {std::tuple{&AFrom, &from, "--from"}, std::tuple{&ATo, &to, "--to"}}) {
    if (text->empty()) continue;
    *day = ExportDay(*text);
    if (!*day) {
      std::cerr << "velmor: " << name << " " << *text << " is not a date YYYY-MM-DD" << std::endl;
      return 1;
    }
  }
  if (from && to && *from > *to) {
    std::cerr << "velmor: --from " << *from << " is after --to " << *to << std::endl;
    return 1;
  }
  // The records are where the host keeps them: in the shared store when one is set.
  TSysOption settings(WithTrailingSlash(AFolder) + "Option.ini");
  settings.Load();
  if (IsSharedStoreSetting(settings.Database)) {
#if defined(VELMOR_WITH_PQ)
    ExportPgIssueRecords(settings.Database, from, to, std::cout);
    std::cout.flush();
    return std::cout ? 0 : 1;
#else
    std::cerr << "velmor: " << SharedStoreNotBuilt << std::endl;
    return 1;
#endif
  }
  const std::string path = WithTrailingSlash(AFolder) + "Client.db";
  if (!std::filesystem::exists(path)) {
    std::cerr << "velmor: " << path << " does not exist" << std::endl;
    return 1;
  }
  ExportIssueRecords(path, from, to, std::cout);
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

#if defined(VELMOR_WITH_PQ)
// Copies Client.db's rows into the shared store and says how many.
int CopyStore(const std::string& ADatabasePath, const std::string& AUri) {
  if (!std::filesystem::exists(ADatabasePath)) {
    std::cerr << "velmor: " << ADatabasePath << " does not exist" << std::endl;
    return 1;
  }
  const TStoreCopy copied = CopyRecordsToPg(ADatabasePath, AUri);
  std::cout << "Copied " << copied.Rooms << " rooms and " << copied.Records << " issue records into "
            << RedactedDatabaseSetting(AUri) << " (" << copied.RoomsPresent << " rooms and " << copied.RecordsPresent
            << " issue records were there already)" << std::endl;
  return 0;
}
#endif

// The door-lock driver around the run: made and opened before, closed and freed after.
class TInstalledDoorlock {
public:
  TInstalledDoorlock() {
    FDriver.OpenPort();
    Doorlock = &FDriver;
  }
  ~TInstalledDoorlock() {
    Doorlock = nullptr;
    FDriver.ClosePort();
  }
  TInstalledDoorlock(const TInstalledDoorlock&) = delete;
  TInstalledDoorlock& operator=(const TInstalledDoorlock&) = delete;

private:
  TQ518Doorlock FDriver;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Velmor: the interface between the front-desk software and the card encoder."};
  std::string dataDir;
#ifdef VELMOR_DAEMON
  bool headless = true;  // the service has no windows: --headless is accepted and changes nothing
  const bool service = true;
#else
  bool headless = false;
  const bool service = false;
#endif
  bool setPassword = false;
  bool initDb = false;
  app.add_option("--data-dir", dataDir,
                 "Folder of Option.ini, the daily log and Client.db (default: the program's folder; installed: "
                 "/var/lib/velmor for velmord, ~/.local/share/velmor for velmor)");
  app.add_flag("--headless", headless, "Run without windows: print the panel's lines, stop on SIGINT or SIGTERM");
  app.add_flag("--set-password", setPassword,
               "Read a new administrator password from standard input, save it hashed, and exit");
  app.add_flag("--init-db", initDb,
               "Create the two tables of the record store (Client.db in the data folder, or the shared store of "
               "[SysOption] Database), keeping existing ones, and exit");
  bool copyStore = false;
  app.add_flag("--copy-store", copyStore,
               "Copy the rows of Client.db in the data folder into the shared store of [SysOption] Database, say how "
               "many, and exit; rows already there are not copied again");
  std::string mode = "doorlock";
  std::string unitPath;
  app.add_option("--mode", mode, "Interface mode: doorlock (the default), police or member")
      ->check(CLI::IsMember({"doorlock", "police", "member"}));
  app.add_option("--unit", unitPath, "Shared library of the police or member-card unit to install");
  bool exportRecords = false;
  std::string exportFrom, exportTo;
  auto* exportFlag = app.add_flag("--export-records", exportRecords,
                                  "Write the card issue records of Client.db to standard output as CSV, and exit");
  app.add_option("--from", exportFrom, "With --export-records: the first day of operation (YYYY-MM-DD) to export")
      ->needs(exportFlag);
  app.add_option("--to", exportTo, "With --export-records: the last day of operation (YYYY-MM-DD) to export")
      ->needs(exportFlag);
  bool probeEncoder = false;
  app.add_flag("--probe-encoder", probeEncoder,
               "Read the card on the encoder's port of the door-lock settings, print its number, \"blank card\" or "
               "the error, and exit (0 only when the encoder answered with a card)");
  std::string portName;
  app.add_option("--port-name", portName,
                 "The encoder's port for this run, whatever [DoorlockOption] PortName of Option.ini says (the "
                 "file is left as it is)");
  bool showOutbox = false, retryOutbox = false;
  app.add_flag("--outbox", showOutbox,
               "List what waits in the shared store's local outbox (Outbox.db in the data folder) and what the store "
               "refused, and exit");
  app.add_flag("--outbox-retry", retryOutbox,
               "Put the entries the shared store refused back in line for delivery, list the outbox, and exit");
  CLI11_PARSE(app, argc, argv);

  const TInterfaceMode interfaceMode = mode == "police"   ? TInterfaceMode::Police
                                       : mode == "member" ? TInterfaceMode::Member
                                                          : TInterfaceMode::Door;
  if (interfaceMode == TInterfaceMode::Door && !unitPath.empty()) {
    std::cerr << "velmor: --unit needs --mode police or --mode member" << std::endl;
    return 1;
  }

  try {
    const std::string folder = dataDir.empty() ? DefaultDataFolder(service) : dataDir;
    if (!FolderExists(folder)) {
      std::cerr << "velmor: the data folder " << folder << " does not exist" << std::endl;
      return 1;
    }
    if (initDb || copyStore) {
      TSysOption settings(WithTrailingSlash(folder) + "Option.ini");
      settings.Load();
      if (IsSharedStoreSetting(settings.Database)) {
#if defined(VELMOR_WITH_PQ)
        const std::string where = RedactedDatabaseSetting(settings.Database);
        if (copyStore) return CopyStore(WithTrailingSlash(folder) + "Client.db", settings.Database);
        CreatePgRecordTables(settings.Database);
        std::cout << "The tables are in " << where << " (existing ones kept)" << std::endl;
        return 0;
#else
        std::cerr << "velmor: " << SharedStoreNotBuilt << std::endl;
        return 1;
#endif
      }
      if (copyStore) {
        std::cerr << "velmor: --copy-store needs [SysOption] Database= set to the shared store (a postgresql:// URI "
                     "or key=value pairs)"
                  << std::endl;
        return 1;
      }
    }
    if (initDb) {
      const std::string path = WithTrailingSlash(folder) + "Client.db";
      // The service runs this before every start: a store that is there keeps its rows.
      const bool existed = std::filesystem::exists(path);
      CreateRecordDatabase(path);
      std::cout << (existed ? "Kept the existing " : "Created ") << path << std::endl;
      return 0;
    }
    if (exportRecords) return ExportRecords(folder, exportFrom, exportTo);
    if (showOutbox || retryOutbox) {
#if defined(VELMOR_WITH_PQ)
      ShowOutbox(WithTrailingSlash(folder) + "Outbox.db", retryOutbox, std::cout);
      return std::cout ? 0 : 1;
#else
      std::cerr << "velmor: " << SharedStoreNotBuilt << std::endl;
      return 1;
#endif
    }
    if (probeEncoder) return ProbeEncoder(folder, portName);
    if (headless) BlockStopSignals();  // before any thread is started
    // The environment is set before any thread exists (one may read it at any time): a unit
    // finds the data folder there.
    if (interfaceMode != TInterfaceMode::Door && !unitPath.empty()) SetUnitDataFolder(folder);

    // The record store, and the shared store's writer thread, serve door-lock requests alone.
    THostObjects objects(folder, interfaceMode == TInterfaceMode::Door && !setPassword);
    if (setPassword) return SetPassword(objects);
    // This run's encoder port, whatever Option.ini says (the simulator run names its terminal).
    if (!portName.empty()) Option->SetPortName(portName);

    // The driver of the mode, or its unit: installed before the listener, released after it.
    std::optional<TInstalledDoorlock> doorlock;
    if (interfaceMode == TInterfaceMode::Door) doorlock.emplace();
    std::unique_ptr<TUnitLibrary<TBasePolice>> policeUnit;
    std::unique_ptr<TUnitLibrary<TBaseMember>> memberUnit;
    if (interfaceMode == TInterfaceMode::Police && !unitPath.empty())
      policeUnit = InstallPoliceUnit(unitPath, objects.DataFolder);
    if (interfaceMode == TInterfaceMode::Member && !unitPath.empty())
      memberUnit = InstallMemberUnit(unitPath, objects.DataFolder);

    InterfaceMode = interfaceMode;
    if (headless) {
      TStdoutMemo memo;
      const TOperatorPanel panel(memo);
      std::optional<TCardCycleWatch> cardCycleWatch;
      if (interfaceMode == TInterfaceMode::Door) {
        WarnOfUnusableDoorlockSettings(memo);
        cardCycleWatch.emplace();
      }
      return RunHeadless(memo, std::cerr);
    }
#ifdef VELMOR_WITH_CONSOLE
    return RunMainForm(argc, argv, Doorlock);
#else
    std::cerr << "velmor: the console is not part of this build; run with --headless" << std::endl;
    return 2;
#endif
  } catch (const std::exception& e) {
    std::cerr << "velmor: " << e.what() << std::endl;
    return 1;
  }
}
