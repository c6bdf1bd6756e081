/*
 * Reads the arguments of velmor or velmord into a TCommandLine using CLI11, after first setting
 * the program's name so that help, version and error lines carry it. Most options write straight
 * into the fields of ALine. The mode is parsed as a string and turned into TInterfaceMode only
 * after parsing succeeds. A return value means the run ends here; nullopt means ALine is ready.
 */
#include "CommandLine.h"

#include <CLI/CLI.hpp>

#include <iostream>

#include "ProgramName.h"
#include "VelmorVersion.h"

std::optional<int> ParseCommandLine(int argc, char** argv, bool AService, TCommandLine& ALine) {
  // Which program this is: the first word of its lines on standard error, and of its version.
  SetProgramName(AService ? "velmord" : "velmor");
  CLI::App app{"Velmor: the interface between the front-desk software and the card encoder."};
  // Said before anything is opened: neither the settings nor the log nor a port.
  app.set_version_flag("--version", std::string(ProgramName()) + " " + VELMOR_VERSION,
                       "Print the program's name and version, and exit");
  // The service has no windows: --headless is accepted and changes nothing.
  ALine.Headless = AService;
  app.add_option("--data-dir", ALine.DataDir,
                 "Folder of Option.ini, the daily log and Client.db (default: the program's folder; installed: "
                 "/var/lib/velmor for velmord, ~/.local/share/velmor for velmor; %ProgramData%\\Velmor for the "
                 "Windows service)");
  app.add_flag("--headless", ALine.Headless, "Run without windows: print the panel's lines, stop on SIGINT or SIGTERM");
  app.add_flag("--set-password", ALine.SetPassword,
               "Read a new administrator password from standard input, save it hashed, and exit");
  app.add_flag("--init-db", ALine.InitDb,
               "Create the two tables of the record store (Client.db in the data folder, or the shared store of "
               "[SysOption] Database), keeping existing ones, and exit");
  app.add_flag("--copy-store", ALine.CopyStore,
               "Copy the rows of Client.db in the data folder into the shared store of [SysOption] Database, say how "
               "many, and exit; rows already there are not copied again");
  // When --mode is absent this default maps to Door. IsMember makes any other value a parse error,
  // so the mapping below only ever sees these three words.
  std::string mode = "doorlock";
  app.add_option("--mode", mode, "Interface mode: doorlock (the default), police or member")
      ->check(CLI::IsMember({"doorlock", "police", "member"}));
  app.add_option("--unit", ALine.UnitPath, "Shared library of the police or member-card unit to install");
  // The flag is kept so that --from and --to can require it; either one without --export-records
  // fails parsing.
  auto* exportFlag = app.add_flag("--export-records", ALine.ExportRecords,
                                  "Write the card issue records of Client.db to standard output as CSV, and exit");
  app.add_option("--from", ALine.ExportFrom, "With --export-records: the first day of operation (YYYY-MM-DD) to export")
      ->needs(exportFlag);
  app.add_option("--to", ALine.ExportTo, "With --export-records: the last day of operation (YYYY-MM-DD) to export")
      ->needs(exportFlag);
  app.add_flag("--probe-encoder", ALine.ProbeEncoder,
               "Read the card on the encoder's port of the door-lock settings, print its number, \"blank card\" or "
               "the error, and exit (0 only when the encoder answered with a card)");
  app.add_option("--port-name", ALine.PortName,
                 "The encoder's port for this run, whatever [DoorlockOption] PortName of Option.ini says (the "
                 "file is left as it is)");
  app.add_flag("--outbox", ALine.ShowOutbox,
               "List what waits in the record store's local outbox (Outbox.db in the data folder) and what the store "
               "refused, and exit");
  app.add_flag("--outbox-retry", ALine.RetryOutbox,
               "Put the entries the record store refused back in line for delivery, list the outbox, and exit");
  // Only velmord registers --service; for velmor it is an unknown option, and CLI11 rejects it by
  // default.
  if (AService)
    app.add_flag("--service", ALine.Service,
                 "Windows: run as the service velmord, which the service control manager starts (the installer "
                 "registers it so), not in a console");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 prints the help, the version or the error and returns its code, which is 0 for --help
    // and --version.
    return app.exit(e);
  }

  ALine.Mode = mode == "police"   ? TInterfaceMode::Police
               : mode == "member" ? TInterfaceMode::Member
                                  : TInterfaceMode::Door;
  // This needs the parsed mode, so it is checked after parsing. For example, --unit x.so without
  // --mode is rejected with exit code 1.
  if (ALine.Mode == TInterfaceMode::Door && !ALine.UnitPath.empty()) {
    std::cerr << MessagePrefix() << "--unit needs --mode police or --mode member" << std::endl;
    return 1;
  }
  return std::nullopt;
}
