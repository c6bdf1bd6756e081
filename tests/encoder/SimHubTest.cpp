// q518sim-hub and the Simulator that drives it from another process: what the card-call tests
// do not show by passing against it.
#include "Q518SimWire.h"
#include "Q518Simulator.h"
#include "crondel.h"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using asio::ip::tcp;

// Compares the fault fields one by one, so a failure names the field that did not survive the
// wire.
void expectSameFaults(const q518sim::Faults& a, const q518sim::Faults& b) {
  EXPECT_EQ(a.noCard, b.noCard);
  EXPECT_EQ(a.silent, b.silent);
  EXPECT_EQ(a.noiseBytes, b.noiseBytes);
  EXPECT_EQ(a.noiseMarker, b.noiseMarker);
  EXPECT_EQ(a.splitReply, b.splitReply);
  EXPECT_EQ(a.splitGapMs, b.splitGapMs);
  EXPECT_EQ(a.badCheck, b.badCheck);
  EXPECT_EQ(a.truncateReply, b.truncateReply);
  EXPECT_EQ(a.replyDelayMs, b.replyDelayMs);
  EXPECT_EQ(a.miswrite, b.miswrite);
  EXPECT_EQ(a.partialErase, b.partialErase);
  EXPECT_EQ(a.afterRequests, b.afterRequests);
}

// Sets an environment variable for the scope, then puts back what was there.
class ScopedEnv {
public:
  // Records the current value, if any, before setting the new one. An empty old_ means the
  // variable was unset, and it is unset again on destruction.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  void set(const std::optional<std::string>& value) const {
#if defined(_WIN32)
    // On Windows, _putenv_s with an empty value removes the variable, matching unsetenv below.
    _putenv_s(name_, value ? value->c_str() : "");
#else
    if (value)
      ::setenv(name_, value->c_str(), 1);
    else
      ::unsetenv(name_);
#endif
  }
  // name_ is only a pointer, so the name passed in must outlive this object; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Constructing a Simulator either throws a runtime_error, whose message is returned, or succeeds.
// On success it is destroyed at the end of the try block, which frees its slot.
std::string startError() {
  try {
    q518sim::Simulator sim;
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(started)";
}

}  // namespace

// Every field gets a non-default value, including the largest 32-bit agent number and a miswrite
// mask with 00, 80 and FF bytes, so an encoding that dropped or clipped any field would show.
TEST(SimWire, EveryFieldCrossesTheLine) {
  q518sim::Options sent;
  sent.card.block1 = {0x01, 0x23, 0x45, 0x67};
  sent.card.block2 = {0x89, 0xAB, 0xCD, 0xEF};
  sent.agentNum = 0xFFFFFFFFu;
  sent.lineTiming = true;
  sent.rawTerminal = false;
  sent.faults = {.noCard = true,
                 .silent = true,
                 .noiseBytes = 7,
                 .noiseMarker = true,
                 .splitReply = true,
                 .splitGapMs = 11,
                 .badCheck = true,
                 .truncateReply = true,
                 .replyDelayMs = 13,
                 .miswrite = {0x00, 0x01, 0x20, 0x3F, 0x80, 0xA5, 0xFE, 0xFF},
                 .partialErase = true,
                 .afterRequests = 17};
  // ParseFields returns an empty string on success and otherwise the field it refused.
  q518sim::Options got;
  ASSERT_EQ(q518sim::wire::ParseFields(q518sim::wire::EncodeOptions(sent),
                                       [&](auto k, auto v) { return q518sim::wire::ParseOptionField(k, v, got); }),
            "");
  EXPECT_EQ(got.card, sent.card);
  EXPECT_EQ(got.agentNum, sent.agentNum);
  EXPECT_TRUE(got.lineTiming);
  EXPECT_FALSE(got.rawTerminal);
  expectSameFaults(got.faults, sent.faults);

  // And back to the defaults: no agent number, no faults.
  const q518sim::Options defaults;
  // Parsing the defaults into the same got must overwrite every field set above. EncodeOptions
  // therefore has to emit default values, such as no agent number, rather than skip them.
  ASSERT_EQ(q518sim::wire::ParseFields(q518sim::wire::EncodeOptions(defaults),
                                       [&](auto k, auto v) { return q518sim::wire::ParseOptionField(k, v, got); }),
            "");
  EXPECT_EQ(got.card, defaults.card);
  EXPECT_FALSE(got.agentNum.has_value());
  EXPECT_FALSE(got.lineTiming);
  EXPECT_TRUE(got.rawTerminal);
  expectSameFaults(got.faults, defaults.faults);

  // Each counter gets a different magnitude, so two counters swapped on the wire would be caught.
  const q518sim::Stats counts{.requests = 1, .requestBytes = 22, .replies = 333, .replyBytes = 4444};
  q518sim::Stats back;
  ASSERT_EQ(q518sim::wire::ParseFields(q518sim::wire::EncodeStats(counts),
                                       [&](auto k, auto v) { return q518sim::wire::ParseStatsField(k, v, back); }),
            "");
  EXPECT_EQ(back.requests, 1u);
  EXPECT_EQ(back.requestBytes, 22u);
  EXPECT_EQ(back.replies, 333u);
  EXPECT_EQ(back.replyBytes, 4444u);
}

