#include "TcpServer.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <list>
#include <system_error>
#include <vector>

#include "Consts.h"
#include "OutputBatch.h"
#include "RefusedPeers.h"
#include "SocketCalls.h"
#include "Text.h"
#include "UniqueFd.h"

namespace {

// A descriptor kept open so that a log line can still be written when accept has run out of
// descriptors: it is closed for the write and opened again after it.
// Windows has no per-process limit on handles that a log line could run into, so there the
// reserve holds nothing.
class TReserveDescriptor {
public:
  void Take() {
    if (!FFd.valid()) FFd.reset(OpenReserveDescriptor());
  }
  void Release() { FFd.reset(); }

private:
  velmor::UniqueFd FFd;
};

// Accept errors of the one connection taken (it went, or its network did), not of the listener:
// the next one is taken at once. Any other (out of descriptors or memory, above all) lasts until
// something else lets go: retrying at once would only spin.
bool ConnectionGone(const asio::error_code& AError) {
  return AError == asio::error::connection_aborted || AError == asio::error::connection_reset ||
         AError == asio::error::network_down || AError == asio::error::network_unreachable ||
         AError == asio::error::host_unreachable || AError == std::errc::protocol_error;
}

constexpr auto AcceptRetry = std::chrono::milliseconds(100);
constexpr auto RefusalWindow = std::chrono::seconds(1);

// Opens AAcceptor on AEndpoint and listens. An IPv6 listener on the unspecified address "::" takes
// IPv4 clients too (as IPv4-mapped addresses): one socket and one port for both kinds, which
// Linux and Windows alike offer once IPV6_V6ONLY is off (Windows has it on by default).
void Listen(asio::ip::tcp::acceptor& AAcceptor, const asio::ip::tcp::endpoint& AEndpoint) {
  AAcceptor.open(AEndpoint.protocol());
  if (AEndpoint.address().is_v6()) AAcceptor.set_option(asio::ip::v6_only(!AEndpoint.address().is_unspecified()));
  AAcceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  AAcceptor.bind(AEndpoint);
  AAcceptor.listen(asio::socket_base::max_listen_connections);
}

}  // namespace

// Everything on the listener's own thread: accepting, reading connections until their request is
// complete, and serving the requests that need no worker. Only that thread touches these members
// once it runs.
struct TTcpServer::TImpl {
  // A connection whose request has not all arrived yet: asio watches its socket through Waiter,
  // which never owns it, until the rest has come, the time is up or the listener stops.
  struct TPending {
    TPending(std::unique_ptr<TConnection> AConnection, asio::io_context& AIo)
        : Connection(std::move(AConnection)), Waiter(AIo), Timer(AIo), Poll(AIo) {}
    ~TPending() { Unwatch(); }
    TPending(const TPending&) = delete;
    TPending& operator=(const TPending&) = delete;

    // Gives the socket back to the connection (a wait still on its way ends as aborted).
    void Unwatch() {
      asio::error_code ignored;
      if (Waiter.is_open()) Waiter.release(ignored);
    }

    std::unique_ptr<TConnection> Connection;
    asio::ip::tcp::socket Waiter;
    asio::steady_timer Timer;
    asio::steady_timer Poll;  // Windows: the next look for more of the request
    bool Ended = false;
    std::list<std::shared_ptr<TPending>>::iterator Slot;
  };

  // What the bytes that have arrived on a connection came to.
  struct TRead {
    enum { Waiting, Complete, Failed } Outcome;
    std::string Text;  // Complete: the request; Failed: why, for the log ("": nothing to say)
  };

  // Connections taken at one go before the listener's other work has its turn.
  static constexpr int AcceptBatch = 64;

  explicit TImpl(TTcpServer& AServer) : Server(AServer) {}

