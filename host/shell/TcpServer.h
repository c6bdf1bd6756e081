// The listener: accepts on every local IPv4 address and serves each connection on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "AllowedClients.h"
#include "Connection.h"

class TTcpServer {
public:
  using TExecute = std::function<void(TConnection&)>;
  using TRefused = std::function<void(const std::string& AAddress)>;

  static constexpr int Backlog = 15;

  // AExecute serves one connection on its worker; whatever it throws ends the worker quietly.
  // Connections from addresses AAllowed does not allow are closed unread and reported to ARefused.
  TTcpServer(TExecute AExecute, TAllowedClients AAllowed, TRefused ARefused);
  // Stops if still active, then waits for every worker, however long that takes: no worker may
  // outlive the objects it uses.
  ~TTcpServer();
  TTcpServer(const TTcpServer&) = delete;
  TTcpServer& operator=(const TTcpServer&) = delete;

  // Binds APort (0 picks a free one) on all IPv4 addresses, listens, starts accepting.
  // Throws std::system_error with the socket's text when that fails.
  void Start(std::uint16_t APort);
  // Stops accepting, shuts every open connection, and waits for the workers in steps of AStep
  // for at most AWait. False when some worker was still running then (they are joined later).
  bool Stop(std::chrono::milliseconds AWait = std::chrono::milliseconds(5000),
            std::chrono::milliseconds AStep = std::chrono::milliseconds(250));

  bool Active() const;
  std::uint16_t Port() const;
  // Workers still running (for tests and benchmarks).
  std::size_t WorkerCount();
  // Waits until no worker is running, at most AWait. False when some still are.
  bool WaitUntilIdle(std::chrono::milliseconds AWait);

private:
  struct TImpl;
  struct TWorker;

  void OnAccepted(std::shared_ptr<TConnection> AConnection);
  void ReapFinished();
  bool AllDoneLocked() const;  // FWorkersLock held
  void JoinAll();

  TExecute FExecute;
  TAllowedClients FAllowed;
  TRefused FRefused;
  std::unique_ptr<TImpl> FImpl;

  std::mutex FWorkersLock;
  std::condition_variable FWorkerEnded;
  std::list<TWorker> FWorkers;
};
