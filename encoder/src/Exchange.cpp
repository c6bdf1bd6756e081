#include "Exchange.h"

#include "ComPort.h"
#include "Frame.h"

#include <algorithm>
#include <thread>

namespace crondel {

void Exchange::ExchangeStep(ComPort& port, KxCarderFrame& request, KxCarderFrame& reply) {
  if (state_ == ExchangeState::Send) {
    const std::size_t n = codec_.Encode(request, tx_.data(), tx_.size());
    if (n > 0) port.WritePort(tx_.data(), static_cast<int>(n));
    state_ = ExchangeState::AwaitReply;
    sendTime_ = Clock::now();
  } else if (state_ == ExchangeState::AwaitReply && sendTime_ && Clock::now() - *sendTime_ > kReplyTimeout) {
    state_ = ExchangeState::TimedOut;
    return;
  }

  const int got = port.Read(rx_.data() + rxCount_, static_cast<int>(rx_.size() - rxCount_));
  if (got > 0) {
    rxCount_ += static_cast<std::size_t>(got);
    recvTime_ = Clock::now();
  }
  if (rxCount_ == 0) return;

  // A message starts at a marker; whatever comes before one is line noise.
  const auto begin = rx_.begin();
  const auto end = begin + static_cast<std::ptrdiff_t>(rxCount_);
  const auto marker = std::find(begin, end, kStartMarker);
  if (marker == end) {
    rxCount_ = 0;
    return;
  }
  if (marker != begin) {
    std::copy(marker, end, begin);
    rxCount_ = static_cast<std::size_t>(end - marker);
  }

  if (codec_.Check(rx_.data(), rxCount_)) {
    const std::size_t used = codec_.Decode(reply, rx_.data(), rxCount_);
    if (used > 0) {
      std::copy(begin + static_cast<std::ptrdiff_t>(used), begin + static_cast<std::ptrdiff_t>(rxCount_), begin);
      rxCount_ -= used;
      ++request.current;
      state_ = static_cast<std::size_t>(request.current) >= request.count() ? ExchangeState::Done : ExchangeState::Send;
    }
  }

  // A run that has not become a message 2000 ms after its last bytes arrived never will: break
  // its marker so that the next scan skips to the following one.
  if (recvTime_ && Clock::now() - *recvTime_ > kStaleAfter) {
    if (rxCount_ > 0) rx_[0] = 0;
    recvTime_.reset();
  }
}

bool Exchange::RunExchange(KxCarderFrame* request, KxCarderFrame* reply, ComPort* port) {
  if (request == nullptr || reply == nullptr || port == nullptr) return false;
  state_ = ExchangeState::Send;
  bool result = false;
  for (;;) {
    ExchangeStep(*port, *request, *reply);
    if (state_ == ExchangeState::Done) {
      result = true;
      break;
    }
    if (state_ == ExchangeState::TimedOut) break;
    // Each step blocks in the port read; between steps the thread only yields.
    std::this_thread::yield();
  }
  state_ = ExchangeState::Idle;
  sendTime_.reset();
  return result;
}

}  // namespace crondel
