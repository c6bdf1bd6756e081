// Simulator as a client of q518sim-hub: the simulator runs in the hub's process and this object
// drives it over TCP, for test programs that cannot open a pseudo-terminal themselves. The hub's
// address is taken from Q518SIM_HUB (ADDR:PORT); devicePath() is the port name of the slot the
// hub gave. Not carried over: Options::log (the hub cannot call back into this process),
// Options::cardFile and Options::linkPath (the hub's slot decides the link).
#include "Q518SimWire.h"
#include "Q518Simulator.h"

#include <asio.hpp>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace q518sim {

namespace {

using asio::ip::tcp;

tcp::endpoint hubEndpoint() {
  const char* env = std::getenv("Q518SIM_HUB");
  if (env == nullptr || *env == '\0')
    throw std::runtime_error("Q518SIM_HUB is not set: give the ADDR:PORT of a running q518sim-hub");
  const std::string text = env;
  const std::size_t colon = text.rfind(':');
  uint16_t port = 0;
  std::error_code ec;
  asio::ip::address address;
  if (colon != std::string::npos) address = asio::ip::make_address(text.substr(0, colon), ec);
  if (colon == std::string::npos || ec || !wire::ParseNumber(std::string_view(text).substr(colon + 1), port) ||
      port == 0)
    throw std::runtime_error("Q518SIM_HUB=" + text + ": expected ADDR:PORT");
  return {address, port};
}

}  // namespace

struct Simulator::Impl {
  // Sends one line, returns the payload of its OK answer; throws on ERR or a broken connection.
  std::string call(const std::string& line) {
    const std::lock_guard<std::mutex> hold(mutex);
    std::error_code ec;
    asio::write(socket, asio::buffer(line + '\n'), ec);
    std::size_t length = 0;
    if (!ec) length = asio::read_until(socket, asio::dynamic_buffer(input), '\n', ec);
    if (ec) throw std::runtime_error("q518sim-hub connection lost during " + line + ": " + ec.message());
    std::string answer = input.substr(0, length - 1);
    input.erase(0, length);
    if (answer == "OK") return {};
    if (answer.rfind("OK ", 0) == 0) return answer.substr(3);
    throw std::runtime_error("q518sim-hub refused " + std::string(wire::FirstWord(line).first) + ": " +
                             (answer.rfind("ERR ", 0) == 0 ? answer.substr(4) : answer));
  }

  asio::io_context io;
  tcp::socket socket{io};
  std::mutex mutex;
  std::string input;
  std::string device;
};

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>()) {
  const tcp::endpoint hub = hubEndpoint();
  std::error_code ec;
  impl_->socket.connect(hub, ec);
  if (ec)
    throw std::runtime_error("cannot reach q518sim-hub at " + hub.address().to_string() + ":" +
                             std::to_string(hub.port()) + ": " + ec.message());
  impl_->socket.set_option(tcp::no_delay(true), ec);
  impl_->device = impl_->call("START " + wire::EncodeOptions(options));
}

Simulator::~Simulator() {
  // Waits for the hub to have stopped the simulator and freed the slot, so that the next one
  // started finds it free; closing alone would leave that to the hub's own pace.
  try {
    impl_->call("STOP");
  } catch (const std::exception&) {
    // The hub is gone; so is the simulator.
  }
}

const std::string& Simulator::devicePath() const { return impl_->device; }

void Simulator::setFaults(const Faults& faults) { impl_->call("FAULTS " + wire::EncodeFaults(faults)); }

void Simulator::setLineTiming(bool on) { impl_->call(on ? "TIMING 1" : "TIMING 0"); }

Card Simulator::card() const {
  const std::string text = impl_->call("CARD");
  const auto card = wire::DecodeCard(text);
  if (!card) throw std::runtime_error("q518sim-hub sent a bad card: " + text);
  return *card;
}

void Simulator::setCard(const Card& card) { impl_->call("SETCARD " + wire::EncodeCard(card)); }

std::vector<std::vector<uint8_t>> Simulator::requests() const {
  std::vector<std::vector<uint8_t>> out;
  const std::string text = impl_->call("REQUESTS");
  for (std::string_view word : wire::Words(text)) {
    auto bytes = wire::Unhex(word);
    if (!bytes) throw std::runtime_error("q518sim-hub sent a bad request: " + std::string(word));
    out.push_back(std::move(*bytes));
  }
  return out;
}

void Simulator::sendUnasked(const std::vector<uint8_t>& bytes) {
  impl_->call("SEND " + wire::Hex(bytes.data(), bytes.size()));
}

void Simulator::clearRequests() { impl_->call("CLEAR"); }

Stats Simulator::stats() const {
  Stats s;
  const std::string text = impl_->call("STATS");
  const std::string bad = wire::ParseFields(text, [&](auto k, auto v) { return wire::ParseStatsField(k, v, s); });
  if (!bad.empty()) throw std::runtime_error("q518sim-hub sent bad counts: " + text);
  return s;
}

}  // namespace q518sim
