// The exchange engine: sends the request frame's messages one at a time and waits for each
// answer. The encoder answers every request with exactly one message; any valid message counts.
#pragma once

#include "Q518Codec.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

// A build that runs the engine on a clock of its own (the fuzzing harness, which plays out
// replies at moments it chooses) names the clock's header and type; every other build runs it on
// the steady clock.
#if defined(CRONDEL_EXCHANGE_CLOCK)
#include CRONDEL_EXCHANGE_CLOCK_HEADER
#endif

namespace crondel {

#if defined(CRONDEL_EXCHANGE_CLOCK)
using ExchangeClock = CRONDEL_EXCHANGE_CLOCK;
#else
using ExchangeClock = std::chrono::steady_clock;
#endif

class ComPort;
class KxCarderFrame;

enum class ExchangeState { Idle = 0, Send = 1, AwaitReply = 2, Done = 3, TimedOut = 4 };

class Exchange {
public:
  using Clock = ExchangeClock;
  static constexpr auto kReplyTimeout = std::chrono::milliseconds(3000);
  static constexpr auto kStaleAfter = std::chrono::milliseconds(2000);
  static constexpr std::size_t kBufferSize = 1024;

  explicit Exchange(const Codec& codec) : codec_(codec) {}

  // Runs the request frame from its cursor to its end. True when every request was answered;
  // false when one went unanswered for 3000 ms or an argument is missing. The reply frame then
  // holds the last message received.
  bool RunExchange(KxCarderFrame* request, KxCarderFrame* reply, ComPort* port);

private:
  void ExchangeStep(ComPort& port, KxCarderFrame& request, KxCarderFrame& reply);

  const Codec& codec_;
  std::array<uint8_t, kBufferSize> tx_{};
  // Received bytes not yet taken as a message. Within one card call they stay from one exchange
  // to the next. Each card call has an engine of its own, so a call starts with none: what an
  // earlier call left, half a message from an encoder that went quiet or from another port, is
  // never taken as the start of this call's first reply.
  std::array<uint8_t, kBufferSize> rx_{};
  std::size_t rxCount_ = 0;
  ExchangeState state_ = ExchangeState::Idle;
  std::optional<Clock::time_point> sendTime_;
  std::optional<Clock::time_point> recvTime_;  // when bytes last arrived; empty when none pending
};

}  // namespace crondel
