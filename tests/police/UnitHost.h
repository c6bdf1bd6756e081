// The host in police or member-card mode, in process: settings and log in a temp folder, the
// unit (if any) loaded from its shared library, the listener on a free loopback port, and the
// mode's real handler factory behind it.
#pragma once

#include <algorithm>
#include <memory>
#include <regex>
#include <string>

#include "CodePage.h"
#include "Globals.h"
#include "HandlerFactory.h"
#include "InterfaceServer.h"
#include "LogFile.h"
#include "MemberMessageHandler.h"
#include "MemberUnit.h"
#include "PoliceMessageHandler.h"
#include "PoliceUnit.h"
#include "Startup.h"
#include "SysOption.h"
#include "TestSupport.h"

namespace velmor_test {

// A panel nobody reads: the handlers of these modes write nothing to it.
class TQuietMemo final : public TInfoMemo {
public:
  void AddLine(const std::string&) override {}
};

class TUnitHost {
public:
  // AMode 2 (police) or 3 (member card); AUnitPath empty: no unit installed.
  explicit TUnitHost(int AMode, const std::string& AUnitPath = "") {
    WriteFile(Dir.File("Option.ini"), "[SysOption]\r\nWebPortNo=0\r\nPolicePortNo=0\r\nMemberPortNo=0\r\n");
    FObjects = std::make_unique<THostObjects>(Dir.Path());
    if (!AUnitPath.empty()) {
      if (AMode == 2)
        FPolice = InstallPoliceUnit(AUnitPath, Dir.Path());
      else
        FMember = InstallMemberUnit(AUnitPath, Dir.Path());
    }
    InterfaceMode = static_cast<TInterfaceMode>(AMode);
    FServices = std::make_unique<THandlerServices>(*SysOption, nullptr, nullptr, PoliceUnit, MemberUnit);
    FServer = std::make_unique<TInterfaceServer>(FMemo, *SysOption, FServices->Factory());
    FServer->StartServer();
    // Whatever start-up itself logged is not the business of these tests.
    FLogStart = ReadFile(LogFile->FileName()).size();
  }
  // The listener stops before the unit goes, and the unit before the host objects.
  ~TUnitHost() {
    FServer.reset();
    FPolice.reset();
    FMember.reset();
    InterfaceMode = TInterfaceMode::None;
    FObjects.reset();
  }
  TUnitHost(const TUnitHost&) = delete;
  TUnitHost& operator=(const TUnitHost&) = delete;

  // Sends ARequest and its NUL on a connection of its own; everything the host sends back.
  std::string Exchange(const std::string& ARequest) const {
    TTestClient client(FServer->Port());
    client.Send(ARequest + std::string(1, '\0'));
    return client.ReadAll();
  }

  // What has been logged since start-up, UTF-8, with the time stamp taken off every entry and the
  // indentation off its continuation lines.
  std::string Log() const {
    static const std::regex stamp("(^|\r\n)[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
    const std::string all = ReadFile(LogFile->FileName());
    const std::string text = std::regex_replace(GbkToUtf8(all.substr(std::min(FLogStart, all.size()))), stamp, "$1");
    return std::regex_replace(text, std::regex("\r\n\t"), "\r\n");
  }
  // Forgets what has been logged so far.
  void ClearLog() { FLogStart = ReadFile(LogFile->FileName()).size(); }

  TTempDir Dir;

private:
  TQuietMemo FMemo;
  std::unique_ptr<THostObjects> FObjects;
  std::unique_ptr<TUnitLibrary<TBasePolice>> FPolice;
  std::unique_ptr<TUnitLibrary<TBaseMember>> FMember;
  std::unique_ptr<THandlerServices> FServices;
  std::unique_ptr<TInterfaceServer> FServer;
  std::size_t FLogStart = 0;
};

// The bytes of a response as they stand on the wire.
inline std::string Framed(const std::string& AText) { return AText + std::string(1, '\0'); }

}  // namespace velmor_test