  TTcpServer& Server;
  asio::io_context Io;
  asio::ip::tcp::acceptor Acceptor{Io};
  asio::steady_timer AcceptTimer{Io};
  asio::steady_timer RefusalTimer{Io};
  asio::steady_timer PeerTimer{Io};
  std::thread IoThread;
  std::list<std::shared_ptr<TPending>> Pending;
  std::size_t Refused = 0;  // over the limit since the last report
  bool RefusalReportDue = false;
  TRefusedPeers RefusedPeers;  // addresses outside Allowed
  bool PeerTimerArmed = false;
  asio::ip::tcp::endpoint::protocol_type Protocol = asio::ip::tcp::v4();
  std::string Ipv6Unavailable;
  bool AcceptFailing = false;
  TReserveDescriptor Reserve;
  std::uint16_t Port = 0;
  bool Active = false;

  // Linux: the connections that wait are taken once the listener says so; Windows: one at a time,
  // as the system accepts them (WaitToAccept).
  void WaitForConnections() {
    WaitToAccept(
        Acceptor, [this] { AcceptWaiting(); },
        [this](const std::error_code& AError, TSocketHandle ASocket, const asio::ip::address& APeer) {
          if (AError && !ConnectionGone(AError)) return PauseAccepting(AError);
          if (!AError) {
            AcceptFailing = false;
            OnAccepted(ASocket, APeer);
          }
          WaitForConnections();
        });
  }

  // Takes the connections that wait, without blocking, and reads each one at once: its request
  // is usually there already.
  void AcceptWaiting() {
    // The lines of the requests served here are held: a request's log entries go out in one
    // write before its client is answered, the panel's lines in one write once the connections
    // that wait have been taken.
    TOutputBatch lines;
    int taken = 0;
    std::error_code ec;
    for (; taken < AcceptBatch; ++taken) {
      asio::ip::address peer;
      const TSocketHandle socket = AcceptConnection(Acceptor.native_handle(), peer, ec);
      if (ec && ConnectionGone(ec)) continue;
      if (ec) break;
      AcceptFailing = false;
      OnAccepted(socket, peer);
    }
    if (taken == AcceptBatch) {
      // More may wait: taken after the listener's other work has had its turn.
      asio::post(Io, [this] {
        if (Acceptor.is_open()) AcceptWaiting();
      });
    } else if (ec == asio::error::would_block || ec == asio::error::try_again) {
      WaitForConnections();
    } else {
      PauseAccepting(ec);
    }
  }

  // Said once until an accept succeeds again; retried after a pause.
  void PauseAccepting(const asio::error_code& AError) {
    if (!AcceptFailing) {
      AcceptFailing = true;
      Reserve.Release();
      Server.Report(FormatText(Consts::AcceptPaused, AError.message()));
    }
    Reserve.Take();
    AcceptTimer.expires_after(AcceptRetry);
    AcceptTimer.async_wait([this](const asio::error_code& ec) {
      if (!ec && Acceptor.is_open()) AcceptWaiting();
    });
  }

  void OnAccepted(TSocketHandle ASocket, const asio::ip::address& APeer) {
    if (!Server.FOptions.Allowed.Allows(APeer)) {
      // The client sees the close: the log says why first.
      PeerRefused(APeer);
      TOutputBatch::BeforeAnswer();
      return CloseSocket(ASocket);
    }
    if (!Server.Admit()) {
      CloseSocket(ASocket);
      ++Refused;
      if (!RefusalReportDue) {
        RefusalReportDue = true;
        RefusalTimer.expires_after(RefusalWindow);
        RefusalTimer.async_wait([this](const asio::error_code& ec) {
          if (!ec) ReportRefusals();
        });
      }
      return;
    }

    auto connection = std::make_unique<TConnection>(ASocket, APeer.to_string());
    TRead read = ReadArrived(*connection);
    switch (read.Outcome) {
      case TRead::Complete:
        return Server.Dispatch(std::move(connection), std::move(read.Text));
      case TRead::Failed:
        return Close(*connection, read.Text);
      case TRead::Waiting:
        return Watch(std::move(connection));
    }
  }

