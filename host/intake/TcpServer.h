// The listener: accepts on every local address, IPv6 and IPv4 alike, or on one, reads each
// connection on its own thread
// without tying up a thread per connection, and serves each complete request there when it does
// no device work, or else hands it to a worker of a fixed pool (TWorkerPool).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "AllowedClients.h"
#include "Connection.h"
#include "WorkerPool.h"

class TTcpServer {
public:
  // What serves one complete request, made on the listener's thread as soon as the request is in.
  class TWork {
  public:
    virtual ~TWork() = default;
    // False when Serve waits on no device and is soon done: it then runs on the listener's thread
    // at once, between the reads of other connections. True sends it to a worker, so that it never
    // holds up the listener.
    virtual bool NeedsWorker() const = 0;
    // Writes zero or one response on AConnection; never closes it. May throw: the listener or
    // the worker logs why and closes the connection.
    virtual void Serve(TConnection& AConnection) = 0;
  };
  // Makes the work of one complete request (the bytes before its NUL), on the listener's thread:
  // cheap, and touching no device. May throw (logged; the connection is closed unanswered).
  using TPrepare = std::function<std::unique_ptr<TWork>(std::string ARequest)>;
  // Serves one complete request on a worker.
  using TExecute = std::function<void(TConnection& AConnection, const std::string& ARequest)>;
  using TLog = std::function<void(const std::string& ALine)>;

  struct TOptions {
    // Connections from addresses this does not allow are closed unread. Refused is told of them
    // (TRefusedPeers): the first from an address at once, then at most a line a second for it.
    TAllowedClients Allowed;
    TLog Refused;
    // Why connections and requests ended, and trouble of the listener.
    TLog Log;
    // Threads that serve requests.
    std::size_t Workers = 16;
    // How long a connection may take to deliver its request; zero: no limit.
    std::chrono::seconds RequestTimeout{30};
    // Open connections (being read, waiting for a worker, or served); more are closed at once.
    std::size_t MaxConnections = 1024;
  };

  TTcpServer(TPrepare APrepare, TOptions AOptions);
  // Every request on a worker.
  TTcpServer(TExecute AExecute, TOptions AOptions);
  // Stops if still active, then waits for every worker, however long that takes: no worker may
  // outlive the objects it uses.
  ~TTcpServer();
  TTcpServer(const TTcpServer&) = delete;
  TTcpServer& operator=(const TTcpServer&) = delete;

  // Binds APort (0 picks a free one) on AAddress, or on every IPv6 and IPv4 address when none is
  // given (every IPv4 address alone where the system has no IPv6: Ipv6Unavailable says why),
  // listens, starts accepting. Throws std::system_error with the socket's error when that fails.
  void Start(std::uint16_t APort, const std::optional<asio::ip::address>& AAddress = std::nullopt);
  // Stops accepting (after the request being served on the listener's thread, if any), closes
  // every connection that has not reached a worker, and lets the running workers answer their
  // requests for at most AWait; then shuts the connections of those still running, and waits for
  // them for at most AWait again (in steps of AStep).
  // False when some worker was still running then (it is joined later).
  bool Stop(std::chrono::milliseconds AWait = std::chrono::milliseconds(5000),
            std::chrono::milliseconds AStep = std::chrono::milliseconds(250));

  bool Active() const;
  std::uint16_t Port() const;
  // Why the last Start, asked for every address, listens on IPv4 alone; "" when it takes both.
  const std::string& Ipv6Unavailable() const;
  // Requests waiting for a worker or being served by one (for tests and benchmarks). A request
  // served on the listener's thread is over once its connection is closed.
  std::size_t WorkerCount();
  // Waits until no request is waiting for a worker or being served by one, at most AWait. False
  // when some still are.
  bool WaitUntilIdle(std::chrono::milliseconds AWait);
  // Open connections, and a bounded wait for a given number of them (tests, benchmarks).
  std::size_t ConnectionCount();
  bool WaitForConnectionCount(std::size_t ACount, std::chrono::milliseconds AWait);

  // For a service watchdog: true when, within AWait, the listener's thread has taken a probe while
  // its acceptor is open, and a worker has taken one (TWorkerPool::ProbeTaken). A listener's thread
  // that is held up, or a pool whose every worker stays busy, does not answer. A probe not taken
  // when a call gives up is not sent again: taken later, it counts for the next call. AStop ends
  // the wait early (false).
  bool Responsive(std::chrono::milliseconds AWait, std::stop_token AStop = {});

  // Runs AJob on the listener's thread between its handlers, with a token that asks it to return
  // at Stop, which waits for it. Posted while the listener is stopped, it runs after the next
  // Start. AJob must not throw.
  void PostToListener(std::function<void(std::stop_token AStop)> AJob);
  // The workers that serve the requests, for work posted beside them.
  TWorkerPool& Pool() { return FPool; }

private:
  struct TImpl;
  struct TRequest;
  // Where a probe of the listener's thread is.
  enum class TProbe { Idle, Sent, Taken };

  bool Admit();  // false when MaxConnections are open
  void Released();
  // A complete request, on the listener's thread: served there, or queued for a worker.
  void Dispatch(std::unique_ptr<TConnection> AConnection, std::string ARequest);
  void QueueRequest(std::shared_ptr<TRequest> ARequest);
  // Runs the work and logs why it failed.
  void Serve(TConnection& AConnection, TWork& AWork);
  // On a worker: serves the request or sends the rest of its response, then closes the connection.
  void ServeOnWorker(TRequest& ARequest, std::stop_token AStop);
  void ReportWriteError(const TConnection& AConnection) const;
  std::stop_token ListenerStopToken();
  void Report(const std::string& ALine) const;
  void ReportRefused(const std::string& ALine) const;

  TPrepare FPrepare;
  TOptions FOptions;
  std::unique_ptr<TImpl> FImpl;

  std::mutex FLock;
  std::condition_variable FChanged;     // the number of connections changed
  std::condition_variable_any FProbed;  // the listener's thread took a probe
  std::size_t FOpen = 0;
  TProbe FListenerProbe = TProbe::Idle;
  std::stop_source FListenerStop;  // asks the jobs posted to the listener's thread to return
  // Last, so that it goes first: its destructor waits for the workers, whose requests use the
  // members above.
  TWorkerPool FPool;
};
