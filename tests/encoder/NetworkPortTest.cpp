// Encoders on the network: the card calls through ser2net, a serial device server nobody here
// wrote, in front of the simulator's pseudo-terminal, once as a raw TCP port and once speaking
// telnet with the COM port option; and the ways a server can be out of reach.
#include "Q518Simulator.h"
#include "Ser2net.h"
#include "crondel.h"

#include <gtest/gtest.h>

#include "GuestCardFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using velmor_test::Ser2net;

constexpr uint16_t kSerial = 0x5A3C;
const uint8_t kAgent258[4] = {0x02, 0x01, 0x00, 0x00};
// Every field at its top: the card's bytes and the write requests carry 0xFF, which a telnet
// server takes for the start of a command unless it travels doubled.
const GuestCardInfo kGuestTop = guest(0xFFFu << 20, 2015, 15, 31, 31, 63, 1, 15, 1);

bool sameGuestData(const GuestCardInfo& a, const GuestCardInfo& b) {
  return a.lockNo == b.lockNo && a.isBlank == b.isBlank && a.year == b.year && a.month == b.month && a.day == b.day &&
         a.hour == b.hour && a.seqInHour == b.seqInHour && a.timeUnit == b.timeUnit && a.timeLength == b.timeLength &&
         a.isLost == b.isLost;
}

// What the encoder heard and what the card then held, for one card call.
struct Seen {
  std::vector<Bytes> requests;
  q518sim::Card card;
  int32_t result = 0;
  friend bool operator==(const Seen&, const Seen&) = default;
};

class NetworkPorts : public ::testing::TestWithParam<Ser2net::Kind> {
protected:
  void SetUp() override {
    if (const std::string missing = Ser2net::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    server.emplace(sim.devicePath(), Ser2net::Options{.kind = GetParam()});
    url = server->Url();
  }

  template <typename Call>
  Seen run(Call&& call) {
    sim.clearRequests();
    Seen seen;
    seen.result = call();
    seen.requests = sim.requests();
    seen.card = sim.card();
    return seen;
  }

  q518sim::Simulator sim;
  std::optional<Ser2net> server;
  std::string url;
};

std::string kindName(const ::testing::TestParamInfo<Ser2net::Kind>& info) {
  return info.param == Ser2net::Kind::Raw ? "RawTcp" : "Rfc2217";
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Ser2net, NetworkPorts, ::testing::Values(Ser2net::Kind::Raw, Ser2net::Kind::Rfc2217),
                         kindName);

TEST_P(NetworkPorts, WriteReadAndEraseReachTheEncoderExactlyAsOnItsTerminal) {
  const GuestCardInfo& top = kGuestTop;
  const char* tty = sim.devicePath().c_str();
  for (const char* what : {"create", "read", "destroy"}) {
    const auto call = [&](const char* port) {
      return [&, port] {
        GuestCardInfo read{};
        if (std::string(what) == "create") return CreateGuestCard(port, kAgent258, &top);
        if (std::string(what) == "destroy") return DestroyGuestCard(port, kAgent258);
        const int32_t r = ReadGuestCardInfo(port, &read);
        return r == 0 && sameGuestData(read, top) ? 0 : -2;
      };
    };
    // The same call on a card in the same state, once on the terminal and once through the server.
    const q518sim::Card before = sim.card();
    const Seen direct = run(call(tty));
    sim.setCard(before);
    const Seen remote = run(call(url.c_str()));
    EXPECT_EQ(remote.result, 0) << what << ": error " << GetLastErrno();
    EXPECT_EQ(remote, direct) << what;
  }
  EXPECT_EQ(sim.card(), q518sim::Card::Blank(kSerial));

  // Now a card written through the server, checked on the card itself.
  ASSERT_EQ(CreateGuestCard(url.c_str(), kAgent258, &top), 0) << GetLastErrno();
  EXPECT_EQ(sim.card().block1, (std::array<uint8_t, 4>{0x5A, 0x3C, 0xF1, 0xFF}));
  EXPECT_EQ(sim.card().block2, (std::array<uint8_t, 4>{0xCF, 0xFF, 0xFF, 0xFF}));
}

TEST_P(NetworkPorts, SilentEncoderBehindTheServerTimesOutWithFourOnTheReadAndThreeOnTheWrite) {
  sim.setFaults({.silent = true});
  GuestCardInfo record{};
  const auto start = Clock::now();
  EXPECT_EQ(ReadGuestCardInfo(url.c_str(), &record), -1);
  const auto took = Clock::now() - start;
  EXPECT_EQ(GetLastErrno(), 4);
  EXPECT_GE(took, std::chrono::milliseconds(2990)) << "each request gets 3 s to be answered";
  EXPECT_LT(took, std::chrono::seconds(10)) << "and no more";
  EXPECT_EQ(sim.requests().size(), 1u);

  sim.setFaults({.silent = true, .afterRequests = 4});
  EXPECT_EQ(CreateGuestCard(url.c_str(), kAgent258, &kGuestTop), -1);
  EXPECT_EQ(GetLastErrno(), 3);
  EXPECT_EQ(sim.card(), q518sim::Card::Blank(kSerial));

  // The encoder speaks again: the next call goes through.
  sim.setFaults({});
  EXPECT_EQ(ReadGuestCardInfo(url.c_str(), &record), 0) << GetLastErrno();
  EXPECT_EQ(record.isBlank, 1);
}

TEST_P(NetworkPorts, StoppedServerGivesErrorTwoAtOnce) {
  server->Stop();
  GuestCardInfo record;
  std::memset(&record, 0xAB, sizeof record);
  const auto start = Clock::now();
  EXPECT_EQ(ReadGuestCardInfo(url.c_str(), &record), -1);
  EXPECT_EQ(GetLastErrno(), 2);
  EXPECT_EQ(record.isBlank, 0) << "the record is cleared as for any failure";
  EXPECT_EQ(CreateGuestCard(url.c_str(), kAgent258, &kGuestTop), -1);
  EXPECT_EQ(GetLastErrno(), 2);
  EXPECT_EQ(DestroyGuestCard(url.c_str(), kAgent258), -1);
  EXPECT_EQ(GetLastErrno(), 2);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "a refused connection is not waited on";
  EXPECT_TRUE(sim.requests().empty());
}

TEST_P(NetworkPorts, CallsOnOneServerFromSeveralThreadsTakeTurns) {
  // The server lets one connection at a time reach the line; calls on the same URL wait for
  // each other instead of being turned away.
  std::vector<int32_t> results(4, -2);
  std::vector<int32_t> errors(4, -2);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
      threads.emplace_back([&, i] {
        GuestCardInfo r{};
        results[i] = ReadGuestCardInfo(url.c_str(), &r);
        errors[i] = GetLastErrno();
      });
  }
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], 0) << "error " << errors[i];
  EXPECT_EQ(sim.requests().size(), 16u);
}

