// The door-lock host in-process: settings in a temp folder, the record store, the Q518 driver,
// the real listener and handler, and the encoder simulator on a pseudo-terminal.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <Q518Simulator.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BaseDoorlock.h"
#include "CodePage.h"
#include "DoorlockRecordManager.h"
#include "Globals.h"
#include "HandlerFactory.h"
#include "HostFiles.h"
#include "InterfaceServer.h"
#include "LogFile.h"
#include "Q518Doorlock.h"
#include "Startup.h"
#include "SysOption.h"
#include "TestSupport.h"

namespace velmor_test {

struct THostSettings {
  bool UseNativeDoorlockDb = false;
  bool SaveDoorlockRecord = false;
  int DelayMinutes = 0;
  int DelayMinutes2 = 0;
  std::string AgentNum = "258";
  std::string PortName;  // empty: the simulator's pseudo-terminal
  bool CreateDatabase = true;
  bool InstallDriver = true;
  std::string ExtraIni;                     // lines added at the end of Option.ini (further sections)
  std::optional<std::string> CardYearBase;  // [DoorlockOption] CardYearBase; none: the line is left out
};

// A DelayMinutes that moves a card started "now" back to mid-2010, a year of the locks' first
// clock cycle (2000-2015, the default).
inline int MinutesBackToCardYears() { return static_cast<int>((Now() - EncodeDate(2010, 6, 1)) * 1440); }

// A guest card another guest holds, already on the reader: lock 3, 2011-03-04 05:00, number 6 in
// the hour, seven days, not lost. A refused request must leave it as it is.
inline q518sim::Card HeldCard() {
  q518sim::Card card = q518sim::Card::Blank(0x5A3C);
  card.block1 = {0x5A, 0x3C, 0x30, 0x00};
  card.block2 = {0x87, 0x46, 0x21, 0xB3};
  return card;
}

class TDoorlockHost {
public:
  explicit TDoorlockHost(const THostSettings& ASettings = {}, q518sim::Options ASimOptions = {})
      : Sim(std::move(ASimOptions)) {
    const std::string port = ASettings.PortName.empty() ? Sim.devicePath() : ASettings.PortName;
    WriteFile(Dir.File("Option.ini"),
              "[SysOption]\r\nDoorlockPortNo=0\r\n[DoorlockOption]\r\nPortName=" + port + "\r\nAgentNum=" +
                  ASettings.AgentNum + "\r\nUseNativeDoorlockDb=" + (ASettings.UseNativeDoorlockDb ? "1" : "0") +
                  "\r\nSaveDoorlockRecord=" + (ASettings.SaveDoorlockRecord ? "1" : "0") +
                  "\r\nDelayMinutes=" + std::to_string(ASettings.DelayMinutes) +
                  "\r\nDelayMinutes2=" + std::to_string(ASettings.DelayMinutes2) + "\r\n" +
                  (ASettings.CardYearBase ? "CardYearBase=" + *ASettings.CardYearBase + "\r\n" : "") +
                  ASettings.ExtraIni);
    if (ASettings.CreateDatabase) CreateRecordDatabase(DatabasePath());
    Objects = std::make_unique<THostObjects>(Dir.Path());
    Driver = std::make_unique<TQ518Doorlock>(Objects->DoorlockSettings());
    if (ASettings.InstallDriver) Doorlock = Driver.get();
    InterfaceMode = TInterfaceMode::Door;
    Services = std::make_unique<THandlerServices>(Objects->Settings(), Doorlock, Objects->Store(), nullptr, nullptr);
    Server = std::make_unique<TInterfaceServer>(Memo, *SysOption, Services->Factory());
    Server->StartServer();
  }
  ~TDoorlockHost() {
    Server.reset();
    Doorlock = nullptr;
    Services.reset();
    Driver.reset();
    Objects.reset();
  }

  std::string DatabasePath() const { return Dir.File("Client.db"); }

  // Sends one request (a NUL is added) and returns the answer without its NUL; "" for none.
  std::string Ask(const std::string& ARequest) {
    TTestClient client(Server->Port());
    client.Send(ARequest + '\0');
    std::string answer = client.ReadAll();
    if (!answer.empty()) {
      EXPECT_EQ(answer.back(), '\0') << "answer not ended by NUL";
      answer.pop_back();
    }
    EXPECT_TRUE(Server->WaitUntilIdle(std::chrono::seconds(20)));
    return answer;
  }

  std::vector<std::string> LogEntries() const { return ReadLogEntries(LogFile->FileName()); }
  // Forgets what was logged so far: the file is emptied (the host keeps it open, and Windows keeps an
  // open file from being removed).
  void ClearLog() const { std::ofstream(LogFile->FileName(), std::ios::binary | std::ios::trunc).close(); }

  std::vector<std::string> Rows(const std::string& ASql) const { return QueryRows(DatabasePath(), ASql); }

  q518sim::Simulator Sim;
  TTempDir Dir;
  TNullMemo Memo;
  std::unique_ptr<THostObjects> Objects;
  std::unique_ptr<TQ518Doorlock> Driver;
  std::unique_ptr<THandlerServices> Services;
  std::unique_ptr<TInterfaceServer> Server;
};

inline std::string Response(const std::string& ACode, const std::string& AMessage, long long ACardNo) {
  return "<DoorResponse><RequestID></RequestID><ResultCode>" + ACode + "</ResultCode><ResultMessage>" + AMessage +
         "</ResultMessage><CardNo>" + std::to_string(ACardNo) + "</CardNo></DoorResponse>";
}

}  // namespace velmor_test
