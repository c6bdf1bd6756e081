// A TCP connection to a serial device server: non-blocking, every wait bounded by a deadline.
// Every OS call of it is in NetSocketPosix.cpp or NetSocketWin32.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace crondel {

class NetSocket {
public:
  using Clock = std::chrono::steady_clock;

  NetSocket() = default;
  ~NetSocket() { close(); }
  NetSocket(NetSocket&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  NetSocket& operator=(NetSocket&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
  }
  NetSocket(const NetSocket&) = delete;
  NetSocket& operator=(const NetSocket&) = delete;

  // Connects to host:port before deadline, trying each address the name resolves to in turn.
  // A socket that is not valid() when the name is unknown, or nothing accepts in time.
  static NetSocket Connect(const std::string& host, uint16_t port, Clock::time_point deadline);
  bool valid() const { return handle_ != kNone; }

  // Sends all count bytes unless the connection breaks or deadline passes; the bytes sent.
  int SendAll(const uint8_t* data, int count, Clock::time_point deadline);
  // Waits until something can be taken (bytes, or the end of the connection) or deadline passes;
  // true in the first case.
  bool WaitReadable(Clock::time_point deadline);
  // Takes what has arrived, up to room bytes, without waiting: the count (> 0), 0 when the
  // server has closed or the connection broke, -1 when nothing has arrived yet.
  int ReceiveSome(uint8_t* buffer, int room);

private:
  // A descriptor on POSIX, a SOCKET on Windows (whose invalid value is all ones too).
  using Handle = std::intptr_t;
  static constexpr Handle kNone = -1;
  explicit NetSocket(Handle handle) : handle_(handle) {}
  // Closes the connection (the system's part, in the file of each system).
  void close() noexcept;

  Handle handle_ = kNone;
};

}  // namespace crondel
