// The serial port a card call talks through: opened by name for one call, exclusive, 9600 8N1,
// reads bounded by 20 ms of silence or 50 ms in all. Every OS call lives in ComPortPosix.cpp or
// ComPortWin32.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace crondel {

// A port name may carry at most this many bytes; longer names are refused, never cut short,
// because a shortened name could name a different device.
inline constexpr std::size_t kMaxPortName = 254;

// The device path for a port name: a bare "COMn" (n >= 1, any letter case) is the n-th serial
// port, /dev/ttyS(n-1) on Linux and \\.\COMn on Windows; anything else is taken as it stands.
std::string DeviceForPortName(const std::string& name);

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
  // or refuses the line settings. Both queues are empty afterwards.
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
  // The line settings found at open, put back at close.
  std::array<unsigned char, 64> savedSettings_{};
  bool haveSavedSettings_ = false;
#if defined(_WIN32)
  // The port's file handle (a HANDLE), null while closed. An open of a Windows serial port is
  // exclusive by itself.
  void* handle_ = nullptr;
#else
  // Clears the terminal's exclusive mode if this open set it, and only then.
  void releaseExclusive(int fd);

  int handle_ = -1;
  // True when this open put the terminal in exclusive mode (it was not exclusive before).
  bool setExclusive_ = false;
#endif
};

}  // namespace crondel
