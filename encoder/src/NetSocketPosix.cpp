// Sockets on POSIX systems: every OS call of the network ports is in this file.
#include "NetSocket.h"
#include "PollPosix.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace crondel {

namespace {

using Clock = NetSocket::Clock;

// A server that holds back small pieces until the last one is acknowledged (as ser2net does with a
// reply that comes off the line in several pieces) would otherwise wait for the kernel's delayed
// acknowledgement, up to 40 ms per reply. The kernel leaves this mode by itself now and then, so it
// is set again after every receive.
void acknowledgeAtOnce(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

struct AddrInfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

// One attempt on one address; the connected descriptor or -1.
int connectOne(const addrinfo& a, Clock::time_point deadline) {
  const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
  if (fd < 0) return -1;
  const auto fail = [fd] {
    ::close(fd);
    return -1;
  };
  if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return fail();
    if ((WaitFor(fd, POLLOUT, deadline) & (POLLOUT | POLLERR | POLLHUP)) == 0) return fail();
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return fail();
  }
  // Requests and replies are a few bytes each, and each waits for the other: none may sit in
  // the kernel waiting for more to send with it.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  acknowledgeAtOnce(fd);
  return fd;
}

}  // namespace

void NetSocket::close() noexcept {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

NetSocket NetSocket::Connect(const std::string& host, uint16_t port, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return {};
  const std::unique_ptr<addrinfo, AddrInfoFree> addresses(found);
  for (const addrinfo* a = found; a != nullptr && Clock::now() < deadline; a = a->ai_next) {
    const int fd = connectOne(*a, deadline);
    if (fd >= 0) return NetSocket(fd);
  }
  return {};
}

int NetSocket::SendAll(const uint8_t* data, int count, Clock::time_point deadline) {
  if (!valid() || data == nullptr || count <= 0) return 0;
  const int fd = static_cast<int>(handle_);
  int sent = 0;
  while (sent < count) {
    // MSG_NOSIGNAL: a server that went away is a failed write, not a signal to the host.
    const ssize_t n = ::send(fd, data + sent, static_cast<std::size_t>(count - sent), MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && (WaitFor(fd, POLLOUT, deadline) & POLLOUT) != 0) continue;
    break;
  }
  return sent;
}

bool NetSocket::WaitReadable(Clock::time_point deadline) {
  if (!valid()) return false;
  return WaitFor(static_cast<int>(handle_), POLLIN, deadline) != 0;
}

int NetSocket::ReceiveSome(uint8_t* buffer, int room) {
  if (!valid() || buffer == nullptr || room <= 0) return 0;
  for (;;) {
    const ssize_t n = ::recv(static_cast<int>(handle_), buffer, static_cast<std::size_t>(room), 0);
    if (n > 0) {
      acknowledgeAtOnce(static_cast<int>(handle_));
      return static_cast<int>(n);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
    return 0;
  }
}

}  // namespace crondel
