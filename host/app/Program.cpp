#include "Program.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "CardCycleWatch.h"
#include "Encoders.h"
#include "Globals.h"
#include "Headless.h"
#include "LogFile.h"
#include "MemberUnit.h"
#include "OperatorNotice.h"
#include "Paths.h"
#include "PoliceUnit.h"
#include "ProgramName.h"
#include "Q518Doorlock.h"
#include "RecordStore.h"
#include "SharedLibrary.h"
#include "Startup.h"
#include "StopRequest.h"
#include "Tools.h"
#include "WebConsole.h"

namespace {

// Reads the new administrator password from standard input (one line), trims it as the password
// dialog trims what is typed, and saves it hashed.
int SetPassword(TSysOption& ASettings) {
  std::string password;
  if (!std::getline(std::cin, password)) {
    std::cerr << MessagePrefix() << "no password on standard input" << std::endl;
    return 1;
  }
  ASettings.SetPassword(password);  // blanks, the line's CR among them, are trimmed as the dialog trims them
  ASettings.Save();
  std::cout << "The administrator password has been changed." << std::endl;
  return 0;
}

// The door-lock driver around the run: made and opened before, closed and freed after.
class TInstalledDoorlock {
public:
  explicit TInstalledDoorlock(const TOption& ASettings) : FDriver(ASettings) {
    FDriver.OpenPort();
    Doorlock = &FDriver;
  }
  ~TInstalledDoorlock() {
    Doorlock = nullptr;
    FDriver.ClosePort();
  }
  TInstalledDoorlock(const TInstalledDoorlock&) = delete;
  TInstalledDoorlock& operator=(const TInstalledDoorlock&) = delete;

  TBaseDoorlock* Driver() { return &FDriver; }

private:
  TQ518Doorlock FDriver;
};

}  // namespace

int RunProgram(const TCommandLine& ALine, bool AService, const TConsoleRun& AConsole) {
  try {
    const std::string folder = ALine.DataDir.empty() ? DefaultDataFolder(AService) : ALine.DataDir;
    if (!FolderExists(folder)) {
      std::cerr << MessagePrefix() << "the data folder " << folder << " does not exist" << std::endl;
      return 1;
    }
    if (const std::optional<int> done = RunTool(ALine, folder)) return *done;
    const bool door = ALine.Mode == TInterfaceMode::Door;
    if (ALine.Headless) BlockStopSignals();  // before any thread is started (StopRequest.h)
    // The environment is set before any thread exists (one may read it at any time): a unit
    // finds the data folder there.
    if (!door && !ALine.UnitPath.empty()) SetUnitDataFolder(folder);

    // The record store, and the shared store's writer thread, serve door-lock requests alone.
    THostObjects objects(folder, door && !ALine.SetPassword);
    if (ALine.SetPassword) return SetPassword(objects.Settings());
    // This run's encoder port, whatever Option.ini says (the simulator run names its terminal).
    if (!ALine.PortName.empty()) objects.DoorlockSettings().SetPortName(ALine.PortName);

    // The driver of the mode, or its unit: installed before the listener, released after it.
    std::optional<TInstalledDoorlock> doorlock;
    if (door) doorlock.emplace(objects.DoorlockSettings());
    std::unique_ptr<TUnitLibrary<TBasePolice>> policeUnit;
    std::unique_ptr<TUnitLibrary<TBaseMember>> memberUnit;
    if (ALine.Mode == TInterfaceMode::Police && !ALine.UnitPath.empty())
      policeUnit = InstallPoliceUnit(ALine.UnitPath, objects.DataFolder);
    if (ALine.Mode == TInterfaceMode::Member && !ALine.UnitPath.empty())
      memberUnit = InstallMemberUnit(ALine.UnitPath, objects.DataFolder);
    THandlerServices services(objects.Settings(), doorlock ? doorlock->Driver() : nullptr, objects.Store(), PoliceUnit,
                              MemberUnit);
    // The encoders of [Encoders], beside the first one: each on a listener of its own.
    std::optional<TMoreEncoders> moreEncoders;
    if (door) {
      const std::chrono::seconds wait(objects.DoorlockSettings().EncoderWaitSeconds());
      services.SetEncoder("", wait);
      moreEncoders.emplace(objects.DoorlockSettings(), objects.Settings(), services);
      if (moreEncoders->Any()) services.SetEncoder(std::to_string(objects.Settings().DoorlockPortNo), wait);
      services.SetMoreEncoders(&*moreEncoders);
    }

    InterfaceMode = ALine.Mode;
    if (ALine.Headless) {
      TStdoutMemo stdoutMemo;
      // The web console shows the panel's lines as well.
      TWebPanel memo(stdoutMemo);
      const TOperatorPanel panel(memo);
      std::optional<TCardCycleWatch> cardCycleWatch;
      TWebHost webHost{
          objects.DoorlockSettings(), objects.Settings(), objects.Store(), objects.DatabasePath(), {}, {}, {}};
      if (door) {
        const TOption& settings = objects.DoorlockSettings();
        webHost.Encoders.push_back({std::to_string(objects.Settings().DoorlockPortNo),
                                    [&settings] { return settings.PortName(); }, services.Doorlock()});
        for (const TMoreEncoders::TView& encoder : moreEncoders->List())
          webHost.Encoders.push_back(
              {std::to_string(encoder.Port), [name = encoder.PortName] { return name; }, *encoder.Services});
        WarnOfUnusableDoorlockSettings(objects.DoorlockSettings(), memo);
        moreEncoders->Warn(memo);
        cardCycleWatch.emplace(objects.DoorlockSettings());
        // The record store's state at start, when there is one to tell.
        if (const TRecordStore* store = objects.Store())
          if (const std::string state = store->StateText(); !state.empty()) memo.AddLine(state);
      } else {
        // The settings file's lines in the other encoding; door-lock mode says them with its settings.
        for (const std::string& warning : objects.DoorlockSettings().TextWarnings()) {
          WriteLog(warning.c_str());
          memo.AddLine(warning);
        }
      }
      TWebConsole web(std::move(webHost), memo);
      return RunHeadless(memo, services.Factory(), std::cerr, services.MoreEncoders(), &web);
    }
    if (AConsole) return AConsole(services);
    std::cerr << MessagePrefix() << "the console is not part of this build; run with --headless" << std::endl;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << MessagePrefix() << e.what() << std::endl;
    return 1;
  }
}
