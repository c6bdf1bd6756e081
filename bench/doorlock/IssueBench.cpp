// How much the host adds to a card issue: the time of a whole IssueCard request over loopback TCP
// (parse, record store, driver, library, response) against CreateGuestCard alone, both with the
// simulated encoder at real 9600-baud byte timing, the two taken in turn. Four runs: records off
// and on (the room's start and the issue record in Client.db), each on a quiet disk and while a
// second process writes and syncs a file in the same folder. Prints the host's overhead (each
// request less the library call next to it) at p50 and p99. Usage: issue_bench [rounds]
#include <crondel.h>

#include <Q518Simulator.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BaseDoorlock.h"
#include "DoorlockRecordManager.h"
#include "Globals.h"
#include "HandlerFactory.h"
#include "HostFiles.h"
#include "InterfaceServer.h"
#include "Q518Doorlock.h"
#include "Startup.h"
#include "SysOption.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration ADuration) { return std::chrono::duration<double, std::milli>(ADuration).count(); }

// Another program on the same disk: a second process that, while told to, writes 64 KiB blocks to
// AFile and syncs each one. Made before any thread exists; it does nothing but write and sync.
class TDiskWriter {
public:
  explicit TDiskWriter(const std::string& AFile) {
    int control[2];
    if (::pipe(control) != 0) std::exit(2);
    FPid = ::fork();
    if (FPid == 0) {
      ::close(control[1]);
      Run(control[0], AFile);
      ::_exit(0);
    }
    ::close(control[0]);
    FControl = control[1];
  }
  // Closing the pipe ends the writer.
  ~TDiskWriter() {
    ::close(FControl);
    ::waitpid(FPid, nullptr, 0);
  }
  TDiskWriter(const TDiskWriter&) = delete;
  TDiskWriter& operator=(const TDiskWriter&) = delete;

  void SetWriting(bool AWriting) {
    const char command = AWriting ? 'w' : 'q';
    if (::write(FControl, &command, 1) != 1) std::exit(2);
  }

private:
  static void Run(int AControl, const std::string& AFile) {
    const int fd = ::open(AFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> block(65536, 'x');
    bool writing = false;
    off_t at = 0;
    for (;;) {
      pollfd control{AControl, POLLIN, 0};
      if (::poll(&control, 1, writing ? 0 : -1) > 0) {
        char command = 0;
        if (::read(AControl, &command, 1) <= 0) return;
        writing = command == 'w';
      }
      if (!writing) continue;
      if (::pwrite(fd, block.data(), block.size(), at) > 0) ::fdatasync(fd);
      at = (at + static_cast<off_t>(block.size())) % (64 << 20);  // 64 MiB, then over again
    }
  }

  pid_t FPid = -1;
  int FControl = -1;
};

// One run: a host with its own folder and settings, ARounds of the library call and the request.
struct TRun {
  std::vector<double> Library, Whole, Overhead;
};

TRun Measure(q518sim::Simulator& ASim, const std::string& AFolder, bool ARecords, int ARounds) {
  // With records, the store keeps the room's start (now less the delay, which puts it in 2010, in
  // the locks' cycle) and every card's record; without, the card starts at the request's check-in.
  const auto delay =
      ARecords ? static_cast<long long>((Now() - EncodeDateTime({2010, 8, 26, 15, 30, 0, 0})) * 1440) : 0;
  velmor_test::WriteFile(AFolder + "/Option.ini",
                         "[SysOption]\r\nDoorlockPortNo=0\r\n[DoorlockOption]\r\nPortName=" + ASim.devicePath() +
                             "\r\nAgentNum=258\r\nUseNativeDoorlockDb=" + (ARecords ? "1" : "0") +
                             "\r\nSaveDoorlockRecord=" + (ARecords ? "1" : "0") +
                             "\r\nDelayMinutes=" + std::to_string(delay) + "\r\n");
  CreateRecordDatabase(AFolder + "/Client.db");
  THostObjects objects(AFolder);
  TQ518Doorlock driver(objects.DoorlockSettings());
  Doorlock = &driver;
  InterfaceMode = TInterfaceMode::Door;
  velmor_test::TNullMemo memo;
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
  const GuestCardInfo info = Q518::PlanGuestCard("1048576", EncodeDateTime({2010, 8, 26, 15, 30, 0, 0}),
                                                 EncodeDateTime({2010, 8, 27, 12, 0, 0, 0}), false)
                                 .Info;
  const auto agent = Q518::AgentNumBytes("258");
  TRun run;
  for (int i = 0; i < ARounds; ++i) {
    auto t0 = Clock::now();
    if (CreateGuestCard(ASim.devicePath().c_str(), agent.data(), &info) != 0) std::printf("library call failed\n");
    run.Library.push_back(Ms(Clock::now() - t0));

    t0 = Clock::now();
    velmor_test::TTestClient client(server.Port());
    client.Send(request);
    const std::string answer = client.ReadAll();
    run.Whole.push_back(Ms(Clock::now() - t0));
    if (answer.find("<ResultCode>200</ResultCode>") == std::string::npos)
      std::printf("request failed: %s\n", answer.c_str());
    run.Overhead.push_back(run.Whole.back() - run.Library.back());
  }
  server.StopServer();
  Doorlock = nullptr;
  return run;
}

double At(std::vector<double> ATimes, double AShare) {
  std::sort(ATimes.begin(), ATimes.end());
  const auto index = static_cast<std::size_t>(AShare * static_cast<double>(ATimes.size() - 1) + 0.5);
  return ATimes[index];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 25;
  velmor_test::TTempDir dir;
  TDiskWriter writer(dir.File("other-program.dat"));  // before any thread: the simulator has one

  q518sim::Options simOptions;
  simOptions.lineTiming = true;
  q518sim::Simulator sim(simOptions);

  std::printf("IssueCard at 9600-baud byte timing, %d rounds each; overhead = request less the library call\n", rounds);
  std::printf("%-34s %10s %10s %12s %12s\n", "", "library", "request", "overhead", "overhead");
  std::printf("%-34s %10s %10s %12s %12s\n", "", "p50 ms", "p50 ms", "p50 ms", "p99 ms");
  int folder = 0;
  for (const bool busyDisk : {false, true}) {
    for (const bool records : {false, true}) {
      const std::string runFolder = dir.File("run" + std::to_string(++folder));
      std::filesystem::create_directory(runFolder);
      writer.SetWriting(busyDisk);
      const TRun run = Measure(sim, runFolder, records, rounds);
      writer.SetWriting(false);
      const std::string what =
          std::string(records ? "records on" : "records off") + (busyDisk ? ", another writer" : ", quiet disk");
      std::printf("%-34s %10.2f %10.2f %12.2f %12.2f\n", what.c_str(), At(run.Library, 0.5), At(run.Whole, 0.5),
                  At(run.Overhead, 0.5), At(run.Overhead, 0.99));
    }
  }
  return 0;
}
