// The encoder itself, apart from any line: the card on its reader, what it answers to each request
// message, and how it misbehaves. No terminal, no thread, no clock: the simulator hands it each
// request it frames off the line and carries out the plan it gets back. Every call is safe from
// any thread.
#pragma once

#include "Q518Simulator.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace q518sim {

// The encoder's answer to one request, as it goes on the line.
struct ReplyPlan {
  // Nothing is sent and nothing on the card changes: the request was taken in and no more.
  bool silent = false;
  unsigned delayMs = 0;        // the pause before anything is sent
  std::vector<uint8_t> noise;  // sent just before the reply
  std::vector<uint8_t> reply;  // the whole reply message, marker to check byte
  bool truncate = false;       // only the first half of the reply is ever sent
  bool split = false;          // what is sent goes out in two pieces, splitGapMs apart
  unsigned splitGapMs = 0;
  bool cardChanged = false;  // the request was a write the card took (its file is due for saving)

  // What goes on the line, in order: the noise and the reply (or its first half), in one piece, or
  // in two when split. Empty when silent.
  std::vector<std::vector<uint8_t>> pieces() const;
};

class Device {
public:
  // With an agent number, writes only take effect when they carry it; others are refused.
  explicit Device(const Card& card, std::optional<uint32_t> agentNum = std::nullopt, const Faults& faults = {});

  // One request message, marker to check byte, as framed off the line (it checks). Records it,
  // counts it, and applies it to the card under the faults in force for it. A write takes effect
  // here and now; the plan's delay holds back only the answer.
  ReplyPlan answer(const std::vector<uint8_t>& request);

  // The line reports what went over it: bytes received (noise included), a reply sent with all
  // its pieces, bytes sent outside any request.
  void bytesReceived(std::size_t count);
  void replySent(std::size_t bytes);
  void unaskedSent(std::size_t bytes);

  // New faults, counted from the next request.
  void setFaults(const Faults& faults);
  Card card() const;
  void setCard(const Card& card);
  std::vector<std::vector<uint8_t>> requests() const;
  // Forgets the requests and zeroes the counts.
  void clearRequests();
  Stats stats() const;

private:
  std::vector<uint8_t> replyBody(const std::vector<uint8_t>& body, const Faults& faults, bool& cardChanged);

  const std::optional<uint32_t> agentNum_;
  mutable std::mutex mutex_;
  Card card_;
  Faults faults_;
  std::size_t faultBase_ = 0;  // requests received when the faults were set
  std::size_t received_ = 0;   // requests received in all
  std::vector<std::vector<uint8_t>> requests_;
  Stats stats_;
};

}  // namespace q518sim
