// A TCP relay for tests: listens on a port of 127.0.0.1 and forwards every connection to a target
// port there, so that a test can cut a program off from a server and mend the line again while
// both go on running, or give the line a latency of its own. One thread of its own moves the
// bytes; it is joined when the relay goes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmor_test {

class TTcpRelay {
public:
  // Listens on a free port of 127.0.0.1 and forwards to 127.0.0.1:ATargetPort, holding back
  // every piece ALatency before it goes on, each way.
  explicit TTcpRelay(std::uint16_t ATargetPort, std::chrono::milliseconds ALatency = std::chrono::milliseconds(0))
      : FTarget(ATargetPort), FLatency(ALatency) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
    FWakeRead = wake[0];
    FWakeWrite = wake[1];
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof addr;
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(FListen, 64) != 0 || ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      CloseAll();
      throw std::runtime_error("the relay cannot listen on 127.0.0.1");
    }
    FPort = ntohs(addr.sin_port);
    FThread = std::jthread([this](std::stop_token AStop) { Run(AStop); });
  }
  ~TTcpRelay() {
    FThread.request_stop();
    Wake();
    FThread.join();
    CloseAll();
  }
  TTcpRelay(const TTcpRelay&) = delete;
  TTcpRelay& operator=(const TTcpRelay&) = delete;

  std::uint16_t Port() const { return FPort; }

  // Closes every open connection (with a reset, both ways) and, until Mend(), closes each new one
  // as soon as it is accepted. Returns once the connections are closed.
  void Cut() { Command(true); }
  // Forwards new connections again; returns once the relay does.
  void Mend() { Command(false); }