  // Said at once for an address not followed yet, otherwise counted for its next line.
  void PeerRefused(const asio::ip::address& APeer) {
    const std::string line = RefusedPeers.Refused(APeer.to_string(), std::chrono::steady_clock::now());
    if (!line.empty()) Server.ReportRefused(line);
    WaitForRefusalsDue();
  }

  // The lines of refused peers are said when they are due. New ones are never due before those
  // already waiting, so a wait under way stays as it is.
  void WaitForRefusalsDue() {
    if (PeerTimerArmed) return;
    const auto due = RefusedPeers.NextDue();
    if (!due) return;
    PeerTimerArmed = true;
    PeerTimer.expires_at(*due);
    PeerTimer.async_wait([this](const asio::error_code& ec) {
      if (ec) return;  // stopped: Shut says what is left
      PeerTimerArmed = false;
      for (const std::string& line : RefusedPeers.Due(std::chrono::steady_clock::now())) Server.ReportRefused(line);
      WaitForRefusalsDue();
    });
  }

  void ReportRefusals() {
    RefusalReportDue = false;
    if (Refused == 0) return;
    Server.Report(FormatText(FormatText(Consts::ConnectionsRefused, std::to_string(Server.FOptions.MaxConnections)),
                             std::to_string(Refused)));
    Refused = 0;
  }

  // Reads everything that has arrived, up to the request's NUL.
  static TRead ReadArrived(TConnection& AConnection) {
    char chunk[4096];
    for (;;) {
      std::error_code ec;
      const std::size_t n = AConnection.Read(chunk, sizeof chunk, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) return {TRead::Waiting, {}};
      if (ec == asio::error::eof) return {TRead::Failed, ReadFailure(AConnection, Consts::ConnectionClosedGracefully)};
      if (ec) return {TRead::Failed, ReadFailure(AConnection, ec.message())};
      std::string request;
      switch (AConnection.Append(chunk, n, request)) {
        case TConnection::TFraming::More:
          continue;
        case TConnection::TFraming::TooLong:
          return {TRead::Failed, FormatText(FormatText(Consts::RequestNotRead, AConnection.PeerAddress()),
                                            Consts::MaxLineLengthExceeded)};
        case TConnection::TFraming::Complete:
          return {TRead::Complete, std::move(request)};
      }
    }
  }

  // A client that goes before sending anything has made no request: nothing to say.
  static std::string ReadFailure(const TConnection& AConnection, const std::string& AWhy) {
    if (!AConnection.Started()) return "";
    return FormatText(FormatText(Consts::RequestNotRead, AConnection.PeerAddress()), AWhy);
  }

  // Waits for the rest of the request without holding a thread, within the request timeout.
  void Watch(std::unique_ptr<TConnection> AConnection) {
    auto pending = std::make_shared<TPending>(std::move(AConnection), Io);
    if (const std::error_code watchError = WatchSocket(pending->Waiter, Protocol, pending->Connection->Socket()))
      return Close(*pending->Connection, ReadFailure(*pending->Connection, watchError.message()));
    pending->Slot = Pending.insert(Pending.end(), pending);
    if (const auto limit = Server.FOptions.RequestTimeout; limit.count() > 0) {
      pending->Timer.expires_after(limit);
      pending->Timer.async_wait([this, pending, limit](const asio::error_code& ec) {
        if (ec || pending->Ended) return;
        End(*pending, FormatText(FormatText(Consts::RequestTimedOut, pending->Connection->PeerAddress()),
                                 std::to_string(limit.count())));
      });
    }
    WaitForMore(pending);
  }

