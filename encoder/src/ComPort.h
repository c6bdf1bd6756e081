// The port a card call talks through: opened by name for one call, exclusive, 9600 8N1, reads
// bounded by 20 ms of silence or 50 ms in all. A name is a serial device, or the URL of a serial
// device server (tcp://host:port, rfc2217://host:port); each kind of link lives in files of its own
// (ComPortPosix.cpp, ComPortWin32.cpp, ComPortTcp.cpp, ComPortRfc2217.cpp), and this class only
// picks the kind from the name.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace crondel {

// A port name may carry at most this many bytes; longer names are refused, never cut short,
// because a shortened name could name a different device.
inline constexpr std::size_t kMaxPortName = 254;

// The device path for a port name: a bare "COMn" (n >= 1, any letter case) is the n-th serial
// port, /dev/ttyS(n-1) on Linux and \\.\COMn on Windows; anything else is taken as it stands.
std::string DeviceForPortName(const std::string& name);

// Where a network port name points: the server's host and TCP port, and whether the server
// speaks telnet with the COM port option (rfc2217://) or passes raw bytes (tcp://).
struct NetAddress {
  enum class Kind { RawTcp, Rfc2217 };
  Kind kind = Kind::RawTcp;
  std::string host;  // a name or an address; an IPv6 address is written in brackets in the URL
  uint16_t port = 0;
  friend bool operator==(const NetAddress&, const NetAddress&) = default;
};

// What a port name names. A name that starts with a scheme ("tcp://", "rfc2217://", any letter
// case) is a network port; a malformed one (no host, no port, a port outside 1-65535, anything
// after the port) is unusable and reported as such. Every other name is a serial device.
struct PortTarget {
  enum class Kind { Serial, Network, Unusable };
  Kind kind = Kind::Serial;
  std::string device;                 // Serial: the device path (DeviceForPortName)
  std::optional<NetAddress> address;  // Network: the server
};
PortTarget TargetForPortName(const std::string& name);

// The key under which calls on one port take turns: the device path of a serial port, so that
// "COM1" and "com1" share it, and the name itself for a network port (its URL).
std::string LockKeyForPortName(const std::string& name);

// How long one read may take: it ends 50 ms after it began, or 20 ms after the last byte it got,
// whichever comes first. Every kind of link reads by it.
class ReadWindow {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kInterByteGap = std::chrono::milliseconds(20);
  static constexpr auto kTotal = std::chrono::milliseconds(50);

  // When the read ends unless more bytes come, once it has some (gotAny) or while it has none.
  Clock::time_point Deadline(bool gotAny) const { return gotAny ? std::min(end_, lastByte_ + kInterByteGap) : end_; }
  void BytesArrived() { lastByte_ = Clock::now(); }

private:
  Clock::time_point lastByte_ = Clock::now();
  Clock::time_point end_ = lastByte_ + kTotal;
};

// One open connection to an encoder: a serial line or a device server's socket. Each kind keeps
// the serial port's contract: Write returns the bytes written; Read returns once room bytes are
// in, 20 ms after the last byte, or 50 ms after it began, possibly with none, waiting in the
// kernel meanwhile. Closing is destroying.
class PortLink {
public:
  PortLink() = default;
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;
  virtual ~PortLink() = default;
  virtual int Write(const uint8_t* data, int count) = 0;
  virtual int Read(uint8_t* buffer, int room) = 0;
};

// The three kinds of link, each null when it cannot be had. The serial one is the operating
// system's (ComPortPosix.cpp or ComPortWin32.cpp); the network ones share a socket per system.
std::unique_ptr<PortLink> OpenSerialLink(const std::string& device);
std::unique_ptr<PortLink> OpenTcpLink(const NetAddress& address);
std::unique_ptr<PortLink> OpenRfc2217Link(const NetAddress& address);

class ComPort {
public:
  ComPort() = default;
  ~ComPort();
  ComPort(const ComPort&) = delete;
  ComPort& operator=(const ComPort&) = delete;

  // Line settings, fixed: no card call changes them, so the line always runs at 9600 baud,
  // 8 data bits, no parity, one stop bit, no flow control.
  static constexpr int32_t baudRate = 9600;
  static constexpr int32_t dataBits = 8;
  static constexpr int32_t stopBits = 1;
  static constexpr int32_t flowControl = 0;  // none
  static constexpr int32_t parity = 0;       // none

  // Takes the caller's port name; false (and no name taken) when it is longer than kMaxPortName.
  bool SetPortName(const char* name);
  // Opens and configures the port; false when it cannot be opened, is held by another open,
  // refuses the line settings, or (for a network port) the server cannot be reached within 2 s.
  // Both queues are empty afterwards.
  bool OpenComPort();
  // Writes count bytes; the number written (0 on failure). A failed write is not repeated.
  int WritePort(const uint8_t* data, int count);
  // One read of up to room bytes. Returns once room bytes are in, 20 ms after the last byte,
  // or 50 ms after it began, whichever comes first; possibly with no bytes. Blocks in the
  // kernel meanwhile, never spins.
  int Read(uint8_t* buffer, int room);
  void Close();

private:
  std::array<char, 256> portName_{'C', 'O', 'M', '1'};
  std::unique_ptr<PortLink> link_;
};

}  // namespace crondel
