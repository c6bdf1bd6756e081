// A raw TCP port (tcp://host:port): the server passes bytes to and from its serial line as they
// are, and the line's settings are the server's own.
#include "ComPortTcp.h"

#include <algorithm>
#include <thread>

namespace crondel {

std::unique_ptr<PortLink> OpenTcpLink(const NetAddress& address) {
  NetSocket socket = NetSocket::Connect(address.host, address.port, TcpLink::Clock::now() + TcpLink::kConnectBound);
  if (!socket.valid()) return nullptr;
  return std::make_unique<TcpLink>(std::move(socket));
}

int TcpLink::Write(const uint8_t* data, int count) { return socket_.SendAll(data, count, Clock::now() + kWriteBound); }

int TcpLink::Read(uint8_t* buffer, int room) {
  ReadWindow window;
  int got = 0;
  while (got < room) {
    const auto deadline = window.Deadline(got > 0);
    if (ended_) {
      // Nothing more can come: the read finds what it has, in the time a read takes.
      std::this_thread::sleep_until(deadline);
      break;
    }
    if (!socket_.WaitReadable(deadline)) break;
    const int n = socket_.ReceiveSome(buffer + got, room - got);
    if (n < 0) continue;
    if (n == 0) {
      ended_ = true;
      continue;
    }
    const std::size_t taken = TakeIn(buffer + got, static_cast<std::size_t>(n));
    if (taken > 0) {
      got += static_cast<int>(taken);
      window.BytesArrived();
    }
  }
  return got;
}

}  // namespace crondel
