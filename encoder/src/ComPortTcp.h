// A port on a serial device server's TCP socket. Raw (tcp://), every byte on the socket is a byte
// of the line; the telnet kind (ComPortRfc2217.cpp) builds on it and only changes how bytes go
// onto the socket and come off it.
#pragma once

#include "ComPort.h"
#include "NetSocket.h"

#include <chrono>
#include <cstddef>

namespace crondel {

class TcpLink : public PortLink {
public:
  using Clock = NetSocket::Clock;
  // A server that has not accepted within this time counts as unreachable, like a missing device.
  static constexpr auto kConnectBound = std::chrono::milliseconds(2000);
  // Writes are a handful of bytes; the bound only keeps a wedged server from hanging the call.
  static constexpr auto kWriteBound = std::chrono::milliseconds(3000);

  explicit TcpLink(NetSocket socket) : socket_(std::move(socket)) {}

  int Write(const uint8_t* data, int count) override;
  // As a serial read: returns once room line bytes are in, 20 ms after the last one, or 50 ms
  // after it began. Once the server has closed the connection every read finds nothing and takes
  // its whole time, as on a line whose device went silent.
  int Read(uint8_t* buffer, int room) override;

protected:
  // Turns count bytes just received from the server into line bytes, in place; returns how many
  // there are. The raw link takes them all.
  virtual std::size_t TakeIn([[maybe_unused]] uint8_t* bytes, std::size_t count) { return count; }
  NetSocket& socket() { return socket_; }

private:
  NetSocket socket_;
  bool ended_ = false;  // the server closed the connection
};

}  // namespace crondel
