#include "Q518Simulator.h"

#include "Q518Codec.h"
#include "UniqueFd.h"

#include <algorithm>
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

constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kStatusNoCard = 0x01;
constexpr uint8_t kStatusRefused = 0x02;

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

Bytes message(const Bytes& body, bool badCheck) {
  Bytes m;
  m.reserve(body.size() + 2);
  m.push_back(crondel::kStartMarker);
  m.insert(m.end(), body.begin(), body.end());
  uint8_t check = crondel::CheckByte(m.data(), m.size());
  // A wrong check byte that happens to be 0x80 would also start a new message; keep the fault
  // to the one thing it is about.
  if (badCheck) check = static_cast<uint8_t>(check + (check == 0x7F ? 2 : 1));
  m.push_back(check);
  return m;
}

// The noise in front of a reply when it opens with a false start: changes its last byte until no
// run from the marker, up to any byte of what follows, checks as a message. A one-byte noise has
// nothing to change.
void breakFalseStart(Bytes& noise, const Bytes& reply) {
  if (noise.size() < 2) return;
  Bytes line = noise;
  line.insert(line.end(), reply.begin(), reply.end());
  const crondel::Q518Codec codec;
  const auto completes = [&] {
    for (std::size_t n = 2; n <= line.size(); ++n)
      if (codec.Check(line.data(), n)) return true;
    return false;
  };
  for (uint8_t filler = 0x11; completes() && filler < crondel::kStartMarker; ++filler) line[noise.size() - 1] = filler;
  noise.back() = line[noise.size() - 1];
}

// The bits of the unit byte that hold the time length, as the card is read.
uint8_t lengthBits(uint8_t unit) {
  if ((unit & 0xC0u) == 0x40u || (unit & 0xC0u) == 0x80u) return 0x3F;
  if ((unit & 0xF0u) == 0xC0u) return 0x0F;
  return 0x03;
}

// What a block write stores when the encoder erases only part of the card: a write of zeros over
// the guest data clears the lock number, the number in the hour and the time length and nothing
// else. Any other write is stored as sent.
std::array<uint8_t, 4> partiallyErased(uint8_t blockNo, const std::array<uint8_t, 4>& sent,
                                       const std::array<uint8_t, 4>& held) {
  if (blockNo == 1) {
    if (sent[2] != 0 || sent[3] != 0) return sent;
    return {held[0], held[1], static_cast<uint8_t>(held[2] & 0x0Fu), 0};
  }
  if (std::any_of(sent.begin(), sent.end(), [](uint8_t b) { return b != 0; })) return sent;
  return {static_cast<uint8_t>(held[0] & ~lengthBits(held[0])), static_cast<uint8_t>(held[1] & 0xC0u), held[2],
          held[3]};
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
  Bytes replyBody(const Bytes& body, const Faults& faults);
  void log(const std::string& line) const {
    if (options.log) options.log(line);
  }

  Options options;
  UniqueFd master;
  // The terminal's own end, held open so the line never hangs up between the library's calls.
  UniqueFd keeper;
  UniqueFd stop;
  std::string device;

  mutable std::mutex mutex;
  // Held while bytes go out, so that what is sent unasked never lands inside a reply.
  mutable std::mutex lineMutex;
  Card card;
  Faults faults;
  std::size_t faultBase = 0;  // requests received when the faults were set
  std::size_t received = 0;   // requests received in all
  bool lineTiming = false;
  std::vector<Bytes> log_;
  Stats stats;

  std::thread thread;
};

Simulator::Impl::Impl(Options o) : options(std::move(o)) {
  card = options.card;
  if (!options.cardFile.empty()) {
    struct stat st {};
    if (::stat(options.cardFile.c_str(), &st) == 0)
      card = LoadCardFile(options.cardFile);
    else
      SaveCardFile(options.cardFile, card);
  }
  faults = options.faults;
  lineTiming = options.lineTiming;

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

Bytes Simulator::Impl::replyBody(const Bytes& body, const Faults& f) {
  const std::lock_guard<std::mutex> hold(mutex);
  if (f.noCard) return body[0] == 0x15 ? Bytes{kStatusNoCard, 0, 0, 0, 0, 0, 0, 0, 0} : Bytes{kStatusNoCard};
  switch (body[0]) {
    case 0x15: {
      Bytes r{kStatusOk};
      r.insert(r.end(), card.block1.begin(), card.block1.end());
      r.insert(r.end(), card.block2.begin(), card.block2.end());
      return r;
    }
    case 0x17: {
      // 17, block number, four agent bytes, four data bytes.
      if (body.size() != 10 || (body[1] != 1 && body[1] != 2)) return {kStatusRefused};
      if (options.agentNum) {
        const uint32_t a = *options.agentNum;
        const Bytes wire{static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a),
                         static_cast<uint8_t>(a >> 8)};
        if (!std::equal(wire.begin(), wire.end(), body.begin() + 2)) return {kStatusRefused};
      }
      auto& block = body[1] == 1 ? card.block1 : card.block2;
      std::array<uint8_t, 4> sent{};
      std::copy(body.begin() + 6, body.end(), sent.begin());
      const std::array<uint8_t, 4> stored = f.partialErase ? partiallyErased(body[1], sent, block) : sent;
      const std::size_t maskAt = body[1] == 1 ? 0 : 4;
      for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(stored[i] ^ f.miswrite[maskAt + i]);
      if (!options.cardFile.empty()) {
        try {
          SaveCardFile(options.cardFile, card);
        } catch (const std::exception& e) {
          log(std::string("! ") + e.what());
        }
      }
      return {kStatusOk};
    }
    default:
      return {kStatusOk};
  }
}

