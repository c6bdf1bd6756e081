// The serial port on Windows: every OS call of the serial link is in this file.
#include "ComPort.h"

#include <cstring>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace crondel {

namespace {

static_assert(sizeof(DCB) <= 64, "saved settings buffer holds a DCB");

constexpr DWORD kInterByteGapMs = 20;
constexpr DWORD kReadTotalMs = 50;
// Writes are a handful of bytes; on a line without flow control they never wait long. The bound
// only keeps a wedged driver from hanging the call.
constexpr DWORD kWriteBoundMs = 3000;

HANDLE asHandle(void* h) { return static_cast<HANDLE>(h); }

}  // namespace

ComPort::~ComPort() { Close(); }

bool ComPort::OpenComPort() {
  Close();
  const std::string device = DeviceForPortName(portName_.data());
  if (device.empty()) return false;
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
  std::memcpy(savedSettings_.data(), &dcb, sizeof dcb);

  // The line's fixed settings: eight data bits, no parity, one stop bit, no flow control, and
  // raw bytes: no NUL stripping, no XON/XOFF, no abort on a line error.
  static_assert(dataBits == 8 && parity == 0 && stopBits == 1 && flowControl == 0 && baudRate == 9600,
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
    std::memcpy(&dcb, savedSettings_.data(), sizeof dcb);
    ::SetCommState(h, &dcb);
    haveSavedSettings_ = false;
    return false;
  }
  // Whatever was waiting in either direction belongs to an earlier call.
  ::PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  guard.h = nullptr;
  handle_ = h;
  return true;
}

int ComPort::WritePort(const uint8_t* data, int count) {
  if (handle_ == nullptr || data == nullptr || count <= 0) return 0;
  int written = 0;
  while (written < count) {
    DWORD n = 0;
    if (!::WriteFile(asHandle(handle_), data + written, static_cast<DWORD>(count - written), &n, nullptr) || n == 0)
      break;
    written += static_cast<int>(n);
  }
  return written;
}

int ComPort::Read(uint8_t* buffer, int room) {
  if (handle_ == nullptr || buffer == nullptr || room <= 0) {
    // Nothing can be taken in: behave like a read that found nothing, time included, so
    // that the caller's loop does not spin.
    ::Sleep(kReadTotalMs);
    return 0;
  }
  DWORD got = 0;
  if (!::ReadFile(asHandle(handle_), buffer, static_cast<DWORD>(room), &got, nullptr)) {
    // A dead line: the read found nothing, and takes its time like one.
    ::Sleep(kReadTotalMs);
    return 0;
  }
  return static_cast<int>(got);
}

void ComPort::Close() {
  if (handle_ == nullptr) return;
  if (haveSavedSettings_) {
    DCB dcb{};
    std::memcpy(&dcb, savedSettings_.data(), sizeof dcb);
    ::SetCommState(asHandle(handle_), &dcb);
    haveSavedSettings_ = false;
  }
  ::CloseHandle(asHandle(handle_));
  handle_ = nullptr;
}

}  // namespace crondel
