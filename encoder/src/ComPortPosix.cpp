// The serial port on POSIX systems: every OS call of the serial link is in this file.
#include "ComPort.h"
#include "PollPosix.h"
#include "UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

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

// Writes are a handful of bytes; on a line without flow control they never wait long. The bound
// only keeps a wedged driver from hanging the call.
constexpr auto kWriteBound = milliseconds(3000);

// Lets time pass up to the deadline without touching any descriptor: how a read behaves on a
// line that cannot deliver anything.
void idleUntil(Clock::time_point deadline) {
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return;
    const timespec ts = ToTimespec(left);
    if (::ppoll(nullptr, 0, &ts, nullptr) == 0) return;
  }
}

// A serial device held open for one call; its settings are put back when it closes.
class SerialLink final : public PortLink {
public:
  ~SerialLink() override;
  // Opens and configures the device; false when it cannot be had or refuses the settings.
  bool Open(const std::string& device);
  int Write(const uint8_t* data, int count) override;
  int Read(uint8_t* buffer, int room) override;

private:
  // Clears the terminal's exclusive mode if this open set it, and only then.
  void releaseExclusive(int fd);

  int handle_ = -1;
  // True when this open put the terminal in exclusive mode (it was not exclusive before).
  bool setExclusive_ = false;
  // The line settings found at open, put back at close.
  termios savedSettings_{};
  bool haveSavedSettings_ = false;
};

}  // namespace

std::unique_ptr<PortLink> OpenSerialLink(const std::string& device) {
  auto link = std::make_unique<SerialLink>();
  if (!link->Open(device)) return nullptr;
  return link;
}

bool SerialLink::Open(const std::string& device) {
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
  savedSettings_ = tio;
  haveSavedSettings_ = true;

  // Raw bytes both ways: no break, parity marking, CR/NL or flow-control processing on input,
  // no output processing, no echo, canonical mode or signal characters.
  tio.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // The line's fixed settings: eight data bits, no parity, one stop bit, no flow control.
  static_assert(ComPort::dataBits == 8 && ComPort::parity == 0 && ComPort::stopBits == 1 && ComPort::flowControl == 0 &&
                    ComPort::baudRate == 9600,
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

void SerialLink::releaseExclusive(int fd) {
  if (setExclusive_) ::ioctl(fd, TIOCNXCL);
  setExclusive_ = false;
}

int SerialLink::Write(const uint8_t* data, int count) {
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
      const short ev = WaitFor(handle_, POLLOUT, deadline);
      if ((ev & POLLOUT) != 0) continue;
    }
    break;
  }
  return written;
}

int SerialLink::Read(uint8_t* buffer, int room) {
  ReadWindow window;
  int got = 0;
  while (got < room) {
    const auto deadline = window.Deadline(got > 0);
    const short ev = WaitFor(handle_, POLLIN, deadline);
    if (ev == 0) break;
    if ((ev & POLLIN) == 0) {
      // Hang-up or error with nothing to read: the line is dead for this read.
      idleUntil(deadline);
      break;
    }
    const ssize_t n = ::read(handle_, buffer + got, static_cast<std::size_t>(room - got));
    if (n > 0) {
      got += static_cast<int>(n);
      window.BytesArrived();
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    } else {
      idleUntil(deadline);
      break;
    }
  }
  return got;
}

SerialLink::~SerialLink() {
  if (handle_ < 0) return;
  if (haveSavedSettings_) ::tcsetattr(handle_, TCSANOW, &savedSettings_);
  // Leave the device open to the next caller; closing drops the advisory lock.
  releaseExclusive(handle_);
  ::close(handle_);
}

}  // namespace crondel
