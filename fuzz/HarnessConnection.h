// A connection for the handler harnesses: a socket pair, the handler writing on one end as it
// would to a client, the harness reading what arrived on the other.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "Connection.h"

class THarnessConnection {
public:
  THarnessConnection() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    FPeer = fds[1];
    asio::ip::tcp::socket socket(FContext);
    socket.assign(asio::ip::tcp::v4(), fds[0]);
    FConnection = std::make_unique<TConnection>(std::move(socket));
  }
  ~THarnessConnection() {
    FConnection.reset();
    ::close(FPeer);
  }
  THarnessConnection(const THarnessConnection&) = delete;
  THarnessConnection& operator=(const THarnessConnection&) = delete;

  TConnection& Connection() { return *FConnection; }

  // Everything the handler wrote so far.
  std::string Written() {
    std::string out;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(FPeer, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

private:
  asio::io_context FContext;
  std::unique_ptr<TConnection> FConnection;
  int FPeer = -1;
};
