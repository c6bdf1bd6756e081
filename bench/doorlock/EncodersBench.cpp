// IssueCard requests on one host driving 1, 2 and 4 encoders, each a simulator at real 9600-baud
// byte timing on a listener of its own: requests per second, p50 and p99, and the speed-up over
// one encoder.
//
//   encoders_bench [CARDS-PER-ENCODER] [--velmor PATH]
//     CARDS-PER-ENCODER  new cards asked of each encoder (default 20), by two clients per encoder
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Q518Simulator.h>

#include "ChildProcess.h"
#include "EncoderSims.h"
#include "HostFiles.h"
#include "TestSupport.h"

namespace {

using TClock = std::chrono::steady_clock;

// Builds one IssueCard request for a lock code, with the code shifted left 20 bits as the room
// (lock 3 gives room 3145728) and one NUL byte appended after the request text.
std::string Issue(std::uint32_t ALockCode) {
  return velmor_test::IssueRequest(std::to_string(ALockCode << 20), "2010-06-01", "12:00:00", "2010-06-03", "12:00:00",
                                   "0") +
         std::string(1, '\0');
}

// Figures from one run: requests per second over the run's wall time, the median and
// 99th-percentile latency in milliseconds, and the count of answers without result code 200.
struct TFigures {
  double PerSecond = 0;
  double P50 = 0, P99 = 0;  // ms
  std::size_t Failed = 0;
};

TFigures Run(const std::string& AVelmor, std::size_t AEncoders, std::size_t ACards) {
  const velmor_test::TEncoderSims encoders(AEncoders, true);
  const auto& ports = encoders.Ports;
  velmor_test::TTempDir dir;
  velmor_test::WriteFile(dir.File("Option.ini"), encoders.OptionIni("EncoderWaitSeconds=3600\r\n"));
  velmor_test::TChild host(AVelmor.c_str(), {"--headless", "--data-dir", dir.Path()});
  // Each encoder's port is waited on until it accepts a connection, so host start-up stays out of
  // the timed part.
  for (const auto port : ports) velmor_test::TTestClient::ConnectWhenListening(port);
  // The panel's lines are read as they come, so that the host never waits on a full pipe.
  std::thread panel([&host] {
    while (!host.ReadLine().empty()) {
    }
  });

  constexpr std::size_t ClientsPerEncoder = 2;
  std::vector<double> latencies;
  std::mutex lock;
  std::size_t failed = 0;
  const auto start = TClock::now();
  std::vector<std::thread> clients;
  for (std::size_t e = 0; e < AEncoders; ++e)
    for (std::size_t c = 0; c < ClientsPerEncoder; ++c)
      clients.emplace_back([&, e, c] {
        // Client c takes cards c, c+2, c+4 and so on, so the two clients of an encoder split
        // ACards between them. Every encoder gets the same lock codes, 1 to ACards.
        for (std::size_t i = c; i < ACards; i += ClientsPerEncoder) {
          const auto sent = TClock::now();
          std::string answer;
          try {
            // Each request opens a connection of its own. A thrown exception leaves the answer
            // empty, so that request counts as failed but its latency is still recorded.
            velmor_test::TTestClient client(ports[e]);
            client.Send(Issue(static_cast<std::uint32_t>(1 + i)));
            answer = client.ReadAll();
          } catch (const std::exception&) {
          }
          const double ms = std::chrono::duration<double, std::milli>(TClock::now() - sent).count();
          std::lock_guard hold(lock);
          latencies.push_back(ms);
          if (answer.find("<ResultCode>200</ResultCode>") == std::string::npos) ++failed;
        }
      });
  for (auto& c : clients) c.join();
  // The clock stops only after every client has joined, so PerSecond counts all requests, failed
  // ones included.
  const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
  host.Signal(SIGTERM);
  host.Wait();
  // The panel thread is joined after the host has exited.
  panel.join();

  std::sort(latencies.begin(), latencies.end());
  // Takes index floor(q*n), capped at n-1. With 40 latencies, p50 is index 20 and p99 is
  // floor(39.6) = 39. The list is never empty, since main keeps cards at 2 or more.
  const auto at = [&](double q) {
    return latencies[std::min(latencies.size() - 1,
                              static_cast<std::size_t>(q * static_cast<double>(latencies.size())))];
  };
  return {static_cast<double>(latencies.size()) / seconds, at(0.5), at(0.99), failed};
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t cards = 20;
  std::string velmor = VELMOR_BINARY;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--velmor" && i + 1 < argc) {
      velmor = argv[++i];
    } else if (!arg.empty() && arg[0] != '-') {
      // A count below 2, or one that does not parse (strtoul gives 0), becomes 2, so each of the
      // two clients gets at least one card.
      cards = std::max<std::size_t>(2, std::strtoul(arg.c_str(), nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: encoders_bench [cards-per-encoder] [--velmor PATH]\n");
      return 2;
    }
  }
  std::printf("IssueCard at 9600-baud byte timing, %zu new cards per encoder, two clients per encoder\n\n", cards);
  std::printf("encoders  requests/s    p50 ms    p99 ms  failed  speed-up\n");
  double one = 0;
  for (const std::size_t encoders : {1u, 2u, 4u}) {
    const TFigures f = Run(velmor, encoders, cards);
    // The speed-up column divides by the one-encoder rate, and that run comes first in the list.
    if (encoders == 1) one = f.PerSecond;
    std::printf("%8zu  %10.2f  %8.1f  %8.1f  %6zu  %8.2f\n", encoders, f.PerSecond, f.P50, f.P99, f.Failed,
                one > 0 ? f.PerSecond / one : 0.0);
  }
  return 0;
}
