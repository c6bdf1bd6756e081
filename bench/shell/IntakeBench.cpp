// Loopback clients, one request per connection, against a handler that answers at once. Prints
// requests per second with p50/p99 latency at several concurrency levels, then the host's
// resident memory with 1000 idle connections open. Usage: intake_bench [requests-per-level]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Globals.h"
#include "InterfaceServer.h"
#include "SysOption.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Discards every line, so the server's log output adds no cost to the timings.
class TNullMemo final : public TInfoMemo {
public:
  void AddLine(const std::string&) override {}
};

// Counts handlers made, so the memory figure is taken once every idle connection has its worker.
struct TCreated {
  std::mutex Lock;
  std::condition_variable Changed;
  // main resets this to 0 just before the idle connections open; each TEchoHandler constructor
  // increments it under Lock and notifies, so main can wait for 1000.
  int Count = 0;
} Created;

class TEchoHandler final : public TMessageHandler {
public:
  explicit TEchoHandler(TInfoMemo& AMemo) : TMessageHandler(AMemo) {
    std::lock_guard lock(Created.Lock);
    ++Created.Count;
    Created.Changed.notify_all();
  }
  // Sends the request back unchanged; RunLevel counts any reply that differs from Request as a
  // failure.
  void HandleMessage(TConnection& AThread, const std::string& ARequest) override { WriteResponse(AThread, ARequest); }
};

// std::stol skips the blanks after "VmRSS:" and stops at " kB", giving the figure in KiB; returns
// -1 when no such line exists.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The trailing NUL byte is part of the request and is counted in the size printed.
const std::string Request =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DoorRequest type=\"ReadCard\"></DoorRequest>" + std::string(1, '\0');

void RunLevel(std::uint16_t APort, int AClients, int ARequests) {
  // One slot per request; next++ gives each index to exactly one thread, so the threads write
  // disjoint slots without a lock.
  std::vector<double> latencies(static_cast<std::size_t>(ARequests));
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < AClients; ++c)
    clients.emplace_back([&] {
      // next can go past ARequests once every client has seen the end, but any index at or above
      // ARequests is never written.
      for (int i; (i = next++) < ARequests;) {
        const auto t0 = Clock::now();
        try {
          velmor_test::TTestClient client(APort);
          client.Send(Request);
          if (client.ReadAll() != Request) ++failures;
        } catch (const std::exception&) {
          ++failures;
        }
        // Failed requests are timed too, so a slow failure still shows in the percentiles.
        latencies[static_cast<std::size_t>(i)] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      }
    });
  for (auto& t : clients) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(latencies.begin(), latencies.end());
  // The index is truncated, e.g. 5000 requests at p=0.99 gives 4949.01, so index 4949; requests
  // are at least 100, so the vector is never empty.
  auto pct = [&](double p) { return latencies[static_cast<std::size_t>(p * (latencies.size() - 1))]; };
  std::printf("%4d clients: %8.0f requests/s   p50 %7.2f ms   p99 %7.2f ms   max %7.2f ms   failures %d\n", AClients,
              ARequests / seconds, pct(0.50), pct(0.99), latencies.back(), failures.load());
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument makes atoi return 0, which is raised to 100.
  const int requests = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  // Raises the soft limit to 8192 but never above the hard maximum, because 1000 idle clients plus
  // the server's sockets in this same process need descriptors.
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
  ::setrlimit(RLIMIT_NOFILE, &files);

  TSysOption settings("/nonexistent/Option.ini");  // defaults, loopback clients allowed
  settings.DoorlockPortNo = 0;
  InterfaceMode = 1;
  TNullMemo memo;
  TInterfaceServer server(memo, settings, [](int, TInfoMemo& AMemo) { return std::make_unique<TEchoHandler>(AMemo); });
  server.StartServer();
  std::printf("intake over loopback, %d requests of %zu bytes per level, one connection each\n", requests,
              Request.size());
  for (int level : {1, 16, 256}) RunLevel(server.Port(), level, requests);

  // Waits for the earlier levels' connections to finish so they are not part of the baseline.
  server.WaitUntilIdle(std::chrono::seconds(30));
  const long before = ResidentKiB();
  {
    std::lock_guard lock(Created.Lock);
    Created.Count = 0;
  }
  {
    std::vector<std::unique_ptr<velmor_test::TTestClient>> idle;
    for (int i = 0; i < 1000; ++i) idle.push_back(std::make_unique<velmor_test::TTestClient>(server.Port()));
    {
      std::unique_lock lock(Created.Lock);
      // The predicate also covers notifications that came before the wait began.
      Created.Changed.wait(lock, [] { return Created.Count >= 1000; });
    }
    const long after = ResidentKiB();
    std::printf("1000 idle connections: resident %ld KiB (before %ld KiB, +%ld KiB, %.1f KiB per connection, "
                "client sockets of this process included)\n",
                after, before, after - before, (after - before) / 1000.0);
  }
  // The idle clients were destroyed when the block above ended, before the server stops.
  server.StopServer();
  return 0;
}
