// What the record store costs a card request: whole IssueCard requests over loopback TCP (a new
// card, then a copy of it, so that the copy reads the room's start) from 1 and from 8 concurrent
// clients, once with Client.db and once with a shared PostgreSQL store (a throwaway cluster of
// the bench's own), the simulated encoder without 9600-baud byte timing. Prints the requests'
// latency, the time spent in the store's calls and its share, the new card's commit of its start
// and record (SaveIssue, inside the request) alone per call, and for PostgreSQL how long the
// outbox took to reach the database after the last answer: nothing should be left waiting there.
// Usage: store_bench [requests-per-client]
#include <Q518Simulator.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "BaseDoorlock.h"
#include "DoorlockRecordManager.h"
#include "Globals.h"
#include "HandlerFactory.h"
#include "HostFiles.h"
#include "InterfaceServer.h"
#include "PgCluster.h"
#include "PgRecordStore.h"
#include "PgStoreTools.h"
#include "Q518Doorlock.h"
#include "RecordStore.h"
#include "Startup.h"
#include "SysOption.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// The host's store with a stopwatch around every call.
class TTimedStore final : public TRecordStore {
public:
  explicit TTimedStore(TRecordStore& AStore) : FStore(AStore) {}
  TRoomStart GetLastCheckInTime(const std::string& ARoomNo) override {
    return Timed([&] { return FStore.GetLastCheckInTime(ARoomNo); });
  }
  TRoomStart StartForCopy(const std::string& ARoomNo, TDateTime ACandidate) override {
    return Timed([&] { return FStore.StartForCopy(ARoomNo, ACandidate); });
  }
  void UpdateLastCheckInTime(const std::string& ARoomNo, TDateTime ATime) override {
    Timed([&] { FStore.UpdateLastCheckInTime(ARoomNo, ATime); });
  }
  // What a card leaves (its room's start and its record), as the store commits it.
  void SaveIssue(const std::string& ARoomNo, std::optional<TDateTime> ANewStart,
                 const std::optional<TIssueRecord>& ARecord) override {
    const auto start = Clock::now();
    Timed([&] { FStore.SaveIssue(ARoomNo, ANewStart, ARecord); });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!ANewStart) return;
    std::lock_guard guard(FStartLock);
    FStartCommits.push_back(ms);
  }
  void SaveIssueRecord(const std::string& ARegisterId, const std::string& ACardNo, const std::string& ARoomNo,
                       std::int32_t ACardType, TDateTime ALastCheckInTime, TDateTime ACheckInTime,
                       TDateTime ACheckOutTime, bool AIsCopy, const std::string& AGuestName,
                       TDateTime AOpratingTime) override {
    Timed([&] {
      FStore.SaveIssueRecord(ARegisterId, ACardNo, ARoomNo, ACardType, ALastCheckInTime, ACheckInTime, ACheckOutTime,
                             AIsCopy, AGuestName, AOpratingTime);
    });
  }
  double Ms() const { return static_cast<double>(FNanoseconds.load()) / 1e6; }
  // The durations of the new cards' SaveIssue calls, in milliseconds, shortest first.
  std::vector<double> StartCommits() {
    std::lock_guard guard(FStartLock);
    std::vector<double> sorted = FStartCommits;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

private:
  template <class TCall>
  std::invoke_result_t<TCall> Timed(TCall&& ACall) {
    const auto start = Clock::now();
    struct TStop {
      std::atomic<std::int64_t>& Total;
      Clock::time_point Start;
      ~TStop() { Total += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - Start).count(); }
    } stop{FNanoseconds, start};
    return ACall();
  }
  TRecordStore& FStore;
  std::atomic<std::int64_t> FNanoseconds{0};
  std::mutex FStartLock;
  std::vector<double> FStartCommits;
};

double Ms(Clock::duration ADuration) { return std::chrono::duration<double, std::milli>(ADuration).count(); }

std::string Request(int ARoom, bool ACopy) {
  return "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterID>R1</RegisterID><BuildingCode>00</BuildingCode>"
         "<FloorCode>01</FloorCode><RoomCode>" +
         std::to_string(1048576 * ARoom) +
         "</RoomCode><GuestName>张三</GuestName><CheckInDate>2010-06-01</CheckInDate><CheckInTime>12:00:00"
         "</CheckInTime><CheckOutDate>2010-06-20</CheckOutDate><CheckOutTime>12:00:00</CheckOutTime><IsCopy>" +
         (ACopy ? "1" : "0") + "</IsCopy></DoorRequest>" + std::string(1, '\0');
}

