#include "TcpServer.h"

#include <fcntl.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <cerrno>
#include <list>
#include <system_error>

#include "Consts.h"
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
#if !defined(_WIN32)
    if (!FFd.valid()) FFd.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
#endif
  }
  void Release() { FFd.reset(); }

private:
  velmor::UniqueFd FFd;
};

// Accept errors that last until something else lets go of a resource: retrying at once would
// only spin.
bool OutOfResources(const asio::error_code& AError) {
  const int value = AError.value();
#if defined(_WIN32)
  return AError.category() == asio::system_category() &&
         (value == WSAEMFILE || value == WSAENOBUFS || value == ERROR_NOT_ENOUGH_MEMORY || value == ERROR_OUTOFMEMORY);
#else
  return AError.category() == asio::system_category() &&
         (value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM);
#endif
}

constexpr auto AcceptRetry = std::chrono::milliseconds(100);
constexpr auto RefusalWindow = std::chrono::seconds(1);

}  // namespace

// Everything on the listener's own thread: accepting, and reading connections until their request
// is complete. Only that thread touches these members once it runs.
struct TTcpServer::TImpl {
  struct TPending {
    TPending(std::shared_ptr<TConnection> AConnection, asio::io_context& AIo, std::string APeer)
        : Connection(std::move(AConnection)), Timer(AIo), Peer(std::move(APeer)) {}
    std::shared_ptr<TConnection> Connection;
    asio::steady_timer Timer;
    std::string Peer;
    bool Ended = false;
    std::list<std::shared_ptr<TPending>>::iterator Slot;
  };

  explicit TImpl(TTcpServer& AServer) : Server(AServer) {}

  TTcpServer& Server;
  asio::io_context Io;
  asio::ip::tcp::acceptor Acceptor{Io};
  asio::steady_timer AcceptTimer{Io};
  asio::steady_timer RefusalTimer{Io};
  std::thread IoThread;
  std::list<std::shared_ptr<TPending>> Pending;
  std::size_t Refused = 0;  // over the limit since the last report
  bool RefusalReportDue = false;
  bool AcceptFailing = false;
  TReserveDescriptor Reserve;
  std::uint16_t Port = 0;
  bool Active = false;

  void Accept() {
    Acceptor.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !Acceptor.is_open()) return;
      if (ec && OutOfResources(ec)) return PauseAccepting(ec);
      if (!ec) {
        AcceptFailing = false;
        OnAccepted(std::move(socket));
      }
      Accept();
    });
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
      if (!ec && Acceptor.is_open()) Accept();
    });
  }

  void OnAccepted(asio::ip::tcp::socket ASocket) {
    auto connection = std::make_shared<TConnection>(std::move(ASocket));
    std::string peer = connection->PeerAddress();
    if (!Server.FOptions.Allowed.Allows(peer)) {
      connection->Close();
      if (Server.FOptions.Refused) {
        try {
          Server.FOptions.Refused(peer);
        } catch (...) {
          // Reporting a refusal must never stop the listener.
        }
      }
      return;
    }
    if (!Server.Admit()) {
      connection->Close();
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

    auto pending = std::make_shared<TPending>(std::move(connection), Io, std::move(peer));
    pending->Slot = Pending.insert(Pending.end(), pending);
    asio::error_code ignored;
    pending->Connection->Socket().non_blocking(true, ignored);
    if (const auto limit = Server.FOptions.RequestTimeout; limit.count() > 0) {
      pending->Timer.expires_after(limit);
      pending->Timer.async_wait([this, pending, limit](const asio::error_code& ec) {
        if (ec || pending->Ended) return;
        End(*pending, FormatText(FormatText(Consts::RequestTimedOut, pending->Peer), std::to_string(limit.count())));
      });
    }
    Read(pending);
  }

  void ReportRefusals() {
    RefusalReportDue = false;
    if (Refused == 0) return;
    Server.Report(FormatText(FormatText(Consts::ConnectionsRefused, std::to_string(Server.FOptions.MaxConnections)),
                             std::to_string(Refused)));
    Refused = 0;
  }

  // Waits for bytes without holding a thread, reads what has come, and goes on until the NUL.
  void Read(const std::shared_ptr<TPending>& APending) {
    APending->Connection->Socket().async_wait(
        asio::socket_base::wait_read, [this, pending = APending](const asio::error_code& ec) {
          if (pending->Ended) return;
          if (ec) return End(*pending, ReadFailure(*pending, ec.message()));
          char chunk[4096];
          asio::error_code readError;
          const std::size_t n = pending->Connection->Socket().read_some(asio::buffer(chunk), readError);
          if (readError == asio::error::would_block || readError == asio::error::try_again) return Read(pending);
          if (readError == asio::error::eof)
            return End(*pending, ReadFailure(*pending, Consts::ConnectionClosedGracefully));
          if (readError) return End(*pending, ReadFailure(*pending, readError.message()));
          std::string request;
          switch (pending->Connection->Append(chunk, n, request)) {
            case TConnection::TFraming::More:
              return Read(pending);
            case TConnection::TFraming::TooLong:
              return End(*pending,
                         FormatText(FormatText(Consts::RequestNotRead, pending->Peer), Consts::MaxLineLengthExceeded));
            case TConnection::TFraming::Complete:
              return HandOver(*pending, std::move(request));
          }
        });
  }

  // A client that goes before sending anything has made no request: nothing to say.
  static std::string ReadFailure(const TPending& APending, const std::string& AWhy) {
    if (!APending.Connection->Started()) return "";
    return FormatText(FormatText(Consts::RequestNotRead, APending.Peer), AWhy);
  }

  void Forget(TPending& APending) {
    APending.Ended = true;
    APending.Timer.cancel();
    Pending.erase(APending.Slot);  // the handler that called this still holds APending
  }

  // Closes a connection that never reached a worker, and says why unless AWhy is empty.
  void End(TPending& APending, const std::string& AWhy) {
    if (APending.Ended) return;
    const auto connection = APending.Connection;
    Forget(APending);
    if (!AWhy.empty()) Server.Report(AWhy);  // logged before the client can see the close
    connection->Close();
    Server.Released();
  }

  void HandOver(TPending& APending, std::string ARequest) {
    const auto connection = APending.Connection;
    Forget(APending);
    asio::error_code ignored;
    connection->Socket().non_blocking(false, ignored);  // the worker writes with blocking calls
    Server.QueueRequest(connection, std::move(ARequest));
  }

  // On the listener's thread at stop: nothing is accepted or read from here on.
  void Shut() {
    asio::error_code ignored;
    Acceptor.close(ignored);
    AcceptTimer.cancel();
    RefusalTimer.cancel();
    ReportRefusals();
    const std::vector<std::shared_ptr<TPending>> all(Pending.begin(), Pending.end());
    for (const auto& pending : all) End(*pending, "");
  }
};

