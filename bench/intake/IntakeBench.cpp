// The real velmord (police mode, no unit: no device work) against two bare servers of this
// benchmark's own that give the same answer, byte for byte: one thread on epoll, and a thread per
// connection. Each server is a process of its own, so that its CPU time is its own. Loopback
// clients send one request per connection at 1, 16, 64 and 256 at a time; the three servers take
// turns, round by round, at each level. Prints requests per second, p50/p99 latency, failed
// connections and CPU time per request of each, the host's ratios to both bare servers, then the
// host's resident memory and threads with 1000 idle connections open, and checks that the host
// showed one panel line per request. Exits non-zero when it did not, or a server did not stop
// cleanly.
//
//   intake_bench [REQUESTS] [--rounds N] [--strace] [--velmord PATH]
//     REQUESTS  requests per server and level (default 6000), in N rounds (default 3)
//     --strace  runs each server under "strace -f -c" and prints its system calls per request
//               (rates and CPU times under the tracer are the tracer's, not the server's)
//     --velmord another build of the host, to set beside this one
//
// The bare servers are this program again: intake_bench --serve epoll|thread ANSWER-FILE.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Consts.h"
#include "TestSupport.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string Request = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PoliceRequest type=\"GetGuest\"/>";

// ---- The bare servers, each in a process of its own ----

// A listening socket on 127.0.0.1 at a free port; the port goes to standard output.
int Listen(int AFlags) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | AFlags, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
  std::printf("port %u\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  return fd;
}

// SIGTERM and SIGINT, blocked in every thread: the servers take them as their stop request.
sigset_t BlockStopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  return stop;
}

// Sends all of AAnswer, waiting for room on a non-blocking socket.
void SendAll(int AFd, const std::string& AAnswer) {
  for (std::size_t done = 0; done < AAnswer.size();) {
    const ssize_t n = ::send(AFd, AAnswer.data() + done, AAnswer.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{AFd, POLLOUT, 0};
      ::poll(&p, 1, -1);
    } else {
      return;
    }
  }
}

// Reads what has arrived; once the NUL is there, answers. True when the connection is over
// (answered, or gone), false when the rest of the request is still to come.
bool ReadAndAnswer(int AFd, const std::string& AAnswer) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(AFd, chunk, sizeof chunk, 0);
    if (n > 0) {
      if (std::memchr(chunk, '\0', static_cast<std::size_t>(n))) {
        SendAll(AFd, AAnswer);
        return true;
      }
      continue;  // the request's text is not looked at
    }
    if (n < 0 && errno == EINTR) continue;
    return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }
}

// One thread: accepts without blocking, reads each connection at once (the request is usually
// there already), and waits on epoll only for a request that is not all there yet.
int ServeEpoll(const std::string& AAnswer) {
  sigset_t stop = BlockStopSignals();
  const int signals = ::signalfd(-1, &stop, SFD_CLOEXEC);
  const int listener = Listen(SOCK_NONBLOCK);
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  for (const int fd : {listener, signals}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
  }
  epoll_event events[256];
  for (;;) {
    const int ready = ::epoll_wait(epoll, events, 256, -1);
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      if (fd == signals) return 0;
      if (fd != listener) {
        if (ReadAndAnswer(fd, AAnswer)) ::close(fd);  // closing takes it off the epoll set
        continue;
      }
      for (int client; (client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
        if (ReadAndAnswer(client, AAnswer)) {
          ::close(client);
          continue;
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = client;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, client, &event);
      }
    }
  }
}

// Blocking accept, and a thread for each connection that reads to the NUL, answers and closes.
// Finished threads are joined by the accept loop.
int ServeThreads(const std::string& AAnswer) {
  sigset_t stop = BlockStopSignals();
  const int listener = Listen(0);
  struct TWorker {
    std::thread Thread;
    std::atomic<bool> Done{false};
  };
  std::list<TWorker> workers;
  std::thread acceptor([&] {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the listener was shut: stopping
      }
      workers.remove_if([](TWorker& AWorker) {
        if (!AWorker.Done) return false;
        AWorker.Thread.join();
        return true;
      });
      auto& worker = workers.emplace_back();
      worker.Thread = std::thread([fd, &worker, &AAnswer] {
        ReadAndAnswer(fd, AAnswer);
        ::close(fd);
        worker.Done = true;
      });
    }
  });
  int signal = 0;
  ::sigwait(&stop, &signal);
  ::shutdown(listener, SHUT_RDWR);  // ends the blocking accept
  acceptor.join();
  for (auto& worker : workers) worker.Thread.join();
  ::close(listener);
  return 0;
}

