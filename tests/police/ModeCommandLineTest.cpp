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

#include "ChildProcess.h"
#include "TestSupport.h"

using velmor_test::TTempDir;
using velmor_test::TTestClient;
using velmor_test::WriteFile;

using velmor_test::FreePort;
using TChild = velmor_test::TVelmor;

namespace {

// Waits until the host accepts connections on APort, sends the request with the NUL byte that ends
// it, and returns every byte the host sends back until it closes.
std::string Exchange(std::uint16_t APort, const std::string& ARequest) {
  const auto client = TTestClient::ConnectWhenListening(APort);
  client->Send(ARequest + std::string(1, '\0'));
  return client->ReadAll();
}

}  // namespace

TEST(ModeCommandLine, PoliceUnitServesOnThePolicePort) {
  TTempDir dir;
  const std::uint16_t port = FreePort();
  WriteFile(dir.File("Option.ini"), "[SysOption]\r\nWebPortNo=0\r\nPolicePortNo=" + std::to_string(port) + "\r\n");
  WriteFile(dir.File("PoliceGuest.txt"), "RoomNo=0101\nGenderID=2\n");
  // Option.ini gives the police port, and PoliceGuest.txt holds GenderID=2; the answer should then
  // carry SalutationID 3, the gender code plus one.
  TChild host({"--headless", "--data-dir", dir.Path(), "--mode", "police", "--unit", SAMPLE_POLICE_UNIT});
  // The first line on stdout must be the start message before any request is sent.
  EXPECT_EQ(host.ReadLine(), "公安接口监听服务器已经启动...");
  const std::string answer = Exchange(port, "<q/>");
  EXPECT_NE(answer.find("<RoomNo>0101</RoomNo>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("<SalutationID>3</SalutationID>"), std::string::npos) << answer;
  // One line per request on the panel; the police answer has no result code, the line says what it held.
  EXPECT_EQ(velmor_test::ActivityWithoutTimes(host.ReadLine()), "<time> 公安 查询旅客 结果 有旅客记录 用时 <n> ms");
  // SIGTERM should give the stop line, exit status 0 and nothing on stderr, so a clean shutdown is
  // checked as well.
  host.Signal(SIGTERM);
  EXPECT_EQ(host.ReadLine(), "接口监听服务器已经停止。");
  EXPECT_EQ(host.Wait(), 0);
  EXPECT_EQ(host.ReadAllErr(), "");
}

// No --unit is given, so a ReadMemberCard request gets result code 500 and a read failure message
// instead of card data.
TEST(ModeCommandLine, MemberModeWithoutUnitAnswersFailures) {
  TTempDir dir;
  const std::uint16_t port = FreePort();
  WriteFile(dir.File("Option.ini"), "[SysOption]\r\nWebPortNo=0\r\nMemberPortNo=" + std::to_string(port) + "\r\n");
  TChild host({"--headless", "--data-dir", dir.Path(), "--mode", "member"});
  EXPECT_EQ(host.ReadLine(), "会员卡接口监听服务器已经启动...");
  const std::string answer = Exchange(port, "<r type=\"ReadMemberCard\"><a/><b>1</b></r>");
  EXPECT_NE(answer.find("<ResultCode>500</ResultCode><ResultMessage>读卡失败</ResultMessage>"), std::string::npos)
      << answer;
  EXPECT_EQ(velmor_test::ActivityWithoutTimes(host.ReadLine()), "<time> 会员卡 读会员卡 结果 500 用时 <n> ms");
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0);
}

TEST(ModeCommandLine, UnitThatCannotBeLoadedStopsTheStartWithOneLine) {
  TTempDir dir;
  WriteFile(dir.File("Option.ini"),
            "[SysOption]\r\nWebPortNo=0\r\nPolicePortNo=" + std::to_string(FreePort()) + "\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  // Three refusals: a path in the temp folder where no library exists, and each sample unit loaded
  // in the other mode, so its factory symbol is missing.
  const Case cases[] = {
      {{"--mode", "police", "--unit", dir.File("libnothing.so")}, "cannot load the unit library"},
      {{"--mode", "police", "--unit", SAMPLE_MEMBER_UNIT}, "does not export CreatePoliceUnit"},
      {{"--mode", "member", "--unit", SAMPLE_POLICE_UNIT}, "does not export CreateMemberUnit"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--headless", "--data-dir", dir.Path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    TChild host(args);
    // The process is expected to exit on its own, with a non-zero status, before any signal.
    EXPECT_NE(host.Wait(), 0) << c.reason;
    const std::string err = host.ReadAllErr();
    // Exactly one newline on stderr means the refusal is a single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }
}
