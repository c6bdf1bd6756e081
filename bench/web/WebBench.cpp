// What the web console's load costs the card calls: the host (velmord of this build) on an
// encoder simulated at 9600-baud byte timing, ReadCard requests one after another first alone,
// then while many clients of the web console ask for /status and /metrics in turn over kept-alive
// connections. Prints the web console's requests per second and times, and the card requests'
// times alone and under the load with the change.
//
//   web_bench [--seconds N] [--clients N] [--card-requests N] [--fast-encoder] [--host PATH]
//     --seconds        how long the web load runs (default 20)
//     --clients        web clients at once, each on a connection of its own (default 64)
//     --card-requests  card requests alone (default 40); under the load they go on for --seconds
//     --fast-encoder   the simulator without byte timing
//     --host           the service program (default: velmord of this build)
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <Q518Simulator.h>

#include "ChildProcess.h"
#include "EncoderSims.h"
#include "TestSupport.h"

namespace {

using TClock = std::chrono::steady_clock;

double Ms(TClock::duration ADuration) { return std::chrono::duration<double, std::milli>(ADuration).count(); }

double At(std::vector<double> ATimes, double AShare) {
  if (ATimes.empty()) return 0;
  std::sort(ATimes.begin(), ATimes.end());
  return ATimes[static_cast<std::size_t>(AShare * static_cast<double>(ATimes.size() - 1) + 0.5)];
}

// The card requests' times, and how many were answered other than 200.
struct TCards {
  std::vector<double> Times;
  std::size_t Failed = 0;
};

// One ReadCard request as the hotel system sends it, timed from connecting to the host's close.
void ReadCard(std::uint16_t APort, TCards& ACards) {
  const auto start = TClock::now();
  std::string answer;
  try {
    velmor_test::TTestClient client(APort);
    client.Send(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><DoorRequest type=\"ReadCard\"></DoorRequest>") +
                std::string(1, '\0'));
    answer = client.ReadAll();
  } catch (const std::exception&) {
  }
  ACards.Times.push_back(Ms(TClock::now() - start));
  if (answer.find("<ResultCode>200</ResultCode>") == std::string::npos) ++ACards.Failed;
}

}  // namespace

int main(int argc, char** argv) {
  long seconds = 20, clients = 64, cardRequests = 40;
  bool lineTiming = true;
  std::string host = VELMORD_BINARY;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto number = [&] { return i + 1 < argc ? std::max(1l, std::strtol(argv[++i], nullptr, 10)) : 1l; };
    if (arg == "--seconds") {
      seconds = number();
    } else if (arg == "--clients") {
      clients = number();
    } else if (arg == "--card-requests") {
      cardRequests = number();
    } else if (arg == "--fast-encoder") {
      lineTiming = false;
    } else if (arg == "--host" && i + 1 < argc) {
      host = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: web_bench [--seconds N] [--clients N] [--card-requests N] [--fast-encoder] [--host PATH]\n");
      return 2;
    }
  }

  const velmor_test::TEncoderSims sims(1, lineTiming);
  velmor_test::TTempDir dir;
  std::uint16_t webPort = velmor_test::FreePort();
  while (webPort == sims.Ports[0]) webPort = velmor_test::FreePort();
  velmor_test::WriteFile(dir.File("Option.ini"), "[SysOption]\r\nDoorlockPortNo=" + std::to_string(sims.Ports[0]) +
                                                     "\r\nWebPortNo=" + std::to_string(webPort) +
                                                     "\r\n[DoorlockOption]\r\nPortName=" + sims.Sims[0]->devicePath() +
                                                     "\r\nAgentNum=258\r\n");
  velmor_test::TChild service(host.c_str(), {"--data-dir", dir.Path()});
  velmor_test::TTestClient::ConnectWhenListening(sims.Ports[0]);
  velmor_test::TTestClient::ConnectWhenListening(webPort);
  // The panel's lines are read as they come, so that the host never waits on a full pipe.
  std::thread panel([&service] {
    while (!service.ReadLine().empty()) {
    }
  });

  std::printf("ReadCard requests against an encoder simulated %s; the web console under %ld clients for %ld s\n\n",
              lineTiming ? "at 9600-baud byte timing" : "without byte timing", clients, seconds);
  std::fflush(stdout);

  // 1. The card requests alone, after one that is not counted: the console probes the encoder
  // once at its start, and the first request may wait for that.
  TCards warmUp, alone;
  ReadCard(sims.Ports[0], warmUp);
  for (long i = 0; i < cardRequests; ++i) ReadCard(sims.Ports[0], alone);

  // 2. The same requests while the web clients ask for /status and /metrics in turn.
  std::atomic<bool> stop{false};
  std::vector<std::vector<double>> webTimes(static_cast<std::size_t>(clients));
  std::atomic<std::size_t> webFailed{0};
  std::vector<std::jthread> webClients;
  const auto loadStart = TClock::now();
  for (long c = 0; c < clients; ++c)
    webClients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", webPort);
      client.set_keep_alive(true);
      client.set_connection_timeout(10, 0);
      client.set_read_timeout(10, 0);
      std::vector<double>& times = webTimes[static_cast<std::size_t>(c)];
      for (std::size_t n = static_cast<std::size_t>(c); !stop; ++n) {
        const auto start = TClock::now();
        const httplib::Result result = client.Get(n % 2 ? "/metrics" : "/status");
        times.push_back(Ms(TClock::now() - start));
        if (!result || result->status != 200) ++webFailed;
      }
    });
  TCards loaded;
  const auto loadEnd = loadStart + std::chrono::seconds(seconds);
  while (TClock::now() < loadEnd) ReadCard(sims.Ports[0], loaded);
  stop = true;
  for (auto& client : webClients) client.join();
  const double loadSeconds = std::chrono::duration<double>(TClock::now() - loadStart).count();

  service.Signal(SIGTERM);
  service.Wait();
  panel.join();

  std::vector<double> web;
  for (const auto& times : webTimes) web.insert(web.end(), times.begin(), times.end());
  const double p50Alone = At(alone.Times, 0.5), p50Loaded = At(loaded.Times, 0.5);
  std::printf("%-34s %10s %10s %10s %8s\n", "", "requests", "p50 ms", "p99 ms", "failed");
  std::printf("%-34s %10zu %10.2f %10.2f %8zu\n", "ReadCard alone", alone.Times.size(), p50Alone, At(alone.Times, 0.99),
              alone.Failed);
  std::printf("%-34s %10zu %10.2f %10.2f %8zu\n", "ReadCard under the web load", loaded.Times.size(), p50Loaded,
              At(loaded.Times, 0.99), loaded.Failed);
  std::printf("%-34s %10zu %10.2f %10.2f %8zu\n", "web GET /status and /metrics", web.size(), At(web, 0.5),
              At(web, 0.99), webFailed.load());
  std::printf("\nweb requests per second: %.0f\n", static_cast<double>(web.size()) / loadSeconds);
  std::printf("ReadCard p50 under the load: %+.1f %% (target: within 5 %%)\n",
              p50Alone > 0 ? (p50Loaded - p50Alone) / p50Alone * 100.0 : 0.0);
  return 0;
}
