// The simulator's side of the line: the pseudo-terminal, the thread that frames requests off it and
// sends the answers, the bytes' timing, and the card file. What the encoder answers is Device's.
#include "Q518Simulator.h"

#include "Q518Codec.h"
#include "Q518Device.h"
#include "UniqueFd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace q518sim {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// One byte on the line: start bit, eight data bits, stop bit at 9600 baud.
constexpr auto kByteTime = std::chrono::nanoseconds(10 * 1'000'000'000LL / 9600);
// A run this long without forming a request is not one; the simulator drops its marker.
constexpr std::size_t kMaxRequest = 64;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

using velmor::UniqueFd;

std::string hex(const Bytes& bytes) {
  std::string out;
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", b);
    out += buf;
  }
  return out;
}

// The card on the reader at start: the card file's when there is one, else the options' (which
// then starts the file).
Card startingCard(const Options& options) {
  if (options.cardFile.empty()) return options.card;
  struct stat st {};
  if (::stat(options.cardFile.c_str(), &st) == 0) return LoadCardFile(options.cardFile);
  SaveCardFile(options.cardFile, options.card);
  return options.card;
}

}  // namespace

struct Simulator::Impl {
  explicit Impl(Options o);
  ~Impl();

  void run();
  // Waits until the deadline; false when asked to stop meanwhile.
  bool waitUntil(Clock::time_point deadline) const;
  bool send(const Bytes& bytes, bool lineTiming) const;
  void takeIn(Bytes& pending);
  void answer(const Bytes& request);
  void log(const std::string& line) const {
    if (options.log) options.log(line);
  }

  Options options;
  Device model;
  UniqueFd master;
  // The terminal's own end, held open so the line never hangs up between the library's calls.
  UniqueFd keeper;
  UniqueFd stop;
  std::string device;

  // Held from a change of the card until it is saved, so that the file ends with the latest card.
  std::mutex cardMutex;
  // Held while bytes go out, so that what is sent unasked never lands inside a reply.
  mutable std::mutex lineMutex;
  std::atomic<bool> lineTiming;

  std::thread thread;
};

Simulator::Impl::Impl(Options o)
    : options(std::move(o)),
      model(startingCard(options), options.agentNum, options.faults),
      lineTiming(options.lineTiming) {
  master = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master.get() < 0) fail("posix_openpt");
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) fail("unlockpt");
  char name[256];
  if (::ptsname_r(master.get(), name, sizeof name) != 0) fail("ptsname_r");
  device = name;
  keeper = UniqueFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (keeper.get() < 0) fail("open " + device);
  termios tio{};
  if (options.rawTerminal && ::tcgetattr(keeper.get(), &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(keeper.get(), TCSANOW, &tio);
  }
  if (::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK) != 0) fail("fcntl");
  stop = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop.get() < 0) fail("eventfd");

  if (!options.linkPath.empty()) {
    struct stat st {};
    if (::lstat(options.linkPath.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) throw std::runtime_error(options.linkPath + " exists and is not a symlink");
      ::unlink(options.linkPath.c_str());
    }
    if (::symlink(device.c_str(), options.linkPath.c_str()) != 0) fail("symlink " + options.linkPath);
  }
  thread = std::thread([this] { run(); });
}

Simulator::Impl::~Impl() {
  const uint64_t one = 1;
  if (::write(stop.get(), &one, sizeof one) < 0) {
    // The eventfd cannot be full after one write; nothing else can go wrong here.
  }
  if (thread.joinable()) thread.join();
  if (!options.linkPath.empty()) {
    char target[256] = {};
    const ssize_t n = ::readlink(options.linkPath.c_str(), target, sizeof target - 1);
    if (n > 0 && device == std::string(target, static_cast<std::size_t>(n))) ::unlink(options.linkPath.c_str());
  }
}

bool Simulator::Impl::waitUntil(Clock::time_point deadline) const {
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return true;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pollfd p{stop.get(), POLLIN, 0};
    const int r = ::ppoll(&p, 1, &ts, nullptr);
    if (r > 0) return false;
    if (r < 0 && errno != EINTR) return false;
  }
}

