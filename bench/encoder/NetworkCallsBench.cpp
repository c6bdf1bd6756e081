// The card calls through a serial device server against the same calls on the encoder's terminal,
// at real 9600-baud byte timing: ser2net in front of the simulator's pseudo-terminal, as a raw TCP
// port (with ser2net's default wait of two characters' time before it passes the line's bytes on,
// and without it) and as a telnet port with the COM port option (without the wait). Each port has
// a simulator of its own.
//
// The calls on every port take turns, one round after another, so that a slow moment of the
// machine falls on all of them alike. Prints, per call and port: calls/s, p50 and p99 in ms, and
// the ratio of p50 and of p99 to the same call on the terminal.
//   network_calls_bench [calls per port]
#include "GuestCardFixture.h"
#include "Q518Simulator.h"
#include "Ser2net.h"
#include "crondel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using velmor_test::Ser2net;
const uint8_t kAgent[4] = {0x02, 0x01, 0x00, 0x00};

struct Port {
  std::string label;
  std::string name;
  std::vector<double> readMs, createMs;
};

double percentile(std::vector<double> ms, double p) {
  std::sort(ms.begin(), ms.end());
  const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(ms.size()))) - 1;
  return ms[std::min(at, ms.size() - 1)];
}

template <typename Call>
double timed(const Port& port, Call&& call) {
  const auto start = std::chrono::steady_clock::now();
  if (!call())
    throw std::runtime_error("a card call on " + port.label + " failed, error " + std::to_string(GetLastErrno()));
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void print(const char* call, const Port& port, const std::vector<double>& ms, const std::vector<double>& base) {
  double total = 0;
  for (double m : ms) total += m;
  std::printf("%-18s %-26s %8.2f %8.1f %8.1f %7.3f %7.3f\n", call, port.label.c_str(),
              1000.0 * static_cast<double>(ms.size()) / total, percentile(ms, 0.5), percentile(ms, 0.99),
              percentile(ms, 0.5) / percentile(base, 0.5), percentile(ms, 0.99) / percentile(base, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  if (const std::string missing = Ser2net::Missing(); !missing.empty()) {
    std::fprintf(stderr, "network_calls_bench: %s\n", missing.c_str());
    return 1;
  }
  try {
    q518sim::Options options;
    options.lineTiming = true;
    // An encoder of its own for each port: a server lets go of its terminal a moment after its
    // connection closes, and another server's next call would find it still held.
    q518sim::Simulator direct(options), behindRaw(options), behindRawAtOnce(options), behindTelnet(options);
    const Ser2net raw(behindRaw.devicePath(), {.kind = Ser2net::Kind::Raw});
    const Ser2net rawAtOnce(behindRawAtOnce.devicePath(), {.kind = Ser2net::Kind::Raw, .charDelay = false});
    const Ser2net telnet(behindTelnet.devicePath(), {.kind = Ser2net::Kind::Rfc2217, .charDelay = false});
    std::vector<Port> ports = {{"terminal", direct.devicePath(), {}, {}},
                               {"tcp:// ser2net default", raw.Url(), {}, {}},
                               {"tcp:// chardelay off", rawAtOnce.Url(), {}, {}},
                               {"rfc2217:// chardelay off", telnet.Url(), {}, {}}};
    const GuestCardInfo record = guest(300u << 20, 2012, 5, 5, 10, 1, 2, 3);
    GuestCardInfo read{};
    // One call on each port first, outside the figures: the first connection costs more.
    for (Port& p : ports) timed(p, [&] { return ReadGuestCardInfo(p.name.c_str(), &read) == 0; });
    for (int i = 0; i < calls; ++i) {
      for (Port& p : ports) {
        p.readMs.push_back(timed(p, [&] { return ReadGuestCardInfo(p.name.c_str(), &read) == 0; }));
        p.createMs.push_back(timed(p, [&] { return CreateGuestCard(p.name.c_str(), kAgent, &record) == 0; }));
      }
    }
    std::printf("%d calls of each per port, simulator at 9600-baud byte timing\n", calls);
    std::printf("%-18s %-26s %8s %8s %8s %7s %7s\n", "call", "port", "calls/s", "p50 ms", "p99 ms", "p50 x", "p99 x");
    for (const Port& p : ports) print("ReadGuestCardInfo", p, p.readMs, ports[0].readMs);
    for (const Port& p : ports) print("CreateGuestCard", p, p.createMs, ports[0].createMs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "network_calls_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
