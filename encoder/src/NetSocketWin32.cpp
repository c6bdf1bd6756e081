// Sockets on Windows (Winsock 2): every OS call of the network ports is in this file. Each
// connection holds its own use of Winsock (WSAStartup when it is made, WSACleanup when it
// closes), so nothing is started when the library loads or left to clean up when it unloads.
#include "NetSocket.h"

#include <algorithm>
#include <memory>
#include <utility>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
// winsock2.h first: the others build on it.
#include <mstcpip.h>
#include <ws2tcpip.h>

namespace crondel {

namespace {

using Clock = NetSocket::Clock;

static_assert(static_cast<std::intptr_t>(INVALID_SOCKET) == -1, "an invalid SOCKET is all ones");

SOCKET asSocket(std::intptr_t h) { return static_cast<SOCKET>(h); }

timeval toTimeval(Clock::duration d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::max(d, Clock::duration::zero()));
  return {static_cast<long>(us.count() / 1'000'000), static_cast<long>(us.count() % 1'000'000)};
}

enum class Wait { Read, Write };

// Waits until s is ready (readable, or writable for a connect; a failed connect counts as ready)
// or the deadline passes. select() rather than WSAPoll, which misses a refused connect on
// some versions of Windows.
bool waitFor(SOCKET s, Wait what, Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return false;
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  timeval tv = toTimeval(left);
  const int r =
      what == Wait::Read ? ::select(0, &ready, nullptr, &failed, &tv) : ::select(0, nullptr, &ready, &failed, &tv);
  return r > 0;
}

struct AddrInfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

// One attempt on one address; the connected socket or INVALID_SOCKET.
SOCKET connectOne(const addrinfo& a, Clock::time_point deadline) {
  const SOCKET s = ::WSASocketW(a.ai_family, a.ai_socktype, a.ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  const auto fail = [s] {
    ::closesocket(s);
    return INVALID_SOCKET;
  };
  u_long nonBlocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return fail();
  if (::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return fail();
    if (!waitFor(s, Wait::Write, deadline)) return fail();
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error != 0)
      return fail();
  }
  // Requests and replies are a few bytes each, and each waits for the other: none may sit in
  // the stack waiting for more to send with it.
  const BOOL on = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  // A server that holds back small pieces until the last one is acknowledged (as ser2net does with
  // a reply that comes off the line in several pieces) would otherwise wait for the delayed
  // acknowledgement of each. Where the system does not know the setting, that wait remains.
  DWORD everySegment = 1;
  DWORD returned = 0;
  ::WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &everySegment, sizeof everySegment, nullptr, 0, &returned, nullptr, nullptr);
  return s;
}

}  // namespace

void NetSocket::close() noexcept {
  if (handle_ == kNone) return;
  ::closesocket(asSocket(handle_));
  handle_ = kNone;
  ::WSACleanup();
}

NetSocket NetSocket::Connect(const std::string& host, uint16_t port, Clock::time_point deadline) {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return {};
  // Winsock stays started for the connection made here, and only for it.
  SOCKET s = INVALID_SOCKET;
  {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) == 0) {
      const std::unique_ptr<addrinfo, AddrInfoFree> addresses(found);
      for (const addrinfo* a = found; a != nullptr && s == INVALID_SOCKET && Clock::now() < deadline; a = a->ai_next)
        s = connectOne(*a, deadline);
    }
  }
  if (s == INVALID_SOCKET) {
    ::WSACleanup();
    return {};
  }
  return NetSocket(static_cast<Handle>(s));
}

int NetSocket::SendAll(const uint8_t* data, int count, Clock::time_point deadline) {
  if (!valid() || data == nullptr || count <= 0) return 0;
  int sent = 0;
  while (sent < count) {
    const int n = ::send(asSocket(handle_), reinterpret_cast<const char*>(data + sent), count - sent, 0);
    if (n > 0) {
      sent += n;
      continue;
    }
    if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK && waitFor(asSocket(handle_), Wait::Write, deadline))
      continue;
    break;
  }
  return sent;
}

bool NetSocket::WaitReadable(Clock::time_point deadline) {
  return valid() && waitFor(asSocket(handle_), Wait::Read, deadline);
}

int NetSocket::ReceiveSome(uint8_t* buffer, int room) {
  if (!valid() || buffer == nullptr || room <= 0) return 0;
  const int n = ::recv(asSocket(handle_), reinterpret_cast<char*>(buffer), room, 0);
  if (n > 0) return n;
  if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) return -1;
  return 0;
}

}  // namespace crondel
