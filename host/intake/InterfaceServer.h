// Starts and stops the listener of the interface mode and serves each connection with its handler.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "InfoMemo.h"
#include "MessageHandler.h"
#include "TcpServer.h"

class TSysOption;

class TInterfaceServer {
public:
  // AFactory makes the handler of each connection (CreateMessageHandler in the real host).
  // AListenPort: the port to listen on instead of the mode's (a further encoder's listener).
  TInterfaceServer(TInfoMemo& AMemo, TSysOption& ASettings, THandlerFactory AFactory,
                   std::optional<std::int32_t> AListenPort = std::nullopt);
  ~TInterfaceServer();

  // Reads the port of InterfaceMode, ListenAddress and the intake's limits from the settings,
  // listens, then adds the mode's start line to the panel. Throws std::runtime_error with a line
  // naming the port when the port is out of range, taken, or cannot be listened on, and naming
  // ListenAddress when that is no address, none of this machine, or cannot be listened on.
  void StartServer();
  // Stops accepting, closes every connection and waits at most 5000 ms, in steps of 250 ms, for
  // the workers; then adds the stop line. Throws "Terminate Thread Timeout" when a worker is
  // still busy then (it is waited for when this object goes away).
  void StopServer();

  // Serves one complete request on the calling thread: handler, decode, HandleMessage, the
  // panel's line (the listener does the same in two steps: PrepareRequest, then the work's Serve).
  void TCPServerExecute(TConnection& AThread, const std::string& ARequest);
  // The work of one complete request, made on the listener's thread: the mode's handler for it
  // and the decoded request, and whether the handler needs a worker for it.
  std::unique_ptr<TTcpServer::TWork> PrepareRequest(std::string ARequest);

  bool Active() const;
  std::uint16_t Port() const;
  // Requests waiting for or on a worker, and a bounded wait for none (tests, benchmarks).
  std::size_t WorkerCount() const;
  bool WaitUntilIdle(std::chrono::milliseconds AWait) const;
  // Open connections, and a bounded wait for a given number of them (tests, benchmarks).
  std::size_t ConnectionCount() const;
  bool WaitForConnectionCount(std::size_t ACount, std::chrono::milliseconds AWait) const;

  // For a service watchdog: whether the listener and a worker still take work (TTcpServer::Responsive);
  // false when not listening.
  bool Responsive(std::chrono::milliseconds AWait, std::stop_token AStop = {}) const;
  // The listener of the last StartServer that succeeded (nullptr before), for work run on its
  // thread or its workers beside the requests.
  TTcpServer* TcpServer() const { return FServer.get(); }

private:
  class TRequestWork;

  // A line for the log and the panel alike (from any thread).
  void Warn(const std::string& ALine);

  TInfoMemo& FMemo;
  TSysOption& FSettings;
  THandlerFactory FFactory;
  const std::optional<std::int32_t> FListenPort;
  std::unique_ptr<TTcpServer> FServer;
};

// The start line of the panel for a mode.
const char* ServerStartedLine(TInterfaceMode AMode);
// The interface's name in the panel's request lines ("" for no mode).
const char* InterfaceName(TInterfaceMode AMode);
