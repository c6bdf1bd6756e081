// The velmor program in police and member-card mode, started as an installer starts it:
// --mode and --unit on the command line, the listener on the mode's port, refusals on stderr.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "TestSupport.h"

using velmor_test::TTempDir;
using velmor_test::TTestClient;
using velmor_test::WriteFile;

namespace {

// The program as a child process, its standard output and error on pipes.
class TChild {
public:
  explicit TChild(std::vector<std::string> AArgs) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      std::vector<char*> argv{const_cast<char*>(VELMOR_BINARY)};
      for (auto& a : AArgs) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(VELMOR_BINARY, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    FOut = out[0];
    FErr = err[0];
  }
  ~TChild() {
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    ::close(FOut);
    ::close(FErr);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  // One line of standard output, waiting at most ten seconds for it.
  std::string ReadLine() { return ReadLineFrom(FOut, FOutBuffer); }
  std::string ReadAllErr() {
    std::string all, line;
    while (!(line = ReadLineFrom(FErr, FErrBuffer)).empty()) all += line + "\n";
    return all;
  }
  void Signal(int ASignal) { ::kill(FPid, ASignal); }
  int Wait() {
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

private:
  static std::string ReadLineFrom(int AFd, std::string& ABuffer) {
    for (;;) {
      const auto eol = ABuffer.find('\n');
      if (eol != std::string::npos) {
        std::string line = ABuffer.substr(0, eol);
        ABuffer.erase(0, eol + 1);
        return line;
      }
      pollfd p{AFd, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return "";
      char chunk[512];
      const ssize_t n = ::read(AFd, chunk, sizeof chunk);
      if (n <= 0) return std::exchange(ABuffer, "");
      ABuffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t FPid = -1;
  int FOut = -1, FErr = -1;
  std::string FOutBuffer, FErrBuffer;
};

// A port that was free a moment ago.
std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string Exchange(std::uint16_t APort, const std::string& ARequest) {
  const auto client = TTestClient::ConnectWhenListening(APort);
  client->Send(ARequest + std::string(1, '\0'));
  return client->ReadAll();
}

}  // namespace

TEST(ModeCommandLine, PoliceUnitServesOnThePolicePort) {
  TTempDir dir;
  const std::uint16_t port = FreePort();
  WriteFile(dir.File("Option.ini"), "[SysOption]\r\nPolicePortNo=" + std::to_string(port) + "\r\n");
  WriteFile(dir.File("PoliceGuest.txt"), "RoomNo=0101\nGenderID=2\n");
  TChild host({"--headless", "--data-dir", dir.Path(), "--mode", "police", "--unit", SAMPLE_POLICE_UNIT});
  EXPECT_EQ(host.ReadLine(), "公安接口监听服务器已经启动...");
  const std::string answer = Exchange(port, "<q/>");
  EXPECT_NE(answer.find("<RoomNo>0101</RoomNo>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("<SalutationID>3</SalutationID>"), std::string::npos) << answer;
  host.Signal(SIGTERM);
  EXPECT_EQ(host.ReadLine(), "接口监听服务器已经停止。");
  EXPECT_EQ(host.Wait(), 0);
  EXPECT_EQ(host.ReadAllErr(), "");
}

TEST(ModeCommandLine, MemberModeWithoutUnitAnswersFailures) {
  TTempDir dir;
  const std::uint16_t port = FreePort();
  WriteFile(dir.File("Option.ini"), "[SysOption]\r\nMemberPortNo=" + std::to_string(port) + "\r\n");
  TChild host({"--headless", "--data-dir", dir.Path(), "--mode", "member"});
  EXPECT_EQ(host.ReadLine(), "会员卡接口监听服务器已经启动...");
  const std::string answer = Exchange(port, "<r type=\"ReadMemberCard\"><a/><b>1</b></r>");
  EXPECT_NE(answer.find("<ResultCode>500</ResultCode><ResultMessage>读卡失败</ResultMessage>"), std::string::npos)
      << answer;
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0);
}

TEST(ModeCommandLine, UnitThatCannotBeLoadedStopsTheStartWithOneLine) {
  TTempDir dir;
  WriteFile(dir.File("Option.ini"), "[SysOption]\r\nPolicePortNo=" + std::to_string(FreePort()) + "\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  const Case cases[] = {
      {{"--mode", "police", "--unit", dir.File("libnothing.so")}, "cannot load the unit library"},
      {{"--mode", "police", "--unit", SAMPLE_MEMBER_UNIT}, "does not export CreatePoliceUnit"},
      {{"--mode", "member", "--unit", SAMPLE_POLICE_UNIT}, "does not export CreateMemberUnit"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--headless", "--data-dir", dir.Path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    TChild host(args);
    EXPECT_NE(host.Wait(), 0) << c.reason;
    const std::string err = host.ReadAllErr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }
}
