// The serial port on Windows: every OS call of the serial link is in this file.
#include "ComPort.h"

#include <memory>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace crondel {

namespace {

constexpr DWORD kInterByteGapMs = static_cast<DWORD>(ReadWindow::kInterByteGap.count());
constexpr DWORD kReadTotalMs = static_cast<DWORD>(ReadWindow::kTotal.count());
// Writes are a handful of bytes; on a line without flow control they never wait long. The bound
// only keeps a wedged driver from hanging the call.
constexpr DWORD kWriteBoundMs = 3000;

// A serial port held open for one call; its settings are put back when it closes.
class SerialLink final : public PortLink {
public:
  ~SerialLink() override;
  // Opens and configures the port; false when it cannot be had or refuses the settings.
  bool Open(const std::string& device);
  int Write(const uint8_t* data, int count) override;
  int Read(uint8_t* buffer, int room) override;

private:
  // The port's file handle, null while closed. An open of a Windows serial port is exclusive
  // by itself.
  HANDLE handle_ = nullptr;
  // The line settings found at open, put back at close.
  DCB savedSettings_{};
  bool haveSavedSettings_ = false;
};

}  // namespace

std::unique_ptr<PortLink> OpenSerialLink(const std::string& device) {
  auto link = std::make_unique<SerialLink>();
  if (!link->Open(device)) return nullptr;
  return link;
}

bool SerialLink::Open(const std::string& device) {
  // No sharing: a second open of the port fails until this one is closed.
  HANDLE h = ::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Closed on every way out but success, where handle_ takes it over.
  struct Guard {
    HANDLE h;
    ~Guard() {
      if (h != nullptr) ::CloseHandle(h);
    }
  } guard{h};

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(h, &dcb)) return false;
  savedSettings_ = dcb;

  // The line's fixed settings: eight data bits, no parity, one stop bit, no flow control, and
  // raw bytes: no NUL stripping, no XON/XOFF, no abort on a line error.
  static_assert(ComPort::dataBits == 8 && ComPort::parity == 0 && ComPort::stopBits == 1 && ComPort::flowControl == 0 &&
                    ComPort::baudRate == 9600,
                "the line settings here are those of a 9600 8N1 line without flow control");
  dcb.BaudRate = CBR_9600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  // DTR off, RTS on.
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!::SetCommState(h, &dcb)) return false;
  haveSavedSettings_ = true;

  // A read returns once its buffer is full, 20 ms after the last byte, or 50 ms after it began,
  // whichever comes first; the driver waits meanwhile, nothing here spins.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = kInterByteGapMs;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = kReadTotalMs;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = kWriteBoundMs;
  if (!::SetCommTimeouts(h, &timeouts)) {
    ::SetCommState(h, &savedSettings_);
    haveSavedSettings_ = false;
    return false;
  }
  // Whatever was waiting in either direction belongs to an earlier call.
  ::PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  guard.h = nullptr;
  handle_ = h;
  return true;
}

int SerialLink::Write(const uint8_t* data, int count) {
  int written = 0;
  while (written < count) {
    DWORD n = 0;
    if (!::WriteFile(handle_, data + written, static_cast<DWORD>(count - written), &n, nullptr) || n == 0) break;
    written += static_cast<int>(n);
  }
  return written;
}

int SerialLink::Read(uint8_t* buffer, int room) {
  DWORD got = 0;
  if (!::ReadFile(handle_, buffer, static_cast<DWORD>(room), &got, nullptr)) {
    // A dead line: the read found nothing, and takes its time like one.
    ::Sleep(kReadTotalMs);
    return 0;
  }
  return static_cast<int>(got);
}

SerialLink::~SerialLink() {
  if (handle_ == nullptr) return;
  if (haveSavedSettings_) ::SetCommState(handle_, &savedSettings_);
  ::CloseHandle(handle_);
}

}  // namespace crondel
