// velmord, the host as systemd runs it: headless without being asked, ready only once it listens,
// and a clean stop on SIGTERM, each told to the service manager's notify socket.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include <Q518Simulator.h>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace {

using velmor_test::FreePort;
using velmor_test::TChild;
using velmor_test::TTempDir;
using velmor_test::TTestClient;
using velmor_test::WriteFile;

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

  // The next message, or "" when none comes within ten seconds.
  std::string Next() {
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return "";
    char buffer[4096];
    const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }
  // True when nothing is waiting to be read.
  bool Empty() {
    pollfd p{FFd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

private:
  std::string FPath;
  int FFd = -1;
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
  WriteFile(dir.File("Option.ini"), "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) +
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
            "[SysOption]\r\nDoorlockPortNo=70000\r\n[DoorlockOption]\r\nPortName=" + dir.File("no-such-port") + "\r\n");

  TChild host(VELMORD_BINARY, {"--data-dir", dir.Path()});
  EXPECT_EQ(host.Wait(), 1);  // systemd restarts a service that fails
  EXPECT_TRUE(notify.Empty());
}

}  // namespace
