// Loopback clients, one request per connection, against a handler that answers at once: the host's
// intake next to a bare server with a thread per connection and a deep backlog, in the same run.
// Prints requests per second, p50/p99 latency and failed connections at several concurrency
// levels, then the host's resident memory and threads with 1000 idle connections open.
// Usage: intake_bench [requests-per-level]
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Globals.h"
#include "HostFiles.h"
#include "InterfaceServer.h"
#include "SysOption.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

class TEchoHandler final : public TMessageHandler {
public:
  explicit TEchoHandler(TInfoMemo& AMemo) : TMessageHandler(AMemo) {}
  void HandleMessage(TConnection& AThread, const std::string& ARequest) override { WriteResponse(AThread, ARequest); }
};

// The simplest server that answers the same way: blocking accept, a thread for each connection
// that reads to the NUL, echoes and closes. Finished threads are joined by the accept loop.
class TBareServer {
public:
  TBareServer() {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(FListener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(FListener, SOMAXCONN) != 0)
      throw std::runtime_error("bare server: cannot listen");
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    FAcceptor = std::thread([this] { AcceptLoop(); });
  }
  ~TBareServer() {
    ::shutdown(FListener, SHUT_RDWR);  // ends the blocking accept
    FAcceptor.join();
    ::close(FListener);
    for (auto& worker : FWorkers) worker.Thread.join();
  }
  TBareServer(const TBareServer&) = delete;
  TBareServer& operator=(const TBareServer&) = delete;

  std::uint16_t Port() const { return FPort; }

private:
  struct TWorker {
    std::thread Thread;
    std::atomic<bool> Done{false};
  };

  void AcceptLoop() {
    for (;;) {
      const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      FWorkers.remove_if([](TWorker& AWorker) {
        if (!AWorker.Done) return false;
        AWorker.Thread.join();
        return true;
      });
      auto& worker = FWorkers.emplace_back();
      worker.Thread = std::thread([fd, &worker] {
        Serve(fd);
        worker.Done = true;
      });
    }
  }

  static void Serve(int AFd) {
    std::string request;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(AFd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      const auto* nul = static_cast<const char*>(std::memchr(chunk, '\0', static_cast<std::size_t>(n)));
      request.append(chunk, nul ? static_cast<std::size_t>(nul - chunk) : static_cast<std::size_t>(n));
      if (nul) {
        request.push_back('\0');
        ::send(AFd, request.data(), request.size(), MSG_NOSIGNAL);
        break;
      }
    }
    ::close(AFd);
  }

  int FListener = -1;
  std::uint16_t FPort = 0;
  std::thread FAcceptor;
  std::list<TWorker> FWorkers;  // the accept loop's own
};

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

long ThreadCount() {
  return static_cast<long>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

const std::string Request =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DoorRequest type=\"ReadCard\"></DoorRequest>" + std::string(1, '\0');

struct TResult {
  double Rate = 0;
  double P50 = 0, P99 = 0, Max = 0;
  int Failures = 0;
};

TResult RunLevel(std::uint16_t APort, int AClients, int ARequests) {
  std::vector<double> latencies(static_cast<std::size_t>(ARequests));
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < AClients; ++c)
    clients.emplace_back([&] {
      for (int i; (i = next++) < ARequests;) {
        const auto t0 = Clock::now();
        try {
          velmor_test::TTestClient client(APort);
          client.Send(Request);
          if (client.ReadAll() != Request) ++failures;
        } catch (const std::exception&) {
          ++failures;
        }
        latencies[static_cast<std::size_t>(i)] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      }
    });
  for (auto& t : clients) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) {
    return latencies[static_cast<std::size_t>(p * static_cast<double>(latencies.size() - 1))];
  };
  return {ARequests / seconds, pct(0.50), pct(0.99), latencies.back(), failures.load()};
}

void Print(const char* AName, int AClients, const TResult& AResult) {
  std::printf("%-6s %4d clients: %8.0f requests/s   p50 %7.2f ms   p99 %7.2f ms   max %7.2f ms   failed %d\n", AName,
              AClients, AResult.Rate, AResult.P50, AResult.P99, AResult.Max, AResult.Failures);
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
  ::setrlimit(RLIMIT_NOFILE, &files);

  TSysOption settings("/nonexistent/Option.ini");  // defaults, loopback clients allowed
  settings.DoorlockPortNo = 0;
  InterfaceMode = TInterfaceMode::Door;
  velmor_test::TNullMemo memo;
  TInterfaceServer server(memo, settings,
                          [](TInterfaceMode, TInfoMemo& AMemo) { return std::make_unique<TEchoHandler>(AMemo); });
  server.StartServer();
  std::printf("one request of %zu bytes per connection, %d requests per level; host: %d workers\n", Request.size(),
              requests, settings.Workers);
  {
    TBareServer bare;
    for (int level : {1, 16, 64, 256}) {
      const TResult host = RunLevel(server.Port(), level, requests);
      server.WaitUntilIdle(std::chrono::seconds(30));
      const TResult other = RunLevel(bare.Port(), level, requests);
      Print("host", level, host);
      Print("bare", level, other);
      std::printf("%-6s %4d clients: host/bare %.2f\n", "", level, host.Rate / other.Rate);
    }
  }

  server.WaitUntilIdle(std::chrono::seconds(30));
  const long before = ResidentKiB();
  const long threadsBefore = ThreadCount();
  {
    std::vector<std::unique_ptr<velmor_test::TTestClient>> idle;
    for (int i = 0; i < 1000; ++i) idle.push_back(std::make_unique<velmor_test::TTestClient>(server.Port()));
    server.WaitForConnectionCount(1000, std::chrono::seconds(30));
    const long after = ResidentKiB();
    std::printf(
        "1000 idle connections: resident %ld KiB (before %ld KiB, +%ld KiB, %.1f KiB per connection, "
        "client sockets of this process included); threads %ld (before %ld)\n",
        after, before, after - before, static_cast<double>(after - before) / 1000.0, ThreadCount(), threadsBefore);
  }
  server.StopServer();
  return 0;
}
