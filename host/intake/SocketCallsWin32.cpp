#include "SocketCalls.h"

#include <winsock2.h>

#include <algorithm>
#include <climits>

namespace {

std::error_code LastError() { return {::WSAGetLastError(), asio::error::get_system_category()}; }

// Windows counts a call's bytes in an int.
int Clamped(std::size_t ASize) { return static_cast<int>(std::min<std::size_t>(ASize, INT_MAX)); }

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

}  // namespace

TSocketHandle AcceptConnection(TSocketHandle AListener, asio::ip::address_v4& APeer, std::error_code& AError) {
  sockaddr_in peer{};
  int length = sizeof peer;
  const SOCKET socket = ::accept(AListener, reinterpret_cast<sockaddr*>(&peer), &length);
  if (socket == INVALID_SOCKET) {
    AError = LastError();
    return NoSocket;
  }
  if (!Prepared(socket, AError)) return NoSocket;
  APeer = peer.sin_family == AF_INET ? asio::ip::address_v4(ntohl(peer.sin_addr.s_addr)) : asio::ip::address_v4();
  return socket;
}

TSocketHandle TakeAccepted(asio::ip::tcp::socket& ASocket, asio::ip::address_v4& APeer, std::error_code& AError) {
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
  APeer = peer.address().is_v4() ? peer.address().to_v4() : asio::ip::address_v4();
  return socket;
}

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