// Each bad field follows the good field raw=1, so the refused field that comes back must be the
// bad one and not simply the first.
TEST(SimWire, MalformedFieldsAreRefusedByName) {
  // card and miswrite need exactly sixteen hex digits, so fifteen, fourteen, eighteen or a non-hex
  // digit fail. agent=4294967296 is one more than 32 bits hold.
  for (const char* field :
       {"noCard=2", "silent=", "noise=-1", "noise=0x10", "card=0123456789ABCDE", "card=0123456789ABCDEG",
        "agent=4294967296", "timing=yes", "splitGap=1 ms", "bogus=1", "noise", "=1", "noiseMarker=2",
        "miswrite=00000000000000", "miswrite=000000000000000000", "miswrite=00000000000000XY", "partialErase=yes"}) {
    q518sim::Options o;
    const std::string refused = q518sim::wire::ParseFields(
        std::string("raw=1 ") + field, [&](auto k, auto v) { return q518sim::wire::ParseOptionField(k, v, o); });
    EXPECT_FALSE(refused.empty()) << field;
    EXPECT_NE(refused, "raw=1") << field;
  }
  q518sim::Faults f;
  // ParseFaultField refuses card, which only the options carry, and the whole field text comes
  // back.
  EXPECT_EQ(q518sim::wire::ParseFields("card=0123456789ABCDEF",
                                       [&](auto k, auto v) { return q518sim::wire::ParseFaultField(k, v, f); }),
            "card=0123456789ABCDEF")
      << "FAULTS takes fault fields only";
}

// The hub hands out three slots: three simulators get three different device paths, and a fourth
// start fails.
TEST(SimHub, SlotsAreHandedOutOnceAndTakenBackWhenASimulatorStops) {
  std::vector<std::unique_ptr<q518sim::Simulator>> sims;
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    sims.push_back(std::make_unique<q518sim::Simulator>());
    names.insert(sims.back()->devicePath());
  }
  EXPECT_EQ(names.size(), 3u);
  EXPECT_NE(startError().find("no free slot"), std::string::npos) << startError();

  const std::string freed = sims[1]->devicePath();
  sims[1].reset();
#if !defined(_WIN32)
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(freed))) << "the link goes with it";
#endif
  // A new simulator takes the freed slot and gets the same device path back, with its link made
  // again.
  sims[1] = std::make_unique<q518sim::Simulator>();
  EXPECT_EQ(sims[1]->devicePath(), freed);
#if !defined(_WIN32)
  EXPECT_TRUE(std::filesystem::is_symlink(freed));
#endif
}

// Block 1 beginning 12 34 gives serial 0x1234. Reading the card through the device path takes four
// requests.
TEST(SimHub, OptionsAndCountsCrossTheConnection) {
  q518sim::Options options;
  options.card.block1 = {0x12, 0x34, 0x00, 0x00};
  options.faults.noiseBytes = 5;
  q518sim::Simulator sim(options);
  EXPECT_EQ(sim.card(), options.card);
  EXPECT_EQ(sim.card().serial(), 0x1234);

  GuestCardInfo record{};
  ASSERT_EQ(ReadGuestCardInfo(sim.devicePath().c_str(), &record), 0);
  std::size_t requestBytes = 0;
  for (const auto& r : sim.requests()) requestBytes += r.size();
  const q518sim::Stats s = sim.stats();
  EXPECT_EQ(s.requests, 4u);
  EXPECT_EQ(s.requestBytes, requestBytes);
  EXPECT_EQ(s.replies, 4u);
  // Three short replies and the card: marker, status, the check byte, eight card bytes; and the
  // noise in front of each.
  EXPECT_EQ(s.replyBytes, 3 * 3 + 11 + 4 * 5u);

  sim.clearRequests();
  EXPECT_TRUE(sim.requests().empty());
  const q518sim::Stats zero = sim.stats();
  // clearRequests zeroes the counters as well as the request list.
  EXPECT_EQ(zero.requests + zero.requestBytes + zero.replies + zero.replyBytes, 0u);
}

