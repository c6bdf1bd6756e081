/*
 * Maps the interface mode to its listening port and panel line, builds a TTcpServer that filters
 * peers by the allowed-client list, and serves each accepted connection by making a handler
 * through the factory, decoding the request and passing it on. Until StartServer succeeds the
 * queries give only their idle values. StopServer and the destructor leave the waiting for workers
 * to TTcpServer.
 */
#include "InterfaceServer.h"

#include <stdexcept>

#include "CodePage.h"
#include "Consts.h"
#include "Globals.h"
#include "SysOption.h"
#include "Text.h"

// Any mode other than 1, 2 or 3 throws rather than returning a line.
const char* ServerStartedLine(int AMode) {
  switch (AMode) {
    case 1:
      return Consts::DoorlockServerStarted;
    case 2:
      return Consts::PoliceServerStarted;
    case 3:
      return Consts::MemberServerStarted;
    default:
      throw std::runtime_error("Unknown interface mode " + std::to_string(AMode));
  }
}

namespace {

std::int32_t PortOfMode(const TSysOption& settings, int mode) {
  switch (mode) {
    case 1:
      return settings.DoorlockPortNo;
    case 2:
      return settings.PolicePortNo;
    case 3:
      return settings.MemberPortNo;
    default:
      throw std::runtime_error("Unknown interface mode " + std::to_string(mode));
  }
}

}  // namespace

TInterfaceServer::TInterfaceServer(TInfoMemo& AMemo, TSysOption& ASettings, THandlerFactory AFactory)
    : FMemo(AMemo), FSettings(ASettings), FFactory(std::move(AFactory)) {}

TInterfaceServer::~TInterfaceServer() = default;  // TTcpServer waits for every worker

void TInterfaceServer::StartServer() {
  // The port is looked up before anything is added to the panel, so an unknown mode throws without
  // a start line. The range check comes after the line, so a port such as 70000 still shows the
  // start line before the throw.
  const std::int32_t port = PortOfMode(FSettings, InterfaceMode);
  FMemo.AddLine(ServerStartedLine(InterfaceMode));
  if (port < 0 || port > 65535) throw std::runtime_error("Invalid port number " + std::to_string(port));

  std::vector<std::string> invalid;
  // Entries that Parse rejects are logged one by one and do not stop the start.
  auto allowed = TAllowedClients::Parse(FSettings.AllowedClients, &invalid);
  for (const auto& entry : invalid) WriteLog(FormatText(Consts::AllowedClientIgnored, entry).c_str());

  FServer = std::make_unique<TTcpServer>(
      [this](TConnection& connection) { TCPServerExecute(connection); }, std::move(allowed),
      [](const std::string& address) { WriteLog(FormatText(Consts::ClientRefused, address).c_str()); });
  // On a failed Start the server object is dropped, so Active then reports false and Port 0.
  try {
    FServer->Start(static_cast<std::uint16_t>(port));
  } catch (...) {
    FServer.reset();
    throw;
  }
}

void TInterfaceServer::StopServer() {
  // With no server (never started, or failed to start) only the stop line is added. On a worker
  // timeout the throw skips the stop line.
  if (FServer && !FServer->Stop()) throw std::runtime_error(Consts::TerminateThreadTimeout);
  FMemo.AddLine(Consts::ServerStopped);
}

void TInterfaceServer::TCPServerExecute(TConnection& AThread) {
  // The handler is made before the request is read and freed before the connection closes (the
  // worker closes it once this returns, whether it returns or throws).
  const auto handler = FFactory(InterfaceMode, FMemo);
  const std::string request = DecodeWireUtf8(AThread.ReadRequest());
  handler->HandleMessage(AThread, request);
}

// Before a successful start these report false, 0, 0 and true.
bool TInterfaceServer::Active() const { return FServer && FServer->Active(); }

std::uint16_t TInterfaceServer::Port() const { return FServer ? FServer->Port() : 0; }

std::size_t TInterfaceServer::WorkerCount() const { return FServer ? FServer->WorkerCount() : 0; }

bool TInterfaceServer::WaitUntilIdle(std::chrono::milliseconds AWait) const {
  return !FServer || FServer->WaitUntilIdle(AWait);
}