// ---- The servers as processes of this one ----

// A server process, its standard output going to a file (AOutput), as when an installer
// redirects it: no reader of this process is woken for each of the host's panel lines. Under
// strace, the process started is the tracer, and the server its child.
class TServerProcess {
public:
  TServerProcess(std::string AName, std::vector<std::string> AArgs, std::string AOutput, const std::string& ATraceFile)
      : Name(std::move(AName)), FOutput(std::move(AOutput)) {
    if (!ATraceFile.empty()) AArgs.insert(AArgs.begin(), {"strace", "-f", "-c", "-o", ATraceFile, "--"});
    std::vector<char*> argv;
    for (auto& arg : AArgs) argv.push_back(arg.data());
    argv.push_back(nullptr);
    velmor_test::WriteFile(FOutput, "");
    FWatch = ::inotify_init1(IN_CLOEXEC);
    if (FWatch < 0 || ::inotify_add_watch(FWatch, FOutput.c_str(), IN_MODIFY) < 0)
      throw std::runtime_error("cannot watch " + FOutput);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, FOutput.c_str(), O_WRONLY | O_APPEND, 0);
    const int error = ::posix_spawnp(&FSpawned, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + AArgs[0] + ": " + std::strerror(error));
  }
  ~TServerProcess() {
    if (FSpawned > 0) {
      ::kill(FSpawned, SIGKILL);
      if (FServer > 0 && FServer != FSpawned) ::kill(FServer, SIGKILL);
      ::waitpid(FSpawned, nullptr, 0);
    }
    if (FWatch >= 0) ::close(FWatch);
  }
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  // The first line of its output that begins with APrefix, waiting at most ten seconds for it;
  // throws otherwise.
  std::string WaitForLine(const std::string& APrefix) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::istringstream lines(velmor_test::ReadFile(FOutput));
      for (std::string line; std::getline(lines, line);)
        if (line.rfind(APrefix, 0) == 0) {
          // Whoever runs the server is known once it speaks: the tracer's child, or the process started.
          if (FServer <= 0) FServer = TracedChild().value_or(FSpawned);
          return line;
        }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd changed{FWatch, POLLIN, 0};
      char events[4096];
      if (left <= 0 || ::poll(&changed, 1, static_cast<int>(left)) <= 0 || ::read(FWatch, events, sizeof events) <= 0)
        throw std::runtime_error(Name + " did not say \"" + APrefix + "\"");
    }
  }
  // Lines of its output that contain AText.
  std::size_t LinesWith(const std::string& AText) const {
    std::istringstream lines(velmor_test::ReadFile(FOutput));
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) count += line.find(AText) != std::string::npos;
    return count;
  }

  pid_t Pid() const { return FServer; }
  // CPU time of the server process so far, all its threads, user and system, to the nanosecond.
  std::chrono::nanoseconds Cpu() const {
    clockid_t clock;
    timespec t{};
    if (::clock_getcpuclockid(FServer, &clock) != 0 || ::clock_gettime(clock, &t) != 0) return {};
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }
  // Asks the server to stop (SIGTERM) and waits for it; its exit code, or 128 + signal.
  int Stop() {
    ::kill(FServer, SIGTERM);
    int status = 0;
    ::waitpid(FSpawned, &status, 0);
    FSpawned = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const std::string Name;

private:
  std::optional<pid_t> TracedChild() const {
    std::ifstream children("/proc/" + std::to_string(FSpawned) + "/task/" + std::to_string(FSpawned) + "/children");
    pid_t pid = 0;
    if (children >> pid) return pid;
    return std::nullopt;
  }

  const std::string FOutput;
  int FWatch = -1;
  pid_t FSpawned = -1;
  pid_t FServer = -1;
};

// ---- The clients ----

struct TTally {
  std::vector<double> Latencies;  // ms, one per request
  double Seconds = 0;
  int Failures = 0;
  std::chrono::nanoseconds Cpu{};

  double Rate() const { return static_cast<double>(Latencies.size()) / Seconds; }
  double Percentile(double AP) {
    std::sort(Latencies.begin(), Latencies.end());
    return Latencies[static_cast<std::size_t>(AP * static_cast<double>(Latencies.size() - 1))];
  }
  double CpuMicrosPerRequest() const {
    return std::chrono::duration<double, std::micro>(Cpu).count() / static_cast<double>(Latencies.size());
  }
};