bool Simulator::Impl::send(const Bytes& bytes, bool timed) const {
  const std::lock_guard<std::mutex> hold(lineMutex);
  const auto start = Clock::now();
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t chunk = bytes.size() - at;
    if (timed) {
      // Each byte reaches the far end once its ten bits have gone over the line.
      if (!waitUntil(start + kByteTime * static_cast<long>(at + 1))) return false;
      chunk = 1;
    }
    const ssize_t n = ::write(master.get(), bytes.data() + at, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;  // nobody is taking the bytes: as on a line with nothing attached
    at += static_cast<std::size_t>(n);
  }
  return true;
}

void Simulator::Impl::answer(const Bytes& request) {
  const bool timed = lineTiming;
  ReplyPlan plan;
  std::string saveError;
  {
    const std::lock_guard<std::mutex> hold(cardMutex);
    plan = model.answer(request);
    if (plan.cardChanged && !options.cardFile.empty()) {
      try {
        SaveCardFile(options.cardFile, model.card());
      } catch (const std::exception& e) {
        saveError = e.what();
      }
    }
  }
  log("-> " + hex(request));
  if (!saveError.empty()) log("! " + saveError);
  const auto arrived = Clock::now();
  // On a real line the request is still arriving: its last byte lands this much later.
  if (timed && !waitUntil(arrived + kByteTime * static_cast<long>(request.size()))) return;
  if (plan.delayMs > 0 && !waitUntil(Clock::now() + std::chrono::milliseconds(plan.delayMs))) return;
  if (plan.silent) {
    log("   (silent)");
    return;
  }

  const std::vector<Bytes> pieces = plan.pieces();
  std::string line = "<- ";
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    line += (i == 0 ? "" : " | ") + hex(pieces[i]);
    bytes += pieces[i].size();
  }
  log(line);
  model.replySent(bytes);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && !waitUntil(Clock::now() + std::chrono::milliseconds(plan.splitGapMs))) return;
    if (!send(pieces[i], timed)) return;
  }
}

void Simulator::Impl::takeIn(Bytes& pending) {
  for (;;) {
    const auto marker = std::find(pending.begin(), pending.end(), crondel::kStartMarker);
    pending.erase(pending.begin(), marker);
    if (pending.size() < 3) return;
    // The library writes each request whole, so a run that checks is exactly one request.
    if (crondel::Q518Codec().Check(pending.data(), pending.size())) {
      Bytes request;
      request.swap(pending);
      answer(request);
      return;
    }
    if (pending.size() <= kMaxRequest) return;
    pending.erase(pending.begin());
  }
}

void Simulator::Impl::run() {
  Bytes pending;
  uint8_t buf[256];
  for (;;) {
    pollfd fds[2] = {{stop.get(), POLLIN, 0}, {master.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if ((fds[1].revents & POLLIN) == 0) {
      // Without a reader on the other end the master reports a hang-up; wait it out.
      if (!waitUntil(Clock::now() + std::chrono::milliseconds(10))) return;
      continue;
    }
    const ssize_t n = ::read(master.get(), buf, sizeof buf);
    if (n <= 0) continue;
    model.bytesReceived(static_cast<std::size_t>(n));
    pending.insert(pending.end(), buf, buf + n);
    takeIn(pending);
  }
}

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Simulator::~Simulator() = default;

const std::string& Simulator::devicePath() const { return impl_->device; }

void Simulator::setFaults(const Faults& faults) { impl_->model.setFaults(faults); }

void Simulator::setLineTiming(bool on) { impl_->lineTiming = on; }

Card Simulator::card() const { return impl_->model.card(); }

void Simulator::setCard(const Card& card) {
  const std::lock_guard<std::mutex> hold(impl_->cardMutex);
  impl_->model.setCard(card);
  if (!impl_->options.cardFile.empty()) SaveCardFile(impl_->options.cardFile, card);
}

std::vector<std::vector<uint8_t>> Simulator::requests() const { return impl_->model.requests(); }

void Simulator::sendUnasked(const std::vector<uint8_t>& bytes) {
  impl_->model.unaskedSent(bytes.size());
  impl_->log("<- (unasked) " + hex(bytes));
  // Written to the terminal's far end, the bytes are in its input queue once write() returns.
  impl_->send(bytes, impl_->lineTiming);
}

void Simulator::clearRequests() { impl_->model.clearRequests(); }

Stats Simulator::stats() const { return impl_->model.stats(); }

}  // namespace q518sim