// One run: AClients clients, each sending ARequests requests (a new card and its copy in turn,
// each client its own rooms), against a host whose Option.ini adds ADatabaseLine.
void Run(const char* AStoreName, const std::string& ADatabaseLine, int AClients, int ARequests,
         const velmor_test::TPgCluster* AShared) {
  q518sim::Simulator sim;
  velmor_test::TTempDir dir;
  const int delay = static_cast<int>((Now() - EncodeDate(2010, 6, 1)) * 1440);
  velmor_test::WriteFile(
      dir.File("Option.ini"),
      "[SysOption]\r\nDoorlockPortNo=0\r\n" + ADatabaseLine + "[DoorlockOption]\r\nPortName=" + sim.devicePath() +
          "\r\nAgentNum=258\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\nDelayMinutes=" + std::to_string(delay) +
          "\r\n");
  if (ADatabaseLine.empty()) CreateRecordDatabase(dir.File("Client.db"));
  THostObjects objects(dir.Path());
  TTimedStore timed(*objects.Store());
  TQ518Doorlock driver(objects.DoorlockSettings());
  Doorlock = &driver;
  InterfaceMode = TInterfaceMode::Door;
  velmor_test::TNullMemo memo;
  const THandlerServices services(objects.Settings(), &driver, &timed, nullptr, nullptr);
  TInterfaceServer server(memo, *SysOption, services.Factory());
  server.StartServer();

  std::mutex lock;
  std::vector<double> latencies;
  int failed = 0;
  const auto begin = Clock::now();
  {
    std::vector<std::jthread> clients;
    for (int c = 0; c < AClients; ++c)
      clients.emplace_back([&, c] {
        for (int i = 0; i < ARequests; ++i) {
          const auto t0 = Clock::now();
          velmor_test::TTestClient client(server.Port());
          client.Send(Request(1 + c * ARequests + i / 2, i % 2 == 1));
          const bool ok = client.ReadAll().find("<ResultCode>200</ResultCode>") != std::string::npos;
          const double ms = Ms(Clock::now() - t0);
          std::lock_guard guard(lock);
          latencies.push_back(ms);
          failed += ok ? 0 : 1;
        }
      });
  }
  const double wall = Ms(Clock::now() - begin);
  double drained = 0;
  int looks = 0;
  if (AShared) {
    // Records the store could not take travel on after the answers: time until the last is in the
    // database. Each look is a query on a connection of its own, so one look is the least it takes.
    const std::size_t wanted = static_cast<std::size_t>(AClients * ARequests);
    while (++looks, AShared->Rows("select 1 from T_IssueCardRecord").size() < wanted)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    drained = Ms(Clock::now() - begin) - wall;
  }
  server.StopServer();
  Doorlock = nullptr;

  std::sort(latencies.begin(), latencies.end());
  double total = 0;
  for (double ms : latencies) total += ms;
  // Requests take turns at the one encoder, so with several clients most of a request's time is
  // waiting: the store's share is given of the wall time too.
  std::printf(
      "%-10s %d client(s) %3zu requests  p50 %7.1f ms  p99 %7.1f ms  %4.1f req/s  store %5.2f ms/request = "
      "%4.1f%% of request time, %4.1f%% of wall time",
      AStoreName, AClients, latencies.size(), latencies[latencies.size() / 2], latencies[latencies.size() * 99 / 100],
      1000.0 * static_cast<double>(latencies.size()) / wall, timed.Ms() / static_cast<double>(latencies.size()),
      100.0 * timed.Ms() / total, 100.0 * timed.Ms() / wall);
  if (AShared) std::printf("  outbox drained %.1f ms after the last answer (%d look(s))", drained, looks);
  std::printf("%s\n", failed ? "  SOME REQUESTS FAILED" : "");
  const std::vector<double> commits = timed.StartCommits();
  if (!commits.empty())
    std::printf("%-10s %d client(s) %3zu new-card commits (start and record, SaveIssue)  p50 %6.2f ms  p99 %6.2f ms\n",
                AStoreName, AClients, commits.size(), commits[commits.size() / 2], commits[commits.size() * 99 / 100]);
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::max(2, std::atoi(argv[1])) : 16;
  std::printf(
      "IssueCard (new card, then its copy) with UseNativeDoorlockDb=1 and SaveDoorlockRecord=1,\n"
      "the simulated encoder at its own speed (no 9600-baud byte timing); %d requests per client\n",
      requests);
  for (int clients : {1, 8}) Run("Client.db", "", clients, requests, nullptr);
  if (velmor_test::TPgCluster::BinDir().empty()) {
    std::printf("PostgreSQL is not installed: the shared store is left out\n");
    return 0;
  }
  for (int clients : {1, 8}) {
    const velmor_test::TPgCluster cluster;
    CreatePgRecordTables(cluster.Uri());
    Run("PostgreSQL", "Database=" + cluster.Uri() + "\r\n", clients, requests, &cluster);
  }
  return 0;
}
