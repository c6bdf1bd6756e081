// Time per card call against the simulator at real 9600-baud byte timing, as a plain program that
// builds for Linux and for Windows alike: scripts/test-windows.sh runs both builds in one go and
// prints the ratio. On Linux the simulator runs in this process; the Windows build reaches one in
// a q518sim-hub through the COM port the hub names.
//
// Prints one line per call: "<call> <mean ms> <min ms> <max ms> <calls>".
#include "GuestCardFixture.h"
#include "Q518Simulator.h"
#include "crondel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <vector>

namespace {

const uint8_t kAgent[4] = {0x02, 0x01, 0x00, 0x00};

struct TFigures {
  double Mean = 0, Min = 0, Max = 0;
};

TFigures Time(int ACalls, const std::function<bool()>& ACall) {
  std::vector<double> ms;
  for (int i = 0; i < ACalls; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!ACall()) throw std::runtime_error("a card call failed");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  TFigures f;
  for (double m : ms) f.Mean += m;
  f.Mean /= static_cast<double>(ms.size());
  f.Min = *std::min_element(ms.begin(), ms.end());
  f.Max = *std::max_element(ms.begin(), ms.end());
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  try {
    q518sim::Options options;
    options.lineTiming = true;
    q518sim::Simulator sim(options);
    const std::string port = sim.devicePath();
    const GuestCardInfo record = guest(300u << 20, 2012, 5, 5, 10, 1, 2, 3);
    // One call of each first, outside the figures: the first open of a port costs more.
    GuestCardInfo read{};
    if (ReadGuestCardInfo(port.c_str(), &read) != 0) throw std::runtime_error("the simulator does not answer");
    const TFigures readFigures = Time(calls, [&] { return ReadGuestCardInfo(port.c_str(), &read) == 0; });
    const TFigures createFigures = Time(calls, [&] { return CreateGuestCard(port.c_str(), kAgent, &record) == 0; });
    std::printf("ReadGuestCardInfo %.2f %.2f %.2f %d\n", readFigures.Mean, readFigures.Min, readFigures.Max, calls);
    std::printf("CreateGuestCard %.2f %.2f %.2f %d\n", createFigures.Mean, createFigures.Min, createFigures.Max, calls);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "card_call_timing: %s\n", e.what());
    return 1;
  }
  return 0;
}