void Simulator::Impl::answer(const Bytes& request) {
  Faults f;
  bool timed = false;
  {
    const std::lock_guard<std::mutex> hold(mutex);
    log_.push_back(request);
    ++stats.requests;
    const std::size_t ordinal = received++ - faultBase;
    f = ordinal >= faults.afterRequests ? faults : Faults{};
    timed = lineTiming;
  }
  log("-> " + hex(request));
  const auto arrived = Clock::now();
  // On a real line the request is still arriving: its last byte lands this much later.
  if (timed && !waitUntil(arrived + kByteTime * static_cast<long>(request.size()))) return;
  if (f.replyDelayMs > 0 && !waitUntil(Clock::now() + std::chrono::milliseconds(f.replyDelayMs))) return;
  if (f.silent) {
    log("   (silent)");
    return;
  }

  const Bytes body(request.begin() + 1, request.end() - 1);
  Bytes reply = message(replyBody(body, f), f.badCheck);
  if (f.truncateReply) reply.resize(reply.size() / 2);
  Bytes noise;
  for (std::size_t i = 0; i < f.noiseBytes; ++i)
    noise.push_back(static_cast<uint8_t>(0x11 + (i * 0x25) % 0x60));  // never 0x80
  if (f.noiseMarker && !noise.empty()) {
    noise.front() = crondel::kStartMarker;
    breakFalseStart(noise, reply);
  }

  Bytes first = noise;
  Bytes second;
  if (f.splitReply) {
    const std::size_t half = reply.size() / 2;
    first.insert(first.end(), reply.begin(), reply.begin() + static_cast<long>(half));
    second.assign(reply.begin() + static_cast<long>(half), reply.end());
  } else {
    first.insert(first.end(), reply.begin(), reply.end());
  }
  log("<- " + hex(first) + (second.empty() ? "" : " | " + hex(second)));
  {
    const std::lock_guard<std::mutex> hold(mutex);
    ++stats.replies;
    stats.replyBytes += first.size() + second.size();
  }
  if (!send(first, timed)) return;
  if (!second.empty() && waitUntil(Clock::now() + std::chrono::milliseconds(f.splitGapMs))) send(second, timed);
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
    {
      const std::lock_guard<std::mutex> hold(mutex);
      stats.requestBytes += static_cast<std::size_t>(n);
    }
    pending.insert(pending.end(), buf, buf + n);
    takeIn(pending);
  }
}

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Simulator::~Simulator() = default;

const std::string& Simulator::devicePath() const { return impl_->device; }

void Simulator::setFaults(const Faults& faults) {
  const std::lock_guard<std::mutex> hold(impl_->mutex);
  impl_->faults = faults;
  impl_->faultBase = impl_->received;
}

void Simulator::setLineTiming(bool on) {
  const std::lock_guard<std::mutex> hold(impl_->mutex);
  impl_->lineTiming = on;
}

Card Simulator::card() const {
  const std::lock_guard<std::mutex> hold(impl_->mutex);
  return impl_->card;
}

void Simulator::setCard(const Card& card) {
  const std::lock_guard<std::mutex> hold(impl_->mutex);
  impl_->card = card;
  if (!impl_->options.cardFile.empty()) SaveCardFile(impl_->options.cardFile, card);
}

std::vector<std::vector<uint8_t>> Simulator::requests() const {
  const std::lock_guard<std::mutex> hold(impl_->mutex);
  return impl_->log_;
}

void Simulator::sendUnasked(const std::vector<uint8_t>& bytes) {
  bool timed = false;
  {
    const std::lock_guard<std::mutex> hold(impl_->mutex);
    impl_->stats.replyBytes += bytes.size();
    timed = impl_->lineTiming;
  }
  impl_->log("<- (unasked) " + hex(bytes));
  // Written to the terminal's far end, the bytes are in its input queue once write() returns.
  impl_->send(bytes, timed);
}

void Simulator::clearRequests() {
  const std::lock_guard<std::mutex> hold(impl_->mutex);
  impl_->log_.clear();
  impl_->stats = Stats{};
}

Stats Simulator::stats() const {
  const std::lock_guard<std::mutex> hold(impl_->mutex);
  return impl_->stats;
}

}  // namespace q518sim
