// Start-up time of the velmor program: from the moment it is started to the moment its listener
// accepts a TCP connection, for the console (on Qt's offscreen platform) and for --headless.
// Each run gets a fresh data folder and a free port; the encoder port names a path that does not
// exist, so no serial device is ever opened.
//   startup_bench [RUNS]
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

using velmor_test::FreePort;

bool Accepts(unsigned short APort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(APort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

// One start of the program; the milliseconds until its listener accepted, or -1.
double StartOnce(bool AHeadless, const std::string& ARuntimeDir) {
  velmor_test::TTempDir data;
  const unsigned short port = FreePort();
  velmor_test::WriteFile(data.File("Option.ini"), "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) +
                                                      "\r\n[DoorlockOption]\r\nPortName=" + data.File("no-encoder") +
                                                      "\r\nAgentNum=258\r\n");
  const Clock::time_point start = Clock::now();
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("XDG_RUNTIME_DIR", ARuntimeDir.c_str(), 1);
    std::vector<const char*> args{VELMOR_PROGRAM, "--data-dir", data.Path().c_str()};
    if (AHeadless) args.push_back("--headless");
    args.push_back(nullptr);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execv(VELMOR_PROGRAM, const_cast<char* const*>(args.data()));
    ::_exit(127);
  }
  // The program says nothing when it is ready, so the connect is retried; a refused connect on
  // loopback costs microseconds.
  double elapsed = -1;
  const Clock::time_point giveUp = start + std::chrono::seconds(20);
  while (Clock::now() < giveUp) {
    if (Accepts(port)) {
      elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return -1;  // it ended before listening
    ::usleep(200);
  }
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  return elapsed;
}

void Report(const char* AName, std::vector<double> ATimes) {
  std::sort(ATimes.begin(), ATimes.end());
  if (ATimes.empty() || ATimes.front() < 0) {
    std::printf("%-22s failed to start\n", AName);
    return;
  }
  std::printf("%-22s runs %2zu   min %7.1f ms   median %7.1f ms   max %7.1f ms\n", AName, ATimes.size(), ATimes.front(),
              ATimes[ATimes.size() / 2], ATimes.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  velmor_test::TTempDir runtime;  // Qt's private runtime folder
  ::chmod(runtime.Path().c_str(), 0700);
  std::printf("velmor start-up, program start to listener accepting (%s)\n", VELMOR_PROGRAM);
  struct {
    const char* name;
    bool headless;
  } modes[] = {{"console (offscreen)", false}, {"headless", true}};
  for (const auto& mode : modes) {
    if (!mode.headless && !VELMOR_HAS_CONSOLE) continue;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(StartOnce(mode.headless, runtime.Path()));
    Report(mode.name, times);
  }
  return 0;
}
