#include "InterfaceServer.h"

#include <asio/error.hpp>

#include <stdexcept>
#include <system_error>
#include <utility>

#include "CodePage.h"
#include "Consts.h"
#include "DateTime.h"
#include "LogFile.h"
#include "SysOption.h"
#include "Text.h"

TInterfaceMode InterfaceMode = TInterfaceMode::None;

const char* ServerStartedLine(TInterfaceMode AMode) {
  switch (AMode) {
    case TInterfaceMode::Door:
      return Consts::DoorlockServerStarted;
    case TInterfaceMode::Police:
      return Consts::PoliceServerStarted;
    case TInterfaceMode::Member:
      return Consts::MemberServerStarted;
    default:
      throw std::runtime_error("Unknown interface mode " + ModeNumber(AMode));
  }
}

const char* InterfaceName(TInterfaceMode AMode) {
  switch (AMode) {
    case TInterfaceMode::Door:
      return Consts::DoorlockInterfaceName;
    case TInterfaceMode::Police:
      return Consts::PoliceInterfaceName;
    case TInterfaceMode::Member:
      return Consts::MemberInterfaceName;
    default:
      return "";
  }
}

namespace {

std::int32_t PortOfMode(const TSysOption& settings, TInterfaceMode mode) {
  switch (mode) {
    case TInterfaceMode::Door:
      return settings.DoorlockPortNo;
    case TInterfaceMode::Police:
      return settings.PolicePortNo;
    case TInterfaceMode::Member:
      return settings.MemberPortNo;
    default:
      throw std::runtime_error("Unknown interface mode " + ModeNumber(mode));
  }
}

}  // namespace

TInterfaceServer::TInterfaceServer(TInfoMemo& AMemo, TSysOption& ASettings, THandlerFactory AFactory,
                                   std::optional<std::int32_t> AListenPort)
    : FMemo(AMemo), FSettings(ASettings), FFactory(std::move(AFactory)), FListenPort(AListenPort) {}

TInterfaceServer::~TInterfaceServer() = default;  // TTcpServer waits for every worker

void TInterfaceServer::StartServer() {
  const std::int32_t port = FListenPort ? *FListenPort : PortOfMode(FSettings, InterfaceMode);
  const std::string portText = std::to_string(port);
  if (port < 0 || port > 65535) throw std::runtime_error(FormatText(Consts::PortOutOfRange, portText));

  std::optional<asio::ip::address> address;
  if (!FSettings.ListenAddress.empty()) {
    address = ReadHostAddress(FSettings.ListenAddress);
    if (!address) throw std::runtime_error(FormatText(Consts::ListenAddressInvalid, FSettings.ListenAddress));
  }

  TTcpServer::TOptions options;
  std::vector<std::string> invalid;
  options.Allowed = TAllowedClients::Parse(FSettings.AllowedClients, &invalid);
  // An entry ignored is said where the operator looks, not only in the log; once, by the mode's
  // own listener, since a further encoder's listener reads the same setting.
  if (!FListenPort)
    for (const auto& entry : invalid) Warn(FormatText(Consts::AllowedClientIgnored, entry));
  // Few enough to show on the panel too (and so in the journal of the service): at most one a
  // second for each address.
  options.Refused = [this](const std::string& line) { Warn(line); };
  options.Log = [](const std::string& line) { WriteLog(line.c_str()); };
  options.Workers = static_cast<std::size_t>(FSettings.Workers);
  options.RequestTimeout = std::chrono::seconds(FSettings.RequestTimeout);
  options.MaxConnections = static_cast<std::size_t>(FSettings.MaxConnections);

  FServer = std::make_unique<TTcpServer>(
      TTcpServer::TPrepare([this](std::string request) { return PrepareRequest(std::move(request)); }),
      std::move(options));
  try {
    FServer->Start(static_cast<std::uint16_t>(port), address);
  } catch (const std::system_error& e) {
    FServer.reset();
    if (e.code() == asio::error::address_in_use) throw std::runtime_error(FormatText(Consts::PortInUse, portText));
    if (!address)
      throw std::runtime_error(FormatText(FormatText(Consts::PortNotListened, portText), e.code().message()));
    if (e.code() == AddressNotAvailable())
      throw std::runtime_error(FormatText(Consts::ListenAddressNotLocal, FSettings.ListenAddress));
    throw std::runtime_error(
        FormatText(FormatText(FormatText(Consts::ListenAddressNotListened, FSettings.ListenAddress), portText),
                   e.code().message()));
  } catch (...) {
    FServer.reset();
    throw;
  }
  if (const std::string& why = FServer->Ipv6Unavailable(); !why.empty())
    Warn(FormatText(Consts::ListeningIpv4Only, why));
  // Said once the listener really listens; a listener of its own port says which.
  FMemo.AddLine(FListenPort ? FormatText(Consts::ServerStartedOnPort, ServerStartedLine(InterfaceMode)) + portText
                            : std::string(ServerStartedLine(InterfaceMode)));
}

