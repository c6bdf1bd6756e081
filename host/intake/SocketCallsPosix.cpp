/*
 * POSIX versions of the intake's socket calls: each retries a call interrupted by a signal and
 * turns errno into an asio system error, accept4 makes the new socket non-blocking and
 * close-on-exec in one call, and the two waits use asio's readiness waits, so the timer meant for
 * polling goes unused here.
 */
#include "SocketCalls.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "AllowedClients.h"

namespace {

// Must be called right after the failing call, before anything else can overwrite errno.
std::error_code LastError() { return {errno, asio::error::get_system_category()}; }

// Copying out of sockaddr_storage avoids reading it through a cast to the other struct type; an
// unknown family gives a default address.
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
    // IPv4 clients of the dual-stack listener arrive as IPv4-mapped IPv6 addresses, and Unmapped
    // turns them back into IPv4.
    return Unmapped(asio::ip::address_v6(bytes, v6.sin6_scope_id));
  }
  return {};
}

}  // namespace

TSocketHandle AcceptConnection(TSocketHandle AListener, asio::ip::address& APeer, std::error_code& AError) {
  sockaddr_storage peer{};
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
  APeer = AddressOf(peer);
  return socket;
}

std::error_code AddressNotAvailable() { return {EADDRNOTAVAIL, asio::error::get_system_category()}; }

std::size_t ReceiveSome(TSocketHandle ASocket, char* AData, std::size_t ASize, std::error_code& AError) {
  for (;;) {
    const ssize_t n = ::recv(ASocket, AData, ASize, 0);
    if (n > 0) {
      AError.clear();
      return static_cast<std::size_t>(n);
    }
    // recv returning 0 means the client closed its side; no data with the client still there comes
    // back through errno as would_block.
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
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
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
  // A timeout of -1 waits with no limit; POLLERR and POLLHUP are reported even when not asked for,
  // so a failed or shut socket also ends the wait.
  pollfd wait{ASocket, POLLOUT, 0};
  while (::poll(&wait, 1, -1) < 0 && errno == EINTR) {
  }
}

void ShutdownSocket(TSocketHandle ASocket) { ::shutdown(ASocket, SHUT_RDWR); }

void CloseSocket(TSocketHandle ASocket) { ::close(ASocket); }

void WaitToAccept(asio::ip::tcp::acceptor& AAcceptor, std::function<void()> AWaiting, TAccepted) {
  AAcceptor.async_wait(asio::socket_base::wait_read,
                       [&AAcceptor, waiting = std::move(AWaiting)](const asio::error_code& ec) {
                         // Any other error still calls AWaiting, whose own accept then meets it.
                         if (ec == asio::error::operation_aborted || !AAcceptor.is_open()) return;
                         waiting();
                       });
}

std::error_code WatchSocket(asio::ip::tcp::socket& AWaiter, const asio::ip::tcp& AProtocol, TSocketHandle ASocket) {
  asio::error_code error;
  // asio watches the descriptor through AWaiter until TPending::Unwatch releases it without
  // closing.
  AWaiter.assign(AProtocol, ASocket, error);
  return error;
}

void WaitForBytes(asio::ip::tcp::socket& AWaiter, asio::steady_timer&,
                  std::function<void(const std::error_code&)> AArrived) {
  AWaiter.async_wait(asio::socket_base::wait_read, std::move(AArrived));
}

// Opened close-on-exec so that no child process inherits the reserve; open gives -1 on failure.
int OpenReserveDescriptor() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
