// A long steady run of the service: a mix of card requests (new cards, copies, reads, erasures),
// requests the host refuses (a room it cannot map, a lock number that is none, a document that is
// not well formed, an unknown type) and connections closed without a request, against encoders on
// simulators without line timing, records kept in Client.db. Prints the host's resident size every so many requests,
// and at the end how far it moved from its size after the first block.
//
//   soak_bench [REQUESTS] [--every N] [--encoders N] [--data-dir DIR] [--host PATH]
//     REQUESTS    requests in all (default 200000)
//     --every     requests between two figures (default 10000)
//     --encoders  encoders on simulators, each with two clients of its own (default 16)
//     --data-dir  the host's data folder, kept afterwards (default: a temporary one, removed)
//     --host      the service program (default: velmord of this build)
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Q518Simulator.h>

#include "ChildProcess.h"
#include "EncoderSims.h"
#include "HostFiles.h"
#include "TestSupport.h"

namespace {

using TClock = std::chrono::steady_clock;

// The host's resident and heap figures from /proc, in KiB.
struct TMemory {
  long Rss = 0;
  long Anon = 0;
};

double MiB(long AKiB) { return static_cast<double>(AKiB) / 1024.0; }

TMemory MemoryOf(pid_t APid) {
  std::ifstream status("/proc/" + std::to_string(APid) + "/status");
  TMemory m;
  std::string key;
  long value = 0;
  std::string unit;
  while (status >> key) {
    if (key == "VmRSS:" && status >> value >> unit)
      m.Rss = value;
    else if (key == "RssAnon:" && status >> value >> unit)
      m.Anon = value;
    else
      status.ignore(4096, '\n');
  }
  return m;
}

std::string Issue(std::size_t AIndex, bool ACopy) {
  // Locks 1..2000 (a room number is a signed 32-bit number), stays of a day or two within the
  // card's years.
  const std::string room = std::to_string((1u + AIndex % 2000) << 20);
  const int day = 1 + static_cast<int>(AIndex % 27);
  char in[16], out[16];
  std::snprintf(in, sizeof in, "2027-03-%02d", day);
  std::snprintf(out, sizeof out, "2027-03-%02d", day + 1 + static_cast<int>(AIndex % 2));
  return velmor_test::IssueRequest(room, in, "12:00:00", out, "12:00:00", ACopy ? "1" : "0", "张三",
                                   "R" + std::to_string(AIndex));
}

// The request of step AIndex of the mix, and whether an answer of "200" is expected: half of
// them card calls.
std::pair<std::string, bool> Request(std::size_t AIndex) {
  switch (AIndex % 10) {
    case 0:
    case 6:
      return {Issue(AIndex, false), true};
    case 1:
      return {Issue(AIndex - 1, true), true};
    case 2:
      return {"<DoorRequest type=\"ReadCard\"/>", true};
    case 7:
      return {"<DoorRequest type=\"EraseCard\"/>", true};
    case 3:
      return {velmor_test::IssueRequest("abc", "2027-03-01", "12:00:00", "2027-03-02", "12:00:00", "0"), false};
    case 4:
      return {"<DoorRequest type=\"IssueCard\"><RoomCode>", false};
    case 8:
      return {"<DoorRequest type=\"Other\"/>", false};
    case 9:
      return {velmor_test::IssueRequest("1048577", "2027-03-01", "12:00:00", "2027-03-02", "12:00:00", "0"), false};
    default:
      return {"", false};  // connected and closed without a word
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t total = 200000, every = 10000, encoders = 16;
  std::string host = VELMORD_BINARY, kept;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto number = [&] { return i + 1 < argc ? std::strtoul(argv[++i], nullptr, 10) : 0ul; };
    if (arg == "--host" && i + 1 < argc) {
      host = argv[++i];
    } else if (arg == "--data-dir" && i + 1 < argc) {
      kept = argv[++i];
    } else if (arg == "--every") {
      every = std::max(1ul, number());
    } else if (arg == "--encoders") {
      encoders = std::max(1ul, number());
    } else if (!arg.empty() && arg[0] != '-') {
      total = std::max(1ul, std::strtoul(arg.c_str(), nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: soak_bench [requests] [--every N] [--encoders N] [--data-dir DIR] [--host PATH]\n");
      return 2;
    }
  }

  const velmor_test::TEncoderSims sims(encoders, false);
  velmor_test::TTempDir temporary;
  const std::string dir = kept.empty() ? temporary.Path() : kept;
  velmor_test::WriteFile(dir + "/Option.ini", sims.OptionIni("SaveDoorlockRecord=1\r\nCardYearBase=2016\r\n"));
  {
    velmor_test::TChild init(host.c_str(), {"--init-db", "--data-dir", dir});
    if (init.Wait() != 0) {
      std::fprintf(stderr, "soak_bench: %s --init-db failed\n", host.c_str());
      return 1;
    }
  }
  velmor_test::TChild service(host.c_str(), {"--data-dir", dir});
  for (const auto port : sims.Ports) velmor_test::TTestClient::ConnectWhenListening(port);
  // The panel's lines are read as they come, so that the host never waits on a full pipe.
  std::thread panel([&service] {
    while (!service.ReadLine().empty()) {
    }
  });

  const std::size_t clients = 2 * encoders;
  std::printf(
      "soak: %zu requests by %zu clients to %zu encoders; half of them card calls (new cards, copies, reads, "
      "erasures), the rest refusals and bare connections; records in Client.db\n\n",
      total, clients, encoders);
  std::printf("requests   req/s   RSS MiB  anon MiB  RSS since first block\n");
  std::fflush(stdout);

  std::atomic<std::size_t> next{0}, done{0}, unexpected{0};
  std::mutex printing;
  long firstRss = -1, maxDelta = 0;
  auto blockStart = TClock::now();
  std::vector<std::thread> senders;
  for (std::size_t c = 0; c < clients; ++c)
    senders.emplace_back([&, port = sims.Ports[c % encoders]] {
      for (std::size_t i; (i = next.fetch_add(1)) < total;) {
        const auto [request, ok] = Request(i);
        std::string answer;
        try {
          velmor_test::TTestClient client(port);
          // A bare connection is closed at once, unanswered.
          if (!request.empty()) {
            client.Send(request + std::string(1, '\0'));
            answer = client.ReadAll();
          }
        } catch (const std::exception&) {
        }
        const bool answered200 = answer.find("<ResultCode>200</ResultCode>") != std::string::npos;
        if (!request.empty() && answered200 != ok && unexpected.fetch_add(1) < 3) {
          // The first few are shown: a mix that goes wrong measures something else.
          std::lock_guard hold(printing);
          std::fprintf(stderr, "unexpected answer to request %zu: %s\n", i, answer.c_str());
        }
        const std::size_t count = done.fetch_add(1) + 1;
        if (count % every != 0) continue;
        std::lock_guard hold(printing);
        const TMemory m = MemoryOf(service.Pid());
        if (firstRss < 0) firstRss = m.Rss;
        maxDelta = std::max(maxDelta, std::labs(m.Rss - firstRss));
        const auto now = TClock::now();
        const double seconds = std::chrono::duration<double>(now - blockStart).count();
        blockStart = now;
        std::printf("%8zu  %6.0f  %8.2f  %8.2f  %+8.2f MiB\n", count, static_cast<double>(every) / seconds, MiB(m.Rss),
                    MiB(m.Anon), MiB(m.Rss - firstRss));
        std::fflush(stdout);
      }
    });
  for (auto& s : senders) s.join();
  const TMemory last = MemoryOf(service.Pid());
  service.Signal(SIGTERM);
  service.Wait();
  panel.join();

  std::printf(
      "\nresident size after the first %zu requests %.2f MiB, at the end %.2f MiB; largest distance %.2f MiB "
      "(limit 2)\n",
      every, MiB(firstRss), MiB(last.Rss), MiB(maxDelta));
  std::printf("answers other than expected: %zu\n", unexpected.load());
  return 0;
}
