// The host's process-wide objects, made in the start-up order and released in reverse.
#pragma once

#include <memory>
#include <string>

#include "OperatorNotice.h"

class TOption;
class TLogFile;
class TSysOption;
class TDoorlockRecordManager;
class TPgRecordStore;
class TRecordStore;

// Creates and loads, in this order: the door-lock settings, the daily log, the system settings
// (whose log limits the log then takes: old day files are removed, the disk looked at), and, when
// asked for, the card record store (Client.db opened, a failure only logged;
// or, with a Database setting, the shared store and its writer thread). Sets the globals of
// Globals.h while it lives and clears them when it goes, after every thread of its own has been
// stopped. What the start finds for the operator (settings not taken, files removed, a nearly
// full disk) is logged and waits for the panel made after it (TPanelLinesHeld).
//
// The test hook VELMOR_TEST_CLOCK="yyyy-MM-dd hh:mm:ss" starts this run's clock at that local
// time (it then runs on at the usual pace), which the start says on the panel and in the log; a
// value of any other form stops the start.
class THostObjects {
public:
  // ADataFolder holds Option.ini and the daily log (with or without a trailing '/'). Without
  // ARecordStore (police and member modes, the command-line tools) no store is opened and no
  // thread started.
  explicit THostObjects(const std::string& ADataFolder, bool ARecordStore = true);
  ~THostObjects();
  THostObjects(const THostObjects&) = delete;
  THostObjects& operator=(const THostObjects&) = delete;

  const std::string DataFolder;  // with a trailing '/'
  std::string IniPath() const { return DataFolder + "Option.ini"; }
  std::string DatabasePath() const { return DataFolder + "Client.db"; }
  // With a shared store: the records on their way to it.
  std::string OutboxPath() const { return DataFolder + "Outbox.db"; }
  // The objects made, for the wiring to hand on.
  TOption& DoorlockSettings() const { return *FOption; }
  TSysOption& Settings() const { return *FSysOption; }
  // The record store of this run, Client.db's or the shared one; null when none was asked for.
  TRecordStore* Store() const { return FStore; }

private:
  void Create(bool ARecordStore);

  const TPanelLinesHeld FPanelLines;  // first: held until the last object is gone
  std::unique_ptr<TOption> FOption;
  std::unique_ptr<TLogFile> FLogFile;
  std::unique_ptr<TSysOption> FSysOption;
  std::unique_ptr<TDoorlockRecordManager> FRecordManager;
  std::unique_ptr<TPgRecordStore> FSharedStore;
  TRecordStore* FStore = nullptr;
  bool FClockMoved = false;  // by the test hook
};