  void WaitForMore(const std::shared_ptr<TPending>& APending) {
    const auto arrived = [this, pending = APending](const asio::error_code& ec) {
      if (pending->Ended) return;
      if (ec) return End(*pending, ReadFailure(*pending->Connection, ec.message()));
      TRead read = ReadArrived(*pending->Connection);
      switch (read.Outcome) {
        case TRead::Waiting:
          return WaitForMore(pending);
        case TRead::Failed:
          return End(*pending, read.Text);
        case TRead::Complete:
          Forget(*pending);
          return Server.Dispatch(std::move(pending->Connection), std::move(read.Text));
      }
    };
    WaitForBytes(APending->Waiter, APending->Poll, arrived);
  }

  void Forget(TPending& APending) {
    APending.Ended = true;
    APending.Timer.cancel();
    APending.Poll.cancel();
    APending.Unwatch();
    Pending.erase(APending.Slot);  // the handler that called this still holds APending
  }

  // Closes a connection whose request never came whole, and says why unless AWhy is empty.
  void End(TPending& APending, const std::string& AWhy) {
    if (APending.Ended) return;
    Forget(APending);
    Close(*APending.Connection, AWhy);
  }

  void Close(TConnection& AConnection, const std::string& AWhy) {
    if (!AWhy.empty()) Server.Report(AWhy);  // logged before the client can see the close
    AConnection.Close();
    Server.Released();
  }

  // On the listener's thread at stop: nothing is accepted or read from here on.
  void Shut() {
    asio::error_code ignored;
    Acceptor.close(ignored);
    AcceptTimer.cancel();
    RefusalTimer.cancel();
    ReportRefusals();
    PeerTimer.cancel();
    PeerTimerArmed = false;
    for (const std::string& line : RefusedPeers.Flush()) Server.ReportRefused(line);
    const std::vector<std::shared_ptr<TPending>> all(Pending.begin(), Pending.end());
    for (const auto& pending : all) End(*pending, "");
  }
};

// A complete request served by a worker. It holds its connection's place among MaxConnections
// until it goes, served or dropped at a stop, and closes the connection then, after its work
// (the request's handler) is gone.
struct TTcpServer::TRequest {
  TRequest(TTcpServer& AServer, std::unique_ptr<TConnection> AConnection)
      : Server(AServer), Connection(std::move(AConnection)) {}
  ~TRequest() {
    Work.reset();
    Connection->Close();
    Server.Released();
  }
  TRequest(const TRequest&) = delete;
  TRequest& operator=(const TRequest&) = delete;

  TTcpServer& Server;
  std::unique_ptr<TConnection> Connection;
  std::unique_ptr<TWork> Work;  // null once served: what is left is the rest of its response
};

namespace {

// A request served whole by a TExecute, always on a worker.
class TExecuteWork final : public TTcpServer::TWork {
public:
  TExecuteWork(std::shared_ptr<const TTcpServer::TExecute> AExecute, std::string ARequest)
      : FExecute(std::move(AExecute)), FRequest(std::move(ARequest)) {}
  bool NeedsWorker() const override { return true; }
  void Serve(TConnection& AConnection) override { (*FExecute)(AConnection, FRequest); }

private:
  std::shared_ptr<const TTcpServer::TExecute> FExecute;
  std::string FRequest;
};

}  // namespace

TTcpServer::TTcpServer(TPrepare APrepare, TOptions AOptions)
    : FPrepare(std::move(APrepare)),
      FOptions(std::move(AOptions)),
      FImpl(std::make_unique<TImpl>(*this)),
      FPool(FOptions.Workers) {}

TTcpServer::TTcpServer(TExecute AExecute, TOptions AOptions)
    : TTcpServer(
          [execute = std::make_shared<const TExecute>(std::move(AExecute))](std::string ARequest) {
            return std::unique_ptr<TWork>(std::make_unique<TExecuteWork>(execute, std::move(ARequest)));
          },
          std::move(AOptions)) {}

TTcpServer::~TTcpServer() { Stop(); }