// A complete request on its way to a worker. It holds its connection's place among
// MaxConnections until it goes, served or dropped at a stop, and closes the connection then.
struct TTcpServer::TRequest {
  TRequest(TTcpServer& AServer, std::shared_ptr<TConnection> AConnection, std::string AText)
      : Server(AServer), Connection(std::move(AConnection)), Text(std::move(AText)) {}
  ~TRequest() {
    Connection->Close();
    Server.Released();
  }
  TRequest(const TRequest&) = delete;
  TRequest& operator=(const TRequest&) = delete;

  TTcpServer& Server;
  std::shared_ptr<TConnection> Connection;
  std::string Text;
};

TTcpServer::TTcpServer(TExecute AExecute, TOptions AOptions)
    : FExecute(std::move(AExecute)),
      FOptions(std::move(AOptions)),
      FImpl(std::make_unique<TImpl>(*this)),
      FPool(FOptions.Workers) {}

TTcpServer::~TTcpServer() { Stop(); }

void TTcpServer::Start(std::uint16_t APort) {
  if (FImpl->Active) return;
  auto& acceptor = FImpl->Acceptor;
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::any(), APort);
  try {
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    FImpl->Port = acceptor.local_endpoint().port();
    {
      std::lock_guard lock(FLock);
      if (FListenerStop.stop_requested()) FListenerStop = std::stop_source();
    }
    FPool.Start();
    FImpl->Io.restart();
    FImpl->Reserve.Take();
    FImpl->Accept();
    FImpl->IoThread = std::thread([this] { FImpl->Io.run(); });
  } catch (...) {
    asio::error_code ignored;
    acceptor.close(ignored);
    // No request can have reached the pool.
    FPool.Stop(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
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
  // Requests no worker has taken up yet are dropped with their connections.
  return FPool.Stop(AWait, AStep);
}

bool TTcpServer::Active() const { return FImpl->Active; }

std::uint16_t TTcpServer::Port() const { return FImpl->Port; }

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

void TTcpServer::QueueRequest(std::shared_ptr<TConnection> AConnection, std::string ARequest) {
  auto request = std::make_shared<TRequest>(*this, std::move(AConnection), std::move(ARequest));
  FPool.Post([this, request](std::stop_token AStop) { Serve(*request, std::move(AStop)); });
}

void TTcpServer::Serve(TRequest& ARequest, std::stop_token AStop) {
  TConnection& connection = *ARequest.Connection;
  const std::string peer = connection.PeerAddress();  // before anything can shut the socket
  // A stop shuts the connection, so that a response being written ends at once.
  const std::stop_callback abortOnStop(AStop, [&connection] { connection.Abort(); });
  try {
    FExecute(connection, ARequest.Text);
  } catch (const std::exception& e) {
    Report(FormatText(Consts::RequestFailed, e.what()));
  } catch (...) {
    Report(FormatText(Consts::RequestFailed, Consts::UnknownError));
  }
  if (const auto error = connection.WriteError())
    Report(FormatText(FormatText(Consts::ResponseNotSent, peer), error.message()));
  connection.Close();
}

void TTcpServer::Report(const std::string& ALine) const {
  if (!FOptions.Log) return;
  try {
    FOptions.Log(ALine);
  } catch (...) {
    // A line that cannot be logged must not stop the listener or a worker.
  }
}
