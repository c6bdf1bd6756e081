/*
 * Runs an asio acceptor on one thread and gives each allowed connection a std::thread of its own.
 * OnAccepted checks each socket against the allow list. Allowed ones get a TWorker in FWorkers,
 * whose thread runs FExecute, closes the connection, marks itself Done under FWorkersLock and
 * signals FWorkerEnded. Finished workers are joined lazily on the next accept, or all at once by
 * Stop and the destructor. A std::list keeps each worker at a fixed address while others are added
 * or spliced away.
 */
#include "TcpServer.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

#include <system_error>

struct TTcpServer::TWorker {
  std::shared_ptr<TConnection> Connection;
  std::thread Thread;
  // Set by the worker's own thread under FWorkersLock; the thread is joined only after it is set.
  bool Done = false;
};

struct TTcpServer::TImpl {
  asio::io_context Io;
  asio::ip::tcp::acceptor Acceptor{Io};
  std::thread AcceptThread;
  std::uint16_t Port = 0;
  bool Active = false;

  void Accept(TTcpServer& server) {
    Acceptor.async_accept([this, &server](const asio::error_code& ec, asio::ip::tcp::socket socket) {
      // Once the acceptor is closed the chain stops re-arming, Io runs out of work and run()
      // returns. Any other accept error is passed over and the next accept is armed.
      if (ec == asio::error::operation_aborted || !Acceptor.is_open()) return;
      if (!ec) server.OnAccepted(std::make_shared<TConnection>(std::move(socket)));
      Accept(server);
    });
  }
};

TTcpServer::TTcpServer(TExecute AExecute, TAllowedClients AAllowed, TRefused ARefused)
    : FExecute(std::move(AExecute)), FAllowed(std::move(AAllowed)), FRefused(std::move(ARefused)),
      FImpl(std::make_unique<TImpl>()) {}

TTcpServer::~TTcpServer() {
  Stop();
  JoinAll();
}

void TTcpServer::Start(std::uint16_t APort) {
  if (FImpl->Active) return;
  auto& acceptor = FImpl->Acceptor;
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::any(), APort);
  try {
    acceptor.open(endpoint.protocol());
    // reuse_address lets a restart bind the port while earlier connections still linger in
    // TIME_WAIT.
    acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(Backlog);
  } catch (...) {
    asio::error_code ignored;
    acceptor.close(ignored);
    throw;
  }
  // Read back from the socket, so Start(0) reports the port the system chose.
  FImpl->Port = acceptor.local_endpoint().port();
  // run() returned at the previous Stop, leaving the context stopped; without restart a second
  // Start would not accept.
  FImpl->Io.restart();
  FImpl->Accept(*this);
  FImpl->AcceptThread = std::thread([this] { FImpl->Io.run(); });
  FImpl->Active = true;
}

bool TTcpServer::Stop(std::chrono::milliseconds AWait, std::chrono::milliseconds AStep) {
  if (FImpl->Active) {
    // Closing the acceptor on its own thread ends the accept chain, and with it Io.run().
    asio::post(FImpl->Io, [this] {
      asio::error_code ignored;
      FImpl->Acceptor.close(ignored);
    });
    // The join waits for the posted close and the end of run().
    FImpl->AcceptThread.join();
    FImpl->Active = false;
  }

  std::unique_lock lock(FWorkersLock);
  // Only live workers' connections are aborted; finished ones were closed by their own thread.
  for (auto& worker : FWorkers)
    if (!worker.Done) worker.Connection->Abort();

  auto allDone = [this] { return AllDoneLocked(); };
  // The wait advances in AStep slices, so the defaults give at most 20 slices of 250 ms. The
  // predicate ends a slice early when the last worker finishes.
  for (auto waited = std::chrono::milliseconds(0); !allDone() && waited < AWait; waited += AStep)
    FWorkerEnded.wait_for(lock, AStep, allDone);
  const bool ended = allDone();
  lock.unlock();
  // Threads are joined only when all are done. Otherwise they stay in FWorkers for the
  // destructor's JoinAll, which waits without limit.
  if (ended) JoinAll();
  return ended;
}

bool TTcpServer::Active() const { return FImpl->Active; }

std::uint16_t TTcpServer::Port() const { return FImpl->Port; }

std::size_t TTcpServer::WorkerCount() {
  std::lock_guard lock(FWorkersLock);
  std::size_t running = 0;
  for (const auto& worker : FWorkers) running += worker.Done ? 0 : 1;
  return running;
}

bool TTcpServer::WaitUntilIdle(std::chrono::milliseconds AWait) {
  std::unique_lock lock(FWorkersLock);
  return FWorkerEnded.wait_for(lock, AWait, [this] { return AllDoneLocked(); });
}

bool TTcpServer::AllDoneLocked() const {
  for (const auto& worker : FWorkers)
    if (!worker.Done) return false;
  return true;
}

void TTcpServer::OnAccepted(std::shared_ptr<TConnection> AConnection) {
  // Runs on the accept thread. Joining finished workers here keeps FWorkers from growing with
  // every connection served.
  ReapFinished();
  const std::string peer = AConnection->PeerAddress();
  if (!FAllowed.Allows(peer)) {
    AConnection->Close();
    if (FRefused) {
      try {
        FRefused(peer);
      } catch (...) {
        // Reporting a refusal must never stop the listener.
      }
    }
    return;
  }

  std::lock_guard lock(FWorkersLock);
  // The reference stays valid for the thread because std::list never moves its elements. The lock
  // is held while the thread starts, so the worker's final lock waits until the entry is complete.
  auto& worker = FWorkers.emplace_back();
  worker.Connection = std::move(AConnection);
  try {
    worker.Thread = std::thread([this, &worker] {
      try {
        FExecute(*worker.Connection);
      } catch (...) {
        // A failed connection ends its worker quietly; the listener carries on.
      }
      worker.Connection->Close();
      std::lock_guard doneLock(FWorkersLock);
      worker.Done = true;
      FWorkerEnded.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread to be had: the client is dropped, the listener goes on.
    worker.Connection->Close();
    FWorkers.pop_back();
  }
}

void TTcpServer::ReapFinished() {
  std::list<TWorker> finished;
  {
    std::lock_guard lock(FWorkersLock);
    for (auto it = FWorkers.begin(); it != FWorkers.end();) {
      auto next = std::next(it);
      // next is saved first, because the splice moves the node into finished, and the threads are
      // then joined outside the lock.
      if (it->Done) finished.splice(finished.end(), FWorkers, it);
      it = next;
    }
  }
  for (auto& worker : finished) worker.Thread.join();
}

void TTcpServer::JoinAll() {
  std::list<TWorker> all;
  {
    std::lock_guard lock(FWorkersLock);
    all.splice(all.end(), FWorkers);
  }
  // A worker whose thread never started is not joinable; the check skips it.
  for (auto& worker : all)
    if (worker.Thread.joinable()) worker.Thread.join();
}