void TTcpServer::Start(std::uint16_t APort, const std::optional<asio::ip::address>& AAddress) {
  if (FImpl->Active) return;
  auto& acceptor = FImpl->Acceptor;
  FImpl->Ipv6Unavailable.clear();
  try {
    if (AAddress) {
      Listen(acceptor, asio::ip::tcp::endpoint(*AAddress, APort));
    } else {
      try {
        Listen(acceptor, asio::ip::tcp::endpoint(asio::ip::address_v6::any(), APort));
      } catch (const std::system_error& e) {
        // A port taken is taken for IPv4 too. Anything else says that this machine has no IPv6
        // (a kernel without it, IPv6 switched off, no dual-stack sockets): IPv4 alone, as ever.
        if (e.code() == asio::error::address_in_use) throw;
        asio::error_code ignored;
        acceptor.close(ignored);
        Listen(acceptor, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), APort));
        FImpl->Ipv6Unavailable = e.code().message();
      }
    }
    acceptor.non_blocking(true);  // connections are taken until none waits
    FImpl->Port = acceptor.local_endpoint().port();
    FImpl->Protocol = acceptor.local_endpoint().protocol();
    {
      std::lock_guard lock(FLock);
      if (FListenerStop.stop_requested()) FListenerStop = std::stop_source();
    }
    FPool.Start();
    FImpl->Io.restart();
    FImpl->Reserve.Take();
    FImpl->WaitForConnections();
    FImpl->IoThread = std::thread([this] { FImpl->Io.run(); });
  } catch (...) {
    asio::error_code ignored;
    acceptor.close(ignored);
    // No request can have reached the pool.
    FPool.Stop(std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    throw;
  }
  FImpl->Active = true;
}

bool TTcpServer::Stop(std::chrono::milliseconds AWait, std::chrono::milliseconds AStep) {
  std::stop_source listenerStop;
  {
    std::lock_guard lock(FLock);
    listenerStop = FListenerStop;
  }
  listenerStop.request_stop();
  if (FImpl->Active) {
    // With the acceptor, the timers and every pending read gone, Io.run() runs out of work.
    asio::post(FImpl->Io, [this] { FImpl->Shut(); });
    FImpl->IoThread.join();
    FImpl->Reserve.Release();
    FImpl->Active = false;
  }
  // Requests no worker has taken up yet are dropped with their connections; those in progress
  // are answered, unless they are still running after AWait.
  return FPool.Stop(AWait, AWait, AStep);
}

bool TTcpServer::Active() const { return FImpl->Active; }

std::uint16_t TTcpServer::Port() const { return FImpl->Port; }

const std::string& TTcpServer::Ipv6Unavailable() const { return FImpl->Ipv6Unavailable; }

std::size_t TTcpServer::WorkerCount() { return FPool.JobCount(); }

bool TTcpServer::WaitUntilIdle(std::chrono::milliseconds AWait) { return FPool.WaitUntilIdle(AWait); }

std::size_t TTcpServer::ConnectionCount() {
  std::lock_guard lock(FLock);
  return FOpen;
}

bool TTcpServer::WaitForConnectionCount(std::size_t ACount, std::chrono::milliseconds AWait) {
  std::unique_lock lock(FLock);
  return FChanged.wait_for(lock, AWait, [&] { return FOpen == ACount; });
}

bool TTcpServer::Responsive(std::chrono::milliseconds AWait, std::stop_token AStop) {
  const auto deadline = std::chrono::steady_clock::now() + AWait;
  std::unique_lock lock(FLock);
  // A probe taken since the last call (after that call gave up on it) counts for this one.
  if (FListenerProbe == TProbe::Idle) {
    FListenerProbe = TProbe::Sent;
    asio::post(FImpl->Io, [this] {
      const bool accepting = FImpl->Acceptor.is_open();
      std::lock_guard probeLock(FLock);
      // A closed acceptor takes nothing: the next call sends another probe.
      FListenerProbe = accepting ? TProbe::Taken : TProbe::Idle;
      FProbed.notify_all();
    });
  }
  FPool.SendProbe();
  const bool listener = FProbed.wait_until(lock, AStop, deadline, [this] { return FListenerProbe == TProbe::Taken; });
  // What was taken is used up; a probe still on its way stays there.
  if (listener) FListenerProbe = TProbe::Idle;
  lock.unlock();
  const bool workers = FPool.ProbeTaken(deadline, std::move(AStop));
  return listener && workers;
}

