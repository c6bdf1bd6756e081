#include "SocketCalls.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "AllowedClients.h"

namespace {

std::error_code LastError() { return {::WSAGetLastError(), asio::error::get_system_category()}; }

// Windows counts a call's bytes in an int.
int Clamped(std::size_t ASize) { return static_cast<int>(std::min<std::size_t>(ASize, INT_MAX)); }

asio::ip::address AddressOf(const sockaddr_storage& APeer) {
  if (APeer.ss_family == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, &APeer, sizeof v4);
    return asio::ip::address_v4(ntohl(v4.sin_addr.s_addr));
  }
  if (APeer.ss_family == AF_INET6) {
    sockaddr_in6 v6;
    std::memcpy(&v6, &APeer, sizeof v6);
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), v6.sin6_addr.s6_addr, bytes.size());
    return Unmapped(asio::ip::address_v6(bytes, v6.sin6_scope_id));
  }
  return {};
}

// An accepted socket takes on the listener's blocking mode; the intake's never blocks. Nor is it
// inherited by a child process. False, the socket closed and AError set, when that fails.
bool Prepared(SOCKET ASocket, std::error_code& AError) {
  u_long nonBlocking = 1;
  if (::ioctlsocket(ASocket, FIONBIO, &nonBlocking) != 0) {
    AError = LastError();
    ::closesocket(ASocket);
    return false;
  }
  ::SetHandleInformation(reinterpret_cast<HANDLE>(ASocket), HANDLE_FLAG_INHERIT, 0);
  AError.clear();
  return true;
}

// The connection of ASocket, which asio's accept has taken, under a handle of its own that asio
// has not tied to its completion port; ASocket is closed. It does not block, nor is it inherited;
// APeer is the client's address as AcceptConnection gives it. NoSocket with AError set when that
// fails. The rest of a request that has not all arrived is looked for without asio's wait
// (WaitForBytes).
TSocketHandle TakeAccepted(asio::ip::tcp::socket& ASocket, asio::ip::address& APeer, std::error_code& AError) {
  asio::error_code ec;
  const asio::ip::tcp::endpoint peer = ASocket.remote_endpoint(ec);
  // A handle of its own for the same connection, which asio has not tied to its completion port:
  // asio's own cannot be untied from it everywhere (its release is refused by some systems).
  SOCKET socket = INVALID_SOCKET;
  if (!ec) {
    WSAPROTOCOL_INFOW info{};
    if (::WSADuplicateSocketW(ASocket.native_handle(), ::GetCurrentProcessId(), &info) == 0)
      socket = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) ec = LastError();
  }
  asio::error_code ignored;
  ASocket.close(ignored);  // the connection stays open under the new handle
  if (ec) {
    AError = ec;
    return NoSocket;
  }
  if (!Prepared(socket, AError)) return NoSocket;
  APeer = Unmapped(peer.address());
  return socket;
}

}  // namespace

TSocketHandle AcceptConnection(TSocketHandle AListener, asio::ip::address& APeer, std::error_code& AError) {
  sockaddr_storage peer{};
  int length = sizeof peer;
  const SOCKET socket = ::accept(AListener, reinterpret_cast<sockaddr*>(&peer), &length);
  if (socket == INVALID_SOCKET) {
    AError = LastError();
    return NoSocket;
  }
  if (!Prepared(socket, AError)) return NoSocket;
  APeer = AddressOf(peer);
  return socket;
}

std::error_code AddressNotAvailable() { return {WSAEADDRNOTAVAIL, asio::error::get_system_category()}; }

std::size_t ReceiveSome(TSocketHandle ASocket, char* AData, std::size_t ASize, std::error_code& AError) {
  const int n = ::recv(ASocket, AData, Clamped(ASize), 0);
  if (n > 0) {
    AError.clear();
    return static_cast<std::size_t>(n);
  }
  AError = n == 0 ? std::error_code(asio::error::eof) : LastError();
  return 0;
}

std::size_t SendSome(TSocketHandle ASocket, const char* AData, std::size_t ASize, std::error_code& AError) {
  const int n = ::send(ASocket, AData, Clamped(ASize), 0);
  if (n >= 0) {
    AError.clear();
    return static_cast<std::size_t>(n);
  }
  AError = LastError();
  return 0;
}

void WaitUntilWritable(TSocketHandle ASocket) {
  WSAPOLLFD wait{ASocket, POLLWRNORM, 0};
  ::WSAPoll(&wait, 1, -1);
}

void ShutdownSocket(TSocketHandle ASocket) { ::shutdown(ASocket, SD_BOTH); }

void CloseSocket(TSocketHandle ASocket) { ::closesocket(ASocket); }

void WaitToAccept(asio::ip::tcp::acceptor& AAcceptor, std::function<void()>, TAccepted AAccepted) {
  // One connection at a time through asio's accept, which the system completes.
  AAcceptor.async_accept(
      [&AAcceptor, accepted = std::move(AAccepted)](const asio::error_code& AError, asio::ip::tcp::socket ASocket) {
        if (AError == asio::error::operation_aborted || !AAcceptor.is_open()) return;
        std::error_code ec = AError;
        asio::ip::address peer;
        const TSocketHandle socket = ec ? NoSocket : TakeAccepted(ASocket, peer, ec);
        accepted(ec, socket, peer);
      });
}

std::error_code WatchSocket(asio::ip::tcp::socket&, const asio::ip::tcp&, TSocketHandle) { return {}; }

void WaitForBytes(asio::ip::tcp::socket&, asio::steady_timer& APoll,
                  std::function<void(const std::error_code&)> AArrived) {
  // The socket cannot be tied to asio's completion port again (see TakeAccepted), so the rest of
  // the request is looked for every few milliseconds, within the request timeout.
  APoll.expires_after(std::chrono::milliseconds(5));
  APoll.async_wait(std::move(AArrived));
}

int OpenReserveDescriptor() { return -1; }
