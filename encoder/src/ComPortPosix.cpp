// The serial port on POSIX systems: every OS call of the serial link is in this file.
#include "ComPort.h"
#include "UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace crondel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

static_assert(sizeof(termios) <= 64, "saved settings buffer holds a termios");

constexpr auto kInterByteGap = milliseconds(20);
constexpr auto kReadTotal = milliseconds(50);
// Writes are a handful of bytes; on a line without flow control they never wait long. The bound
// only keeps a wedged driver from hanging the call.
constexpr auto kWriteBound = milliseconds(3000);

timespec toTimespec(Clock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(d, Clock::duration::zero()));
  return {static_cast<time_t>(ns.count() / 1'000'000'000), static_cast<long>(ns.count() % 1'000'000'000)};
}

// Waits until fd is ready for events or the deadline passes. Returns the revents, 0 on timeout.
short waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    pollfd p{fd, events, 0};
    const timespec ts = toTimespec(left);
    const int r = ::ppoll(&p, 1, &ts, nullptr);
    if (r > 0) return p.revents;
    if (r == 0) return 0;
    if (errno != EINTR) return POLLERR;
  }
}

// Lets time pass up to the deadline without touching any descriptor: how a read behaves on a
// line that cannot deliver anything.
void idleUntil(Clock::time_point deadline) {
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return;
    const timespec ts = toTimespec(left);
    if (::ppoll(nullptr, 0, &ts, nullptr) == 0) return;
  }
}

}  // namespace

ComPort::~ComPort() { Close(); }

bool ComPort::OpenComPort() {
  Close();
  const std::string device = DeviceForPortName(portName_.data());
  if (device.empty()) return false;
  // Non-blocking so that the open itself never waits for a modem line; reads and writes are
  // bounded with poll() below.
  // Closed on every way out but success, where handle_ takes it over.
  velmor::UniqueFd port(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  const int fd = port.get();
  if (fd < 0 || !::isatty(fd)) return false;
  // Exclusive use: the advisory lock first (root ignores TIOCEXCL, so this is what keeps two
  // openers apart when running as root), then TIOCEXCL against openers that do not lock.
  // Only a port we hold gets TIOCEXCL, so a refused open never clears another holder's mode.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  // The mode belongs to the terminal, not to this descriptor: when another program has already
  // set it (root opens such a port all the same), it stays theirs and is left set at close.
  // Where the mode cannot be read it is not touched at all; the advisory lock still holds.
  setExclusive_ = false;
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive == 0) setExclusive_ = ::ioctl(fd, TIOCEXCL) == 0;

  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    releaseExclusive(fd);
    return false;
  }
  std::memcpy(savedSettings_.data(), &tio, sizeof tio);
  haveSavedSettings_ = true;

  // Raw bytes both ways: no break, parity marking, CR/NL or flow-control processing on input,
  // no output processing, no echo, canonical mode or signal characters.
  tio.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // The line's fixed settings: eight data bits, no parity, one stop bit, no flow control.
  static_assert(dataBits == 8 && parity == 0 && stopBits == 1 && flowControl == 0 && baudRate == 9600,
                "the terminal settings here are those of a 9600 8N1 line without flow control");
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | CRTSCTS | PARENB | PARODD);
  tio.c_cflag |= static_cast<tcflag_t>(CREAD | CLOCAL | CS8);
  // Reads are timed with poll(), so the driver returns whatever it has at once.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, B9600);
  ::cfsetospeed(&tio, B9600);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    releaseExclusive(fd);
    haveSavedSettings_ = false;
    return false;
  }
  // DTR off, RTS on. A pseudo-terminal has no modem lines and refuses these; that is fine.
  int dtr = TIOCM_DTR;
  int rts = TIOCM_RTS;
  ::ioctl(fd, TIOCMBIC, &dtr);
  ::ioctl(fd, TIOCMBIS, &rts);
  // Whatever was waiting in either direction belongs to an earlier call.
  ::tcflush(fd, TCIOFLUSH);
  handle_ = port.release();
  return true;
}

void ComPort::releaseExclusive(int fd) {
  if (setExclusive_) ::ioctl(fd, TIOCNXCL);
  setExclusive_ = false;
}

int ComPort::WritePort(const uint8_t* data, int count) {
  if (handle_ < 0 || data == nullptr || count <= 0) return 0;
  const auto deadline = Clock::now() + kWriteBound;
  int written = 0;
  while (written < count) {
    const ssize_t n = ::write(handle_, data + written, static_cast<std::size_t>(count - written));
    if (n > 0) {
      written += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      const short ev = waitFor(handle_, POLLOUT, deadline);
      if ((ev & POLLOUT) != 0) continue;
    }
    break;
  }
  return written;
}

int ComPort::Read(uint8_t* buffer, int room) {
  const auto start = Clock::now();
  const auto totalDeadline = start + kReadTotal;
  if (handle_ < 0 || buffer == nullptr || room <= 0) {
    // Nothing can be taken in: behave like a read that found nothing, time included, so
    // that the caller's loop does not spin.
    idleUntil(totalDeadline);
    return 0;
  }
  int got = 0;
  auto lastByte = start;
  while (got < room) {
    const auto deadline = got == 0 ? totalDeadline : std::min(totalDeadline, lastByte + kInterByteGap);
    const short ev = waitFor(handle_, POLLIN, deadline);
    if (ev == 0) break;
    if ((ev & POLLIN) == 0) {
      // Hang-up or error with nothing to read: the line is dead for this read.
      idleUntil(deadline);
      break;
    }
    const ssize_t n = ::read(handle_, buffer + got, static_cast<std::size_t>(room - got));
    if (n > 0) {
      got += static_cast<int>(n);
      lastByte = Clock::now();
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    } else {
      idleUntil(deadline);
      break;
    }
  }
  return got;
}

void ComPort::Close() {
  if (handle_ < 0) return;
  if (haveSavedSettings_) {
    termios tio{};
    std::memcpy(&tio, savedSettings_.data(), sizeof tio);
    ::tcsetattr(handle_, TCSANOW, &tio);
    haveSavedSettings_ = false;
  }
  // Leave the device open to the next caller; closing drops the advisory lock.
  releaseExclusive(handle_);
  ::close(handle_);
  handle_ = -1;
}

}  // namespace crondel
