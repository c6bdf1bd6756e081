// velmord, the host as systemd runs it: headless without being asked, ready only once it listens,
// a clean stop on SIGTERM, and watchdog pings only while its intake takes work, each told to the
// service manager's notify socket.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <Q518Simulator.h>

#include "ChildProcess.h"
#include "StallHook.h"
#include "TcpServer.h"
#include "TestSupport.h"

namespace {

using velmor_test::FreePort;
using velmor_test::TChild;
using velmor_test::TTempDir;
using velmor_test::TTestClient;
using velmor_test::WriteFile;
using namespace std::chrono_literals;

// The service manager's end of the notify protocol: a datagram socket whose path the service
// finds in $NOTIFY_SOCKET.
class TNotifySocket {
public:
  explicit TNotifySocket(const std::string& APath) : FPath(APath) {
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    FPath.copy(address.sun_path, sizeof address.sun_path - 1);
    if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot bind the notify socket " + FPath);
  }
  ~TNotifySocket() {
    ::close(FFd);
    ::unlink(FPath.c_str());
  }
  TNotifySocket(const TNotifySocket&) = delete;
  TNotifySocket& operator=(const TNotifySocket&) = delete;

  // The next message other than a status line, or "" when none comes within AWait. Status lines
  // (STATUS=...) come whenever the host's state changes; they are kept for NextStatus.
  std::string Next(std::chrono::milliseconds AWait = 10s) { return NextOf(false, AWait); }
  // The next status line's text (after "STATUS="), or "" when none comes within AWait; other
  // messages met on the way are kept for Next.
  std::string NextStatus(std::chrono::milliseconds AWait = 10s) { return NextOf(true, AWait); }
  // True when no message but status lines is waiting to be read.
  bool Empty() {
    while (Receive(0ms)) {
    }
    return std::none_of(FKept.begin(), FKept.end(), [](const std::string& m) { return !IsStatus(m); });
  }

private:
  static bool IsStatus(const std::string& AMessage) { return AMessage.rfind("STATUS=", 0) == 0; }