void TTcpServer::PostToListener(std::function<void(std::stop_token AStop)> AJob) {
  asio::post(FImpl->Io, [this, job = std::move(AJob)] { job(ListenerStopToken()); });
}

std::stop_token TTcpServer::ListenerStopToken() {
  std::lock_guard lock(FLock);
  return FListenerStop.get_token();
}

bool TTcpServer::Admit() {
  std::lock_guard lock(FLock);
  if (FOpen >= FOptions.MaxConnections) return false;
  ++FOpen;
  FChanged.notify_all();
  return true;
}

void TTcpServer::Released() {
  std::lock_guard lock(FLock);
  --FOpen;
  FChanged.notify_all();
}

void TTcpServer::Dispatch(std::unique_ptr<TConnection> AConnection, std::string ARequest) {
  auto request = std::make_shared<TRequest>(*this, std::move(AConnection));
  try {
    request->Work = FPrepare(std::move(ARequest));
    if (!request->Work) return;  // nothing to serve: the connection is closed unanswered
    if (request->Work->NeedsWorker()) return QueueRequest(std::move(request));
  } catch (const std::exception& e) {
    return Report(FormatText(Consts::RequestFailed, e.what()));  // the request closes its connection as it goes
  } catch (...) {
    return Report(FormatText(Consts::RequestFailed, Consts::UnknownError));
  }
  // Served here and now: no other thread is woken for it. Should the client not take the whole
  // response at once, a worker waits for it to take the rest, not the listener.
  TConnection& connection = *request->Connection;
  connection.DeferWrites();
  Serve(connection, *request->Work);
  request->Work.reset();
  if (connection.HasDeferred()) return QueueRequest(std::move(request));
  ReportWriteError(connection);
}

void TTcpServer::QueueRequest(std::shared_ptr<TRequest> ARequest) {
  FPool.Post(
      [this, request = std::move(ARequest)](std::stop_token AStop) { ServeOnWorker(*request, std::move(AStop)); });
}

void TTcpServer::Serve(TConnection& AConnection, TWork& AWork) {
  try {
    AWork.Serve(AConnection);
  } catch (const std::exception& e) {
    Report(FormatText(Consts::RequestFailed, e.what()));
  } catch (...) {
    Report(FormatText(Consts::RequestFailed, Consts::UnknownError));
  }
}

void TTcpServer::ServeOnWorker(TRequest& ARequest, std::stop_token AStop) {
  TConnection& connection = *ARequest.Connection;
  // A stop that has waited for the request in vain shuts the connection, so that a response
  // being written to a client that takes nothing ends at once.
  const std::stop_callback abortOnStop(AStop, [&connection] { connection.Abort(); });
  if (ARequest.Work) {
    Serve(connection, *ARequest.Work);
    ARequest.Work.reset();
  }
  connection.FinishWrite();
  ReportWriteError(connection);
  connection.Close();
}

void TTcpServer::ReportWriteError(const TConnection& AConnection) const {
  if (const auto error = AConnection.WriteError())
    Report(FormatText(FormatText(Consts::ResponseNotSent, AConnection.PeerAddress()), error.message()));
}

void TTcpServer::ReportRefused(const std::string& ALine) const {
  if (!FOptions.Refused) return;
  try {
    FOptions.Refused(ALine);
  } catch (...) {
    // Reporting a refusal must never stop the listener.
  }
}

void TTcpServer::Report(const std::string& ALine) const {
  if (!FOptions.Log) return;
  try {
    FOptions.Log(ALine);
  } catch (...) {
    // A line that cannot be logged must not stop the listener or a worker.
  }
}
