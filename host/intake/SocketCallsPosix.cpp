#include "SocketCalls.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

std::error_code LastError() { return {errno, asio::error::get_system_category()}; }

}  // namespace

TSocketHandle AcceptConnection(TSocketHandle AListener, asio::ip::address_v4& APeer, std::error_code& AError) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  int socket;
  do {
    socket = ::accept4(AListener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (socket < 0 && errno == EINTR);
  if (socket < 0) {
    AError = LastError();
    return NoSocket;
  }
  AError.clear();
  APeer = peer.sin_family == AF_INET ? asio::ip::address_v4(ntohl(peer.sin_addr.s_addr)) : asio::ip::address_v4();
  return socket;
}

std::size_t ReceiveSome(TSocketHandle ASocket, char* AData, std::size_t ASize, std::error_code& AError) {
  for (;;) {
    const ssize_t n = ::recv(ASocket, AData, ASize, 0);
    if (n > 0) {
      AError.clear();
      return static_cast<std::size_t>(n);
    }
    if (n == 0) {
      AError = asio::error::eof;
      return 0;
    }
    if (errno != EINTR) {
      AError = LastError();
      return 0;
    }
  }
}

std::size_t SendSome(TSocketHandle ASocket, const char* AData, std::size_t ASize, std::error_code& AError) {
  for (;;) {
    const ssize_t n = ::send(ASocket, AData, ASize, MSG_NOSIGNAL);
    if (n >= 0) {
      AError.clear();
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      AError = LastError();
      return 0;
    }
  }
}

void WaitUntilWritable(TSocketHandle ASocket) {
  pollfd wait{ASocket, POLLOUT, 0};
  while (::poll(&wait, 1, -1) < 0 && errno == EINTR) {
  }
}

void ShutdownSocket(TSocketHandle ASocket) { ::shutdown(ASocket, SHUT_RDWR); }

void CloseSocket(TSocketHandle ASocket) { ::close(ASocket); }
