// One host driving several encoders, each on a listener port of its own, under the real program:
// requests for different encoders run side by side, each reaching its own encoder; requests for
// one encoder take turns, and those that cannot have their turn in time are answered that the
// encoder is busy, with nothing written.
#include <gtest/gtest.h>

#include <signal.h>

#include <crondel.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <Q518Simulator.h>

#include "ChildProcess.h"
#include "EncoderSims.h"
#include "HostFiles.h"
#include "TestSupport.h"

using velmor_test::TChild;
using velmor_test::TTempDir;
using velmor_test::TTestClient;

namespace {

constexpr std::uint32_t LockStep = 1u << 20;  // a room code is its lock code times this

std::string Issue(std::uint32_t ALockCode) {
  return velmor_test::IssueRequest(std::to_string(ALockCode * LockStep), "2010-06-01", "12:00:00", "2010-06-03",
                                   "12:00:00", "0") +
         std::string(1, '\0');
}

std::string Ask(std::uint16_t APort, const std::string& ARequest) {
  const auto client = TTestClient::ConnectWhenListening(APort);
  client->Send(ARequest);
  return client->ReadAll();
}

bool Has(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }

// A host with encoders on simulators.
struct TEncodersRun : velmor_test::TEncoderSims {
  TTempDir Dir;
  std::unique_ptr<TChild> Host;

  TEncodersRun(std::size_t ACount, bool ALineTiming, const std::string& AExtra = "")
      : TEncoderSims(ACount, ALineTiming) {
    velmor_test::WriteFile(Dir.File("Option.ini"), OptionIni("SaveDoorlockRecord=1\r\n" + AExtra));
    EXPECT_EQ(TChild(VELMOR_BINARY, {"--init-db", "--data-dir", Dir.Path()}).Wait(), 0);
    Host = std::make_unique<TChild>(VELMOR_BINARY, std::vector<std::string>{"--headless", "--data-dir", Dir.Path()});
    for (const auto port : Ports) TTestClient::ConnectWhenListening(port);
  }

  // Stops the host and gives what it printed.
  std::string Stop() {
    Host->Signal(SIGTERM);
    std::string out;
    for (std::string line = Host->ReadLine(); !line.empty(); line = Host->ReadLine()) out += line + "\n";
    EXPECT_EQ(Host->Wait(), 0);
    return out;
  }
};

}  // namespace

// Four encoders, forty new cards sent at once, ten for each: every card reaches its own encoder,
// and the panel names the encoder of each request.
TEST(Encoders, FourEncodersServeTheirOwnListeners) {
  constexpr std::size_t Count = 4, PerEncoder = 10;
  TEncodersRun run(Count, false);
  std::vector<std::string> answers(Count * PerEncoder);
  std::vector<std::thread> clients;
  for (std::size_t e = 0; e < Count; ++e)
    for (std::size_t i = 0; i < PerEncoder; ++i)
      clients.emplace_back([&, e, i] {
        answers[e * PerEncoder + i] = Ask(run.Ports[e], Issue(static_cast<std::uint32_t>(100 * (e + 1) + i)));
      });
  for (auto& c : clients) c.join();
  for (const auto& answer : answers) EXPECT_TRUE(Has(answer, "<ResultCode>200</ResultCode>")) << answer;

  // Each encoder took the same number of messages (ten cards each) and holds a card of one of its
  // own rooms, started when asked.
  const auto perSim = run.Sims[0]->stats().requests;
  EXPECT_GT(perSim, 0u);
  for (std::size_t e = 0; e < Count; ++e) {
    EXPECT_EQ(run.Sims[e]->stats().requests, perSim) << "encoder " << e;
    EXPECT_EQ(perSim % PerEncoder, 0u);
    GuestCardInfo info{};
    ASSERT_EQ(ReadGuestCardInfo(run.Sims[e]->devicePath().c_str(), &info), 0) << "error " << GetLastErrno();
    const std::uint32_t lock = info.lockNo / LockStep;
    EXPECT_GE(lock, 100 * (e + 1)) << "encoder " << e;
    EXPECT_LT(lock, 100 * (e + 1) + PerEncoder) << "encoder " << e;
    EXPECT_EQ(info.isBlank, 0);
    EXPECT_EQ(std::vector<int>({info.year, info.month, info.day, info.hour}), std::vector<int>({2010, 6, 1, 12}));
  }

  const std::string panel = run.Stop();
  for (const auto port : run.Ports) EXPECT_TRUE(Has(panel, "门锁 发卡器 " + std::to_string(port) + " 发卡")) << panel;
  // Every record names the encoder that made its card: the rooms sent to its port.
  std::vector<std::string> expected;
  for (std::size_t e = 0; e < Count; ++e)
    expected.push_back(std::to_string(run.Ports[e]) + "|10|0001" + std::to_string((100 * (e + 1)) * LockStep) +
                       "|0001" + std::to_string((100 * (e + 1) + PerEncoder - 1) * LockStep));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(velmor_test::QueryRows(run.Dir.File("Client.db"),
                                   "select Encoder, count(*), min(RoomNo), max(RoomNo) from T_IssueCardRecord "
                                   "where CardNo <> '0' group by Encoder order by Encoder"),
            expected);
}