// Talks to the hub over raw TCP at the address in Q518SIM_HUB. The exchanges run in order, and
// each depends on the state the earlier ones left.
TEST(SimHub, ProtocolMistakesGetAnErrorAndLeaveTheConnectionUsable) {
  asio::io_context io;
  tcp::socket socket(io);
  const std::string hub = std::getenv("Q518SIM_HUB");
  // The split is at the last colon, so the address part may itself contain colons.
  const std::size_t colon = hub.rfind(':');
  socket.connect(
      {asio::ip::make_address(hub.substr(0, colon)), static_cast<uint16_t>(std::stoi(hub.substr(colon + 1)))});
  std::string input;
  // Reads up to the next newline and keeps any bytes past it in input for the following ask.
  const auto ask = [&](const std::string& line) {
    asio::write(socket, asio::buffer(line + '\n'));
    const std::size_t n = asio::read_until(socket, asio::dynamic_buffer(input), '\n');
    std::string answer = input.substr(0, n - 1);
    input.erase(0, n);
    return answer;
  };

  // SEND 801 is refused for its odd count of digits. After SEND 80156A, STATS shows three reply
  // bytes and no requests, and after CLEAR it shows all zeros.
  const struct {
    const char* line;
    const char* answerStart;
  } exchanges[] = {
      {"CARD", "ERR no simulator"},
      {"START bogus=1", "ERR bad option field bogus=1"},
      {"START card=5A3C000000000000 agent=none", "OK "},
      {"START", "ERR a simulator is already running"},
      {"CARD", "OK 5A3C000000000000"},
      {"FAULTS noise=x", "ERR bad fault field noise=x"},
      {"TIMING 2", "ERR"},
      {"SETCARD 12", "ERR"},
      {"SETCARD 0102030405060708", "OK"},
      {"CARD", "OK 0102030405060708"},
      {"SEND 801", "ERR SEND takes hex digits"},
      {"SEND 80156A", "OK"},
      {"STATS", "OK requests=0 requestBytes=0 replies=0 replyBytes=3"},
      {"CLEAR", "OK"},
      {"REQUESTS", "OK"},
      {"STATS", "OK requests=0 requestBytes=0 replies=0 replyBytes=0"},
      {"NOPE", "ERR unknown command NOPE"},
      {"STOP", "OK"},
      {"CARD", "ERR no simulator"},
  };
  for (const auto& x : exchanges) {
    const std::string answer = ask(x.line);
    // rfind with position 0 checks that the answer starts with answerStart.
    EXPECT_EQ(answer.rfind(x.answerStart, 0), 0u) << x.line << " -> " << answer;
  }
}

// Each bad Q518SIM_HUB value must make Simulator construction fail with a message naming the
// problem.
TEST(SimHub, ClientWithoutAHubFailsClearly) {
  // A port nothing listens on: taken from the system, then let go.
  uint16_t closedPort = 0;
  {
    // Binding to port 0 lets the system pick a free port. The acceptor closes at the end of this
    // block, leaving a port nothing listens on.
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closedPort = acceptor.local_endpoint().port();
  }
  const struct {
    std::optional<std::string> hub;
    const char* error;
  } cases[] = {
      {std::nullopt, "Q518SIM_HUB is not set"},
      {"", "Q518SIM_HUB is not set"},
      {"127.0.0.1", "expected ADDR:PORT"},
      {"127.0.0.1:0", "expected ADDR:PORT"},
      {"127.0.0.1:65536", "expected ADDR:PORT"},
      {"no-such-host:4000", "expected ADDR:PORT"},
      {"127.0.0.1:" + std::to_string(closedPort), "cannot reach q518sim-hub"},
  };
  for (const auto& c : cases) {
    // ScopedEnv restores the variable after each case, so later tests still see the hub address.
    const ScopedEnv env("Q518SIM_HUB", c.hub);
    const std::string error = startError();
    EXPECT_NE(error.find(c.error), std::string::npos) << c.hub.value_or("(unset)") << ": " << error;
  }
}