// AClients threads send ARequests requests in all to APort, one per connection, and check each answer.
void RunRound(std::uint16_t APort, int AClients, int ARequests, const std::string& AAnswer, TTally& ATally) {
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
          client.Send(Request + '\0');
          if (client.ReadAll() != AAnswer) ++failures;
        } catch (const std::exception&) {
          ++failures;
        }
        latencies[static_cast<std::size_t>(i)] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      }
    });
  for (auto& t : clients) t.join();
  ATally.Seconds += std::chrono::duration<double>(Clock::now() - start).count();
  ATally.Latencies.insert(ATally.Latencies.end(), latencies.begin(), latencies.end());
  ATally.Failures += failures;
}

std::string Exchange(std::uint16_t APort) {
  velmor_test::TTestClient client(APort);
  client.Send(Request + '\0');
  return client.ReadAll();
}

std::string StatusField(pid_t APid, const std::string& AField) {
  std::ifstream status("/proc/" + std::to_string(APid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(AField + ":", 0) == 0) {
      std::istringstream value(line.substr(AField.size() + 1));
      std::string first;
      value >> first;
      return first;
    }
  return "?";
}

// The calls per system call in a summary of strace -c ("total" among them), from its column "calls".
std::map<std::string, long> TracedCalls(const std::string& ASummary) {
  std::map<std::string, long> calls;
  std::istringstream lines(ASummary);
  for (std::string line; std::getline(lines, line);) {
    // % time, seconds, usecs/call, calls, errors (blank when none), name: in columns of fixed width.
    const auto name = line.find_last_of(' ');
    if (line.size() < 42 || !std::isdigit(static_cast<unsigned char>(line[39])) || name == std::string::npos) continue;
    calls[line.substr(name + 1)] = std::atol(line.substr(31, 9).c_str());
  }
  return calls;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--serve") {
    const std::string answer = velmor_test::ReadFile(argv[3]);
    try {
      if (std::string(argv[2]) == "epoll") return ServeEpoll(answer);
      if (std::string(argv[2]) == "thread") return ServeThreads(answer);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "intake_bench --serve %s: %s\n", argv[2], e.what());
    }
    return 1;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each level's lines as soon as they are measured
  int requests = 6000;
  int rounds = 3;
  bool traced = false;
  std::string velmord = VELMORD_BINARY;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--strace") {
      traced = true;
    } else if (arg == "--velmord" && i + 1 < argc) {
      velmord = argv[++i];
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::isdigit(static_cast<unsigned char>(arg[0]))) {
      requests = std::max(100, std::atoi(arg.c_str()));
    } else {
      std::fprintf(stderr, "usage: intake_bench [REQUESTS] [--rounds N] [--strace] [--velmord PATH]\n");
      return 2;
    }
  }
  const int perRound = std::max(1, requests / rounds);

  // Every server inherits room for 256 clients and 1000 idle connections.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
  ::setrlimit(RLIMIT_NOFILE, &files);

  velmor_test::TTempDir dir;
  const auto trace = [&](const std::string& AName) { return traced ? dir.File(AName + ".strace") : std::string(); };
  const std::uint16_t hostPort = velmor_test::FreePort();
  velmor_test::WriteFile(dir.File("Option.ini"), "[SysOption]\r\nPolicePortNo=" + std::to_string(hostPort) + "\r\n");
  TServerProcess host("host", {velmord, "--headless", "--data-dir", dir.Path(), "--mode", "police"},
                      dir.File("host.out"), trace("host"));
  host.WaitForLine(Consts::PoliceServerStarted);
  // The bare servers answer with the host's own answer.
  const std::string answer = Exchange(hostPort);
  int hostRequests = 1;
  velmor_test::WriteFile(dir.File("answer"), answer);
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";
  TServerProcess epoll("epoll", {self, "--serve", "epoll", dir.File("answer")}, dir.File("epoll.out"), trace("epoll"));
  TServerProcess thread("thread", {self, "--serve", "thread", dir.File("answer")}, dir.File("thread.out"),
                        trace("thread"));
  struct TServer {
    TServerProcess& Process;
    std::uint16_t Port;
    int Served = 0;
  };
  TServer servers[] = {
      {host, hostPort},
      {epoll, static_cast<std::uint16_t>(std::stoi(epoll.WaitForLine("port ").substr(5)))},
      {thread, static_cast<std::uint16_t>(std::stoi(thread.WaitForLine("port ").substr(5)))},
  };

  std::printf(
      "one police request of %zu bytes per connection, answer of %zu bytes; %d requests per server and level in %d "
      "rounds, the servers in turn\n"
      "host: velmord --mode police, no unit (pid %d); epoll: one thread; thread: a thread per connection%s\n\n",
      Request.size() + 1, answer.size(), perRound * rounds, rounds, host.Pid(),
      traced ? "\nUNDER STRACE: rates, latencies and CPU times are the tracer's; count the calls only" : "");
  std::printf("%7s  %-6s  %10s  %8s  %8s  %6s  %12s\n", "clients", "server", "requests/s", "p50 ms", "p99 ms", "failed",
              "CPU us/req");
  for (const int level : {1, 16, 64, 256}) {
    TTally tallies[3];
    for (int round = 0; round < rounds; ++round)
      for (int s = 0; s < 3; ++s) {
        const auto before = servers[s].Process.Cpu();
        RunRound(servers[s].Port, level, perRound, answer, tallies[s]);
        tallies[s].Cpu += servers[s].Process.Cpu() - before;
        servers[s].Served += perRound;
      }
    for (int s = 0; s < 3; ++s)
      std::printf("%7d  %-6s  %10.0f  %8.3f  %8.3f  %6d  %12.1f\n", level, servers[s].Process.Name.c_str(),
                  tallies[s].Rate(), tallies[s].Percentile(0.50), tallies[s].Percentile(0.99), tallies[s].Failures,
                  tallies[s].CpuMicrosPerRequest());
    std::printf("%7s  host/epoll %.2f, host/thread %.2f; CPU per request host/epoll %.2f, host/thread %.2f\n\n", "",
                tallies[0].Rate() / tallies[1].Rate(), tallies[0].Rate() / tallies[2].Rate(),
                tallies[0].CpuMicrosPerRequest() / tallies[1].CpuMicrosPerRequest(),
                tallies[0].CpuMicrosPerRequest() / tallies[2].CpuMicrosPerRequest());
  }
  hostRequests += servers[0].Served;

  if (!traced) {
    // Idle connections hold memory but no thread; the last connection's answer shows that the
    // host has taken every one of them.
    const std::string residentBefore = StatusField(host.Pid(), "VmRSS");
    const std::string threadsBefore = StatusField(host.Pid(), "Threads");
    std::vector<std::unique_ptr<velmor_test::TTestClient>> idle;
    for (int i = 0; i < 1000; ++i) idle.push_back(std::make_unique<velmor_test::TTestClient>(hostPort));
    const bool answered = Exchange(hostPort) == answer;
    ++hostRequests;
    std::printf("host with 1000 idle connections open: resident %s KiB (before %s KiB), threads %s (before %s)%s\n",
                StatusField(host.Pid(), "VmRSS").c_str(), residentBefore.c_str(),
                StatusField(host.Pid(), "Threads").c_str(), threadsBefore.c_str(),
                answered ? "" : "; the request beside them was NOT answered");
  }

  // One panel line per request, however many came at once.
  const pid_t hostPid = host.Pid();
  int failedStops = 0;
  for (auto& server : servers)
    if (const int code = server.Process.Stop(); code != 0) {
      std::printf("%s stopped with exit code %d\n", server.Process.Name.c_str(), code);
      ++failedStops;
    }
  const std::size_t lines = host.LinesWith(Consts::PoliceOperation);
  std::printf("host %d: %zu panel lines for %d requests\n", hostPid, lines, hostRequests);

  if (traced) {
    std::printf("\nsystem calls per request (start and stop included), and those of at least 0.05 per request:\n");
    for (auto& server : servers) {
      const double served = &server == &servers[0] ? hostRequests : server.Served;
      const auto calls = TracedCalls(velmor_test::ReadFile(trace(server.Process.Name)));
      std::vector<std::pair<long, std::string>> most;
      for (const auto& [name, count] : calls)
        if (name != "total" && static_cast<double>(count) / served >= 0.05) most.emplace_back(count, name);
      std::sort(most.rbegin(), most.rend());
      const auto total = calls.find("total");
      std::printf("  %-6s %6.2f:", server.Process.Name.c_str(),
                  total == calls.end() ? 0.0 : static_cast<double>(total->second) / served);
      for (const auto& [count, name] : most) std::printf(" %s %.2f", name.c_str(), static_cast<double>(count) / served);
      std::printf("\n");
    }
  }
  return lines == static_cast<std::size_t>(hostRequests) && failedStops == 0 ? 0 : 1;
}