TEST(NetworkPortsRfc2217, ServerThatDoesNotSpeakTheComPortOptionGivesErrorTwo) {
  if (const std::string missing = Ser2net::Missing(); !missing.empty()) GTEST_SKIP() << missing;
  // A raw port named as a telnet one: the line can never be set, so the port does not open.
  q518sim::Simulator sim;
  Ser2net raw(sim.devicePath(), {.kind = Ser2net::Kind::Raw});
  const std::string url = "rfc2217://127.0.0.1:" + std::to_string(raw.Port());
  GuestCardInfo record{};
  const auto start = Clock::now();
  EXPECT_EQ(ReadGuestCardInfo(url.c_str(), &record), -1);
  EXPECT_EQ(GetLastErrno(), 2);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "the open is bounded";
  EXPECT_TRUE(sim.requests().empty()) << "no request goes out on a line that was not set";
}

TEST(NetworkPortsUnreachable, NoServerUnknownHostOrNoAnswerGiveErrorTwoWithinTheBound) {
  // A listener that never accepts and whose queue is full: the kernel drops further connection
  // attempts, as a host that does not answer does.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t length = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  const std::string silentPort = std::to_string(ntohs(addr.sin_port));
  const std::string closedPort = std::to_string(velmor_test::FreePort());

  for (const std::string& name : {"tcp://127.0.0.1:" + closedPort, "rfc2217://127.0.0.1:" + closedPort,
                                  std::string("tcp://no-such-host.invalid:2000"), "tcp://127.0.0.1:" + silentPort,
                                  "rfc2217://127.0.0.1:" + silentPort}) {
    GuestCardInfo record{};
    const auto start = Clock::now();
    EXPECT_EQ(ReadGuestCardInfo(name.c_str(), &record), -1) << name;
    EXPECT_EQ(GetLastErrno(), 2) << name;
    // The system's own connect would wait about two minutes.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << name;
  }
  for (const int fd : fillers) ::close(fd);
  ::close(listener);
}