void TInterfaceServer::Warn(const std::string& ALine) {
  WriteLog(ALine.c_str());
  FMemo.AddLine(ALine);
}

void TInterfaceServer::StopServer() {
  if (FServer && !FServer->Stop()) throw std::runtime_error(Consts::TerminateThreadTimeout);
  FMemo.AddLine(Consts::ServerStopped);
}

// One request with its handler, from the moment the request is in until its panel line is shown.
class TInterfaceServer::TRequestWork final : public TTcpServer::TWork {
public:
  TRequestWork(TInfoMemo& AMemo, std::unique_ptr<TMessageHandler> AHandler, std::string ARequest)
      : FMemo(AMemo),
        FHandler(std::move(AHandler)),
        FRequest(std::move(ARequest)),
        FNeedsWorker(FHandler->NeedsWorker(FRequest)) {}

  bool NeedsWorker() const override { return FNeedsWorker; }

  void Serve(TConnection& AThread) override {
    // One panel line per request, however it ends: a request that raises is shown, with its
    // exception's text as the reason, then goes on to the listener or the worker, which logs why.
    TakeFailureReason();  // nothing of an earlier request on this thread
    try {
      FHandler->HandleMessage(AThread, FRequest);
    } catch (const std::exception& e) {
      Show(AThread, e.what());
      throw;
    } catch (...) {
      Show(AThread, Consts::UnknownError);
      throw;
    }
    Show(AThread, TakeFailureReason());
  }

private:
  void Show(const TConnection& AThread, const std::string& AReason) {
    TRequestActivity activity = FHandler->Activity();
    if (activity.Reason.empty()) activity.Reason = AReason;
    activity.Start = FStart;
    activity.Interface = InterfaceName(InterfaceMode);
    if (!AThread.Answered()) activity.ResultCode.clear();
    activity.DurationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FClockStart).count();
    try {
      FMemo.AddActivity(activity);
    } catch (...) {
      // A panel that cannot show the line must not change how the request ends.
    }
  }

  TInfoMemo& FMemo;
  const TDateTime FStart = Now();
  const std::chrono::steady_clock::time_point FClockStart = std::chrono::steady_clock::now();
  // The handler lives for this one request and is freed before the connection is closed.
  const std::unique_ptr<TMessageHandler> FHandler;
  const std::string FRequest;
  const bool FNeedsWorker;
};

std::unique_ptr<TTcpServer::TWork> TInterfaceServer::PrepareRequest(std::string ARequest) {
  auto handler = FFactory(InterfaceMode, FMemo);
  return std::make_unique<TRequestWork>(FMemo, std::move(handler), DecodeWireUtf8(ARequest));
}

void TInterfaceServer::TCPServerExecute(TConnection& AThread, const std::string& ARequest) {
  PrepareRequest(ARequest)->Serve(AThread);
}

bool TInterfaceServer::Active() const { return FServer && FServer->Active(); }

std::uint16_t TInterfaceServer::Port() const { return FServer ? FServer->Port() : 0; }

std::size_t TInterfaceServer::WorkerCount() const { return FServer ? FServer->WorkerCount() : 0; }

bool TInterfaceServer::WaitUntilIdle(std::chrono::milliseconds AWait) const {
  return !FServer || FServer->WaitUntilIdle(AWait);
}

std::size_t TInterfaceServer::ConnectionCount() const { return FServer ? FServer->ConnectionCount() : 0; }

bool TInterfaceServer::WaitForConnectionCount(std::size_t ACount, std::chrono::milliseconds AWait) const {
  return FServer ? FServer->WaitForConnectionCount(ACount, AWait) : ACount == 0;
}

bool TInterfaceServer::Responsive(std::chrono::milliseconds AWait, std::stop_token AStop) const {
  return FServer && FServer->Responsive(AWait, std::move(AStop));
}
