// Starts and stops the listener of the interface mode and serves each connection with its handler.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "InfoMemo.h"
#include "MessageHandler.h"
#include "TcpServer.h"

class TSysOption;

class TInterfaceServer {
public:
  // AFactory makes the handler of each connection (CreateMessageHandler in the real host).
  TInterfaceServer(TInfoMemo& AMemo, TSysOption& ASettings, THandlerFactory AFactory = CreateMessageHandler);
  ~TInterfaceServer();

  // Reads the port of InterfaceMode from the settings, adds the mode's start line to the panel,
  // then listens. Throws (with the socket's text) when the listener cannot be activated.
  void StartServer();
  // Stops accepting, closes every connection and waits at most 5000 ms, in steps of 250 ms, for
  // the workers; then adds the stop line. Throws "Terminate Thread Timeout" when a worker is
  // still busy then (it is waited for when this object goes away).
  void StopServer();

  // Serves one accepted connection on its worker: handler, request, decode, HandleMessage.
  void TCPServerExecute(TConnection& AThread);

  bool Active() const;
  std::uint16_t Port() const;
  // Workers still serving a connection, and a bounded wait for none (tests, benchmarks).
  std::size_t WorkerCount() const;
  bool WaitUntilIdle(std::chrono::milliseconds AWait) const;

private:
  TInfoMemo& FMemo;
  TSysOption& FSettings;
  THandlerFactory FFactory;
  std::unique_ptr<TTcpServer> FServer;
};

// The start line of the panel for a mode.
const char* ServerStartedLine(int AMode);