private:
  using TClock = std::chrono::steady_clock;
  // Bytes on their way one way, each piece with the time it may go on.
  struct TQueue {
    struct TPiece {
      TClock::time_point Due;
      std::string Bytes;
    };
    std::deque<TPiece> Pieces;
    std::size_t Size = 0;
    bool Empty() const { return Pieces.empty(); }
    bool Full() const { return Size >= BufferLimit; }
    bool Due(TClock::time_point ANow) const { return !Pieces.empty() && Pieces.front().Due <= ANow; }
  };
  // One connection: the client's socket and the target's, and the bytes on their way each way.
  struct TPair {
    int Client = -1, Server = -1;
    TQueue ToServer, ToClient;
    bool ClientEof = false, ServerEof = false;    // the side has sent everything it will send
    bool ServerShut = false, ClientShut = false;  // its end of file has been passed on
    bool Done() const { return ClientShut && ServerShut && ToServer.Empty() && ToClient.Empty(); }
  };
  static constexpr std::size_t BufferLimit = 1 << 16;

  static sockaddr_in Loopback(std::uint16_t APort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(APort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
  }
  // Closes a socket so that the peer sees a reset at once rather than an orderly end.
  static void Reset(int AFd) {
    if (AFd < 0) return;
    const linger hard{1, 0};
    ::setsockopt(AFd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(AFd);
  }
  static void Close(TPair& APair, bool AHard) {
    if (AHard) {
      Reset(APair.Client);
      Reset(APair.Server);
    } else {
      ::close(APair.Client);
      ::close(APair.Server);
    }
    APair.Client = APair.Server = -1;
  }

  void Wake() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(FWakeWrite, &byte, 1);  // a full pipe wakes the thread as well
  }
  void Command(bool ACut) {
    std::unique_lock lock(FLock);
    FCut = ACut;
    const std::uint64_t wanted = ++FAsked;
    Wake();
    FDoneChanged.wait(lock, [&] { return FDone >= wanted; });
  }
  void CloseAll() {
    for (int fd : {FListen, FWakeRead, FWakeWrite})
      if (fd >= 0) ::close(fd);
    FListen = FWakeRead = FWakeWrite = -1;
  }

  // The target's end of a new connection; -1 when the target does not answer.
  int ConnectTarget() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in addr = Loopback(FTarget);
    // A connection on the loopback is made or refused at once, so it may block this thread.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  void Accept(bool ACut) {
    for (;;) {
      const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) return;
      const int server = ACut ? -1 : ConnectTarget();
      if (server < 0) {
        Reset(client);
        continue;
      }
      FPairs.push_back(TPair{client, server, {}, {}, false, false, false, false});
    }
  }

  // Reads what AFrom has into AQueue; false when the connection failed.
  bool Pull(int AFrom, TQueue& AQueue, bool& AEof) const {
    char chunk[16384];
    while (!AQueue.Full()) {
      const ssize_t n = ::recv(AFrom, chunk, sizeof chunk, 0);
      if (n > 0) {
        AQueue.Pieces.push_back({TClock::now() + FLatency, std::string(chunk, static_cast<std::size_t>(n))});
        AQueue.Size += static_cast<std::size_t>(n);
      } else if (n == 0) {
        AEof = true;
        return true;
      } else {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      }
    }
    return true;
  }
  // Writes the pieces of AQueue that are due to ATo, and passes on an end of file once it is
  // empty.
  static bool Push(int ATo, TQueue& AQueue, bool AEof, bool& AShut) {
    while (AQueue.Due(TClock::now())) {
      std::string& bytes = AQueue.Pieces.front().Bytes;
      const ssize_t n = ::send(ATo, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      bytes.erase(0, static_cast<std::size_t>(n));
      AQueue.Size -= static_cast<std::size_t>(n);
      if (bytes.empty()) AQueue.Pieces.pop_front();
    }
    if (AEof && AQueue.Empty() && !AShut) {
      ::shutdown(ATo, SHUT_WR);
      AShut = true;
    }
    return true;
  }

  void Run(const std::stop_token& AStop) {
    while (!AStop.stop_requested()) {
      std::vector<pollfd> polls{{FWakeRead, POLLIN, 0}, {FListen, POLLIN, 0}};
      const TClock::time_point now = TClock::now();
      std::optional<TClock::time_point> nextDue;  // of the pieces held back
      for (const TPair& pair : FPairs) {
        const short toClient = static_cast<short>((pair.ToClient.Due(now) ? POLLOUT : 0) |
                                                  (pair.ClientEof || pair.ToServer.Full() ? 0 : POLLIN));
        const short toServer = static_cast<short>((pair.ToServer.Due(now) ? POLLOUT : 0) |
                                                  (pair.ServerEof || pair.ToClient.Full() ? 0 : POLLIN));
        polls.push_back({pair.Client, toClient, 0});
        polls.push_back({pair.Server, toServer, 0});
        for (const TQueue* queue : {&pair.ToClient, &pair.ToServer})
          if (!queue->Empty() && !queue->Due(now))
            nextDue = std::min(nextDue.value_or(TClock::time_point::max()), queue->Pieces.front().Due);
      }
      int timeoutMs = -1;
      if (nextDue) timeoutMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*nextDue - now).count());
      if (::poll(polls.data(), polls.size(), timeoutMs) < 0 && errno != EINTR) break;

      bool cut = false;
      std::uint64_t asked = 0;
      {
        std::lock_guard lock(FLock);
        cut = FCut;
        asked = FAsked;
      }
      if (polls[0].revents) {
        char drain[64];
        while (::read(FWakeRead, drain, sizeof drain) > 0) {
        }
      }
      std::size_t index = 2;
      for (auto it = FPairs.begin(); it != FPairs.end(); index += 2) {
        TPair& pair = *it;
        const bool clientReady = polls[index].revents != 0, serverReady = polls[index + 1].revents != 0;
        bool ok = !cut;
        if (ok && clientReady) ok = Pull(pair.Client, pair.ToServer, pair.ClientEof);
        if (ok && serverReady) ok = Pull(pair.Server, pair.ToClient, pair.ServerEof);
        if (ok) ok = Push(pair.Server, pair.ToServer, pair.ClientEof, pair.ServerShut);
        if (ok) ok = Push(pair.Client, pair.ToClient, pair.ServerEof, pair.ClientShut);
        if (ok && !pair.Done()) {
          ++it;
          continue;
        }
        Close(pair, !ok);
        it = FPairs.erase(it);
      }
      if (polls[1].revents) Accept(cut);

      std::lock_guard lock(FLock);
      if (asked > FDone) {
        FDone = asked;
        FDoneChanged.notify_all();
      }
    }
    for (TPair& pair : FPairs) Close(pair, true);
    FPairs.clear();
  }

  const std::uint16_t FTarget;
  const std::chrono::milliseconds FLatency;
  std::uint16_t FPort = 0;
  int FListen = -1, FWakeRead = -1, FWakeWrite = -1;
  std::list<TPair> FPairs;  // the relay thread's alone

  std::mutex FLock;
  std::condition_variable FDoneChanged;
  bool FCut = false;
  std::uint64_t FAsked = 0, FDone = 0;

  std::jthread FThread;  // last: started when everything above is ready
};

}  // namespace velmor_test