  std::string NextOf(bool AStatus, std::chrono::milliseconds AWait) {
    const auto deadline = std::chrono::steady_clock::now() + AWait;
    for (;;) {
      const auto found =
          std::find_if(FKept.begin(), FKept.end(), [&](const std::string& m) { return IsStatus(m) == AStatus; });
      if (found != FKept.end()) {
        std::string message = *found;
        FKept.erase(found);
        return AStatus ? message.substr(7) : message;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (!Receive(std::max(left, 0ms))) return "";
    }
  }
  // Keeps the next message that comes within AWait; false when none does.
  bool Receive(std::chrono::milliseconds AWait) {
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(AWait.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    FKept.emplace_back(buffer, static_cast<std::size_t>(n));
    return true;
  }

  std::string FPath;
  int FFd = -1;
  std::deque<std::string> FKept;  // received, not yet taken
};

// $NOTIFY_SOCKET while it lives, for the children started meanwhile.
class TNotifyEnvironment {
public:
  explicit TNotifyEnvironment(const std::string& APath) { ::setenv("NOTIFY_SOCKET", APath.c_str(), 1); }
  ~TNotifyEnvironment() { ::unsetenv("NOTIFY_SOCKET"); }
  TNotifyEnvironment(const TNotifyEnvironment&) = delete;
  TNotifyEnvironment& operator=(const TNotifyEnvironment&) = delete;
};

TEST(Service, TellsSystemdItIsReadyOnlyOnceItListensAndStopsCleanlyOnSigterm) {
  TTempDir dir;
  TNotifySocket notify(dir.File("notify"));
  const TNotifyEnvironment environment(dir.File("notify"));  // before any thread of the test starts
  q518sim::Simulator encoder;
  const std::uint16_t port = FreePort();
  WriteFile(dir.File("Option.ini"), "[SysOption]\r\nWebPortNo=0\r\nDoorlockPortNo=" + std::to_string(port) +
                                        "\r\n[DoorlockOption]\r\nPortName=" + encoder.devicePath() +
                                        "\r\nAgentNum=258\r\n");

  TChild host(VELMORD_BINARY, {"--data-dir", dir.Path()});  // no --headless: the service has no windows
  EXPECT_EQ(notify.Next(), "READY=1");
  // Ready means listening: the first attempt to connect must succeed.
  TTestClient client(port);
  // CardYearBase left at 2000: today's cards would be refused, and the panel says so first.
  EXPECT_EQ(host.ReadLine().rfind("警告：今天（", 0), 0u);
  EXPECT_EQ(host.ReadLine(), "门锁接口监听服务器已经启动...");
  client.Send("<DoorRequest type=\"ReadCard\"></DoorRequest>" + std::string(1, '\0'));
  EXPECT_EQ(client.ReadAll().rfind("<DoorResponse>", 0), 0u);
  EXPECT_TRUE(notify.Empty());

  host.Signal(SIGTERM);
  EXPECT_EQ(notify.Next(), "STOPPING=1");
  EXPECT_EQ(host.Wait(), 0);
}

TEST(Service, AListenerThatCannotStartIsNeverReportedReady) {
  TTempDir dir;
  TNotifySocket notify(dir.File("notify"));
  const TNotifyEnvironment environment(dir.File("notify"));
  WriteFile(dir.File("Option.ini"),
            "[SysOption]\r\nWebPortNo=0\r\nDoorlockPortNo=70000\r\n[DoorlockOption]\r\nPortName=" +
                dir.File("no-such-port") + "\r\n");

  TChild host(VELMORD_BINARY, {"--data-dir", dir.Path()});
  EXPECT_EQ(host.Wait(), 1);  // systemd restarts a service that fails
  EXPECT_TRUE(notify.Empty());
}

// systemd's WatchdogSec=200ms as the host sees it: a ping is due every 100 ms.
constexpr auto WatchdogSec = 200ms;
const std::string WatchdogUsec = "WATCHDOG_USEC=" + std::to_string(std::chrono::microseconds(WatchdogSec).count());

// A velmord for the watchdog's tests, with an encoder and a notify socket of its own.
struct TWatchedHost {
  explicit TWatchedHost(std::vector<std::string> AEnvironment) {
    WriteFile(Dir.File("Option.ini"), "[SysOption]\r\nWebPortNo=0\r\nDoorlockPortNo=" + std::to_string(Port) +
                                          "\r\n[DoorlockOption]\r\nPortName=" + Encoder.devicePath() +
                                          "\r\nAgentNum=258\r\nCardYearBase=2016\r\n");
    AEnvironment.push_back("NOTIFY_SOCKET=" + Dir.File("notify"));
    Host.emplace(VELMORD_BINARY, std::vector<std::string>{"--data-dir", Dir.Path()}, std::move(AEnvironment));
  }

  TTempDir Dir;
  TNotifySocket Notify{Dir.File("notify")};
  q518sim::Simulator Encoder;
  const std::uint16_t Port = FreePort();
  std::optional<TChild> Host;
};

TEST(Service, PingsTheWatchdogAtHalfItsIntervalWhileTheIntakeTakesWork) {
  TWatchedHost watched({WatchdogUsec});
  ASSERT_EQ(watched.Notify.Next(), "READY=1");
  const auto start = std::chrono::steady_clock::now();
  for (int ping = 1; ping <= 10; ++ping) {
    ASSERT_EQ(watched.Notify.Next(), "WATCHDOG=1") << "ping " << ping;
    if (ping == 5) {  // a request served in between changes nothing
      TTestClient client(watched.Port);
      client.Send("<DoorRequest type=\"ReadCard\"></DoorRequest>" + std::string(1, '\0'));
      EXPECT_EQ(client.ReadAll().rfind("<DoorResponse>", 0), 0u);
    }
  }
  // Nine gaps of half the interval: not faster, and on the whole well within what systemd allows.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 9 * WatchdogSec / 2 - WatchdogSec / 4);
  EXPECT_LT(elapsed, 10 * WatchdogSec);

  watched.Host->Signal(SIGTERM);
  std::string notice;
  while ((notice = watched.Notify.Next()) == "WATCHDOG=1") {
  }
  EXPECT_EQ(notice, "STOPPING=1");
  EXPECT_TRUE(watched.Notify.Empty());  // no ping once stopping
  EXPECT_EQ(watched.Host->Wait(), 0);
}

// What systemctl status shows: the listener's port and the last card operation, told when they
// change and only then; nothing a request sends can break the line.
TEST(Service, TellsSystemdItsListenerAndTheLastCardOperationWhenTheyChange) {
  TWatchedHost watched({});
  ASSERT_EQ(watched.Notify.Next(), "READY=1");
  const std::string listening = "监听中 :" + std::to_string(watched.Port) + "；";
  EXPECT_EQ(watched.Notify.NextStatus(), listening + "尚无卡操作");
  const auto request = [&](const std::string& ABody) {
    TTestClient client(watched.Port);
    client.Send(ABody + std::string(1, '\0'));
    return client.ReadAll();
  };
  const std::string read = "<DoorRequest type=\"ReadCard\"></DoorRequest>";
  ASSERT_NE(request(read).find("<ResultCode>"), std::string::npos);
  const std::string first = watched.Notify.NextStatus();
  EXPECT_EQ(first.rfind(listening + "上次卡操作 读卡 结果 ", 0), 0u) << first;
  request(read);  // the same outcome: nothing to tell

  q518sim::Faults noAnswer;
  noAnswer.silent = true;
  watched.Encoder.setFaults(noAnswer);
  request(read);
  // The next line told is the silent encoder's: the second read told nothing.
  EXPECT_EQ(watched.Notify.NextStatus(), listening + "上次卡操作 读卡 结果 500（发卡器无应答）");

  // A room code with line breaks, refused before the encoder: its reason stays on one line.
  watched.Encoder.setFaults({});
  request(
      "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterID>R1</RegisterID><BuildingCode>00</BuildingCode>"
      "<FloorCode>01</FloorCode><RoomCode>01\nREADY=1\n01</RoomCode><GuestName>李四</GuestName>"
      "<CheckInDate>2026-08-26</CheckInDate><CheckInTime>15:30:00</CheckInTime><CheckOutDate>2026-08-27</CheckOutDate>"
      "<CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy></DoorRequest>");
  const std::string refused = watched.Notify.NextStatus();
  EXPECT_EQ(refused.rfind(listening + "上次卡操作 发卡 结果 ", 0), 0u) << refused;
  EXPECT_EQ(refused.find_first_of("\r\n"), std::string::npos) << refused;
  EXPECT_TRUE(watched.Notify.Empty());

  watched.Host->Signal(SIGTERM);
  EXPECT_EQ(watched.Notify.Next(), "STOPPING=1");
  EXPECT_EQ(watched.Host->Wait(), 0);
}

// A hang of the workers or of the listener's thread, made through the test hook after three pings:
// the pings stop, so systemd would restart the host; SIGTERM still stops it cleanly.
TEST(Service, StopsPingingTheWatchdogWhenTheWorkersOrTheListenerHang) {
  for (const std::string what : {"workers", "listener"}) {
    SCOPED_TRACE(what);
    TWatchedHost watched({WatchdogUsec, "VELMOR_TEST_STALL=" + what + ":3"});
    ASSERT_EQ(watched.Notify.Next(), "READY=1");
    for (int ping = 1; ping <= 3; ++ping) ASSERT_EQ(watched.Notify.Next(), "WATCHDOG=1") << "ping " << ping;
    // Five times the interval after which systemd gives up on the host.
    EXPECT_EQ(watched.Notify.Next(5 * WatchdogSec), "");

    watched.Host->Signal(SIGTERM);
    EXPECT_EQ(watched.Notify.Next(), "STOPPING=1");
    EXPECT_EQ(watched.Host->Wait(), 0);
  }
}

TEST(Service, WithoutAWatchdogNothingIsPinged) {
  TWatchedHost watched({});
  ASSERT_EQ(watched.Notify.Next(), "READY=1");
  EXPECT_EQ(watched.Notify.Next(2 * WatchdogSec), "");
  watched.Host->Signal(SIGTERM);
  EXPECT_EQ(watched.Notify.Next(), "STOPPING=1");
  EXPECT_EQ(watched.Host->Wait(), 0);
}

// The intake's health probe itself, with workers held in real requests: it needs a worker that
// comes free, not an empty queue, and gives up at once when asked to.
TEST(Watchdog, TheProbeNeedsAFreeWorkerAndAnOpenListener) {
  std::mutex lock;
  std::condition_variable changed;
  std::set<std::string> started, released;
  TTcpServer::TOptions options;
  options.Allowed = TAllowedClients::Parse("127.0.0.1");
  options.Workers = 2;
  TTcpServer server(
      [&](TConnection&, const std::string& request) {
        std::unique_lock held(lock);
        started.insert(request);
        changed.notify_all();
        changed.wait(held, [&] { return released.count(request) > 0; });
      },
      options);
  const auto release = [&](const std::string& request) {
    std::lock_guard held(lock);
    released.insert(request);
    changed.notify_all();
  };
  server.Start(0);
  EXPECT_TRUE(server.Responsive(10s));

  std::vector<std::unique_ptr<TTestClient>> clients;
  for (const std::string request : {"a", "b", "c"}) {
    clients.push_back(std::make_unique<TTestClient>(server.Port()));
    clients.back()->Send(request + std::string(1, '\0'));
  }
  std::string queued;  // the request no worker could take
  {
    std::unique_lock held(lock);
    ASSERT_TRUE(changed.wait_for(held, 10s, [&] { return started.size() == 2; }));
    for (const std::string request : {"a", "b", "c"})
      if (!started.count(request)) queued = request;
  }
  ASSERT_TRUE(server.WaitForConnectionCount(3, 10s));
  EXPECT_FALSE(server.Responsive(WatchdogSec / 2));  // both workers busy

  {  // asked to stop, it gives up at once rather than after its ten seconds
    std::stop_source stop;
    const std::jthread stopper([&] {
      std::unique_lock held(lock);
      changed.wait_for(held, WatchdogSec / 2, [] { return false; });
      stop.request_stop();
    });
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(server.Responsive(10s, stop.get_token()));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  }

  // The worker that comes free takes the probe before the request still queued, which it then serves.
  release(queued == "a" ? "b" : "a");
  EXPECT_TRUE(server.Responsive(10s));
  {
    std::unique_lock held(lock);
    ASSERT_TRUE(changed.wait_for(held, 10s, [&] { return started.count(queued) > 0; }));
  }
  for (const std::string request : {"a", "b", "c"}) release(request);
  EXPECT_TRUE(server.Responsive(10s));

  EXPECT_TRUE(server.Stop());
  EXPECT_FALSE(server.Responsive(WatchdogSec / 2));  // nothing listens any more
}

// The hook behind VELMOR_TEST_STALL, in-process: either kind of stall keeps the probe from being
// answered from the moment the hook returns, and the listener's stop ends it.
TEST(Watchdog, TheStallHookHoldsTheWorkersOrTheListenerUntilTheStop) {
  for (const auto what : {TStallHook::TWhat::Workers, TStallHook::TWhat::Listener}) {
    SCOPED_TRACE(what == TStallHook::TWhat::Workers ? "workers" : "listener");
    TTcpServer::TOptions options;
    options.Allowed = TAllowedClients::Parse("127.0.0.1");
    options.Workers = 3;
    TTcpServer server([](TConnection& AConnection, const std::string&) { WriteResponse(AConnection, "ok"); }, options);
    server.Start(0);
    ASSERT_TRUE(server.Responsive(10s));

    Stall(server, what);
    EXPECT_FALSE(server.Responsive(WatchdogSec / 2));
    EXPECT_TRUE(server.Stop());
    EXPECT_EQ(server.WorkerCount(), 0u);
  }
}

}  // namespace