// One encoder at line timing, sixty new cards at once, five seconds' wait: every request is
// answered within the wait and one card call; the encoder was written for exactly those answered
// "200", and the others were told it was busy.
TEST(Encoders, ABusyEncoderAnswersInTime) {
  TEncodersRun run(1, true, "EncoderWaitSeconds=5\r\n");
  q518sim::Simulator& sim = *run.Sims[0];
  // One card alone: its time and the messages it takes.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Has(Ask(run.Ports[0], Issue(1)), "<ResultCode>200</ResultCode>"));
  const auto oneCard = std::chrono::steady_clock::now() - start;
  const std::size_t perCard = sim.stats().requests;
  sim.clearRequests();

  constexpr std::size_t Requests = 60;
  std::vector<std::string> answers(Requests);
  std::vector<std::chrono::steady_clock::duration> took(Requests);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < Requests; ++i)
    clients.emplace_back([&, i] {
      const auto sent = std::chrono::steady_clock::now();
      answers[i] = Ask(run.Ports[0], Issue(static_cast<std::uint32_t>(i + 2)));
      took[i] = std::chrono::steady_clock::now() - sent;
    });
  for (auto& c : clients) c.join();

  std::size_t issued = 0, busy = 0;
  std::set<std::string> issuedRooms;  // as Client.db keys them: building, floor, room
  for (std::size_t i = 0; i < Requests; ++i) {
    if (Has(answers[i], "<ResultCode>200</ResultCode>")) {
      ++issued;
      issuedRooms.insert("0001" + std::to_string((i + 2) * LockStep));
    } else if (Has(answers[i], "<ResultCode>500</ResultCode><ResultMessage>发卡失败：发卡器忙</ResultMessage>"))
      ++busy;
    else
      ADD_FAILURE() << "request " << i << ": " << answers[i];
    // The bound the hotel system sees; the second is for a loaded machine.
    EXPECT_LT(took[i], std::chrono::seconds(5) + oneCard + std::chrono::seconds(1)) << "request " << i;
  }
  EXPECT_EQ(issued + busy, Requests);
  EXPECT_GT(issued, 0u);
  EXPECT_GT(busy, 0u);
  EXPECT_EQ(sim.stats().requests, perCard * issued) << "a busy answer must leave the encoder untouched";
  // The card on the encoder is the last one written: one of a room answered "200".
  GuestCardInfo info{};
  ASSERT_EQ(ReadGuestCardInfo(sim.devicePath().c_str(), &info), 0) << "error " << GetLastErrno();
  EXPECT_EQ(issuedRooms.count("0001" + std::to_string(info.lockNo)), 1u) << info.lockNo;

  run.Stop();
  // Every card the encoder made has its record (the first, alone, included), and no other does.
  std::vector<std::string> recorded;
  for (const auto& room : issuedRooms) recorded.push_back(room);
  recorded.insert(recorded.begin(), "0001" + std::to_string(LockStep));
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(velmor_test::QueryRows(run.Dir.File("Client.db"),
                                   "select RoomNo from T_IssueCardRecord where CardNo <> '0' order by RoomNo"),
            recorded);
  std::size_t said = 0;
  for (const auto& file : std::filesystem::directory_iterator(run.Dir.Path()))
    if (file.path().extension() == ".LOG")
      for (const auto& entry : velmor_test::ReadLogEntries(file.path().string()))
        said += Has(entry, "发卡器忙，请求未送到发卡器：已等待 ") ? 1 : 0;
  EXPECT_EQ(said, busy);
}
