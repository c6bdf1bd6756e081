// How much the host adds to a card issue: the time of a whole IssueCard request over loopback TCP
// (parse, record store, driver, library, response) against CreateGuestCard alone, both with the
// simulated encoder at real 9600-baud byte timing. Usage: issue_bench [rounds]
#include <crondel.h>

#include <Q518Simulator.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BaseDoorlock.h"
#include "DoorlockRecordManager.h"
#include "Globals.h"
#include "HandlerFactory.h"
#include "InterfaceServer.h"
#include "Q518Doorlock.h"
#include "Startup.h"
#include "SysOption.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

class TNullMemo final : public TInfoMemo {
public:
  void AddLine(const std::string&) override {}
};

double Ms(Clock::duration ADuration) { return std::chrono::duration<double, std::milli>(ADuration).count(); }

void Print(const char* AWhat, std::vector<double> ATimes) {
  std::sort(ATimes.begin(), ATimes.end());
  std::printf("%-36s p50 %8.2f ms   min %8.2f ms   max %8.2f ms\n", AWhat, ATimes[ATimes.size() / 2], ATimes.front(),
              ATimes.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 9;
  q518sim::Options simOptions;
  simOptions.lineTiming = true;
  q518sim::Simulator sim(simOptions);

  velmor_test::TTempDir dir;
  velmor_test::WriteFile(dir.File("Option.ini"),
                         "[SysOption]\r\nDoorlockPortNo=0\r\n[DoorlockOption]\r\nPortName=" + sim.devicePath() +
                             "\r\nAgentNum=258\r\nUseNativeDoorlockDb=0\r\nSaveDoorlockRecord=1\r\n");
  CreateRecordDatabase(dir.File("Client.db"));
  THostObjects objects(dir.Path());
  TQ518Doorlock driver(objects.DoorlockSettings());
  Doorlock = &driver;
  InterfaceMode = TInterfaceMode::Door;
  TNullMemo memo;
  const THandlerServices services(objects.Settings(), &driver, objects.Store(), nullptr, nullptr);
  TInterfaceServer server(memo, *SysOption, services.Factory());
  server.StartServer();

  const std::string request =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DoorRequest type=\"IssueCard\"><RequestID/><RegisterID>R1"
      "</RegisterID><BuildingCode>00</BuildingCode><FloorCode>01</FloorCode><RoomCode>1048576</RoomCode>"
      "<GuestName>张三</GuestName><CheckInDate>2010-08-26</CheckInDate><CheckInTime>15:30:00</CheckInTime>"
      "<CheckOutDate>2010-08-27</CheckOutDate><CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy>"
      "</DoorRequest>" +
      std::string(1, '\0');

  std::vector<double> library, whole;
  const GuestCardInfo info = Q518::PlanGuestCard("1048576", EncodeDateTime({2010, 8, 26, 15, 30, 0, 0}),
                                                 EncodeDateTime({2010, 8, 27, 12, 0, 0, 0}), false)
                                 .Info;
  const auto agent = Q518::AgentNumBytes("258");
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    if (CreateGuestCard(sim.devicePath().c_str(), agent.data(), &info) != 0) std::printf("library call failed\n");
    library.push_back(Ms(Clock::now() - t0));

    t0 = Clock::now();
    velmor_test::TTestClient client(server.Port());
    client.Send(request);
    const std::string answer = client.ReadAll();
    whole.push_back(Ms(Clock::now() - t0));
    if (answer.find("<ResultCode>200</ResultCode>") == std::string::npos)
      std::printf("request failed: %s\n", answer.c_str());
  }
  std::printf("IssueCard at 9600-baud byte timing, %d rounds each\n", rounds);
  Print("CreateGuestCard alone", library);
  Print("IssueCard request, TCP in to out", whole);
  std::sort(library.begin(), library.end());
  std::sort(whole.begin(), whole.end());
  std::printf("host overhead at p50: %.2f ms (aim: under 10 ms)\n",
              whole[whole.size() / 2] - library[library.size() / 2]);

  server.StopServer();
  Doorlock = nullptr;
  return 0;
}
