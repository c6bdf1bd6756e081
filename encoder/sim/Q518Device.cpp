#include "Q518Device.h"

#include "Q518Codec.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace q518sim {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kRead = 0x15;
constexpr uint8_t kWrite = 0x17;

constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kStatusNoCard = 0x01;
constexpr uint8_t kStatusRefused = 0x02;

Bytes message(const Bytes& body, bool badCheck) {
  Bytes m;
  m.reserve(body.size() + 2);
  m.push_back(crondel::kStartMarker);
  m.insert(m.end(), body.begin(), body.end());
  uint8_t check = crondel::CheckByte(m.data(), m.size());
  // A wrong check byte that happens to be 0x80 would also start a new message; keep the fault
  // to the one thing it is about.
  if (badCheck) check = static_cast<uint8_t>(check + (check == 0x7F ? 2 : 1));
  m.push_back(check);
  return m;
}

// The noise in front of a reply when it opens with a false start: changes its last byte until no
// run from the marker, up to any byte of what follows, checks as a message. A one-byte noise has
// nothing to change.
void breakFalseStart(Bytes& noise, const Bytes& reply) {
  if (noise.size() < 2) return;
  Bytes line = noise;
  line.insert(line.end(), reply.begin(), reply.end());
  const crondel::Q518Codec codec;
  const auto completes = [&] {
    for (std::size_t n = 2; n <= line.size(); ++n)
      if (codec.Check(line.data(), n)) return true;
    return false;
  };
  for (uint8_t filler = 0x11; completes() && filler < crondel::kStartMarker; ++filler) line[noise.size() - 1] = filler;
  noise.back() = line[noise.size() - 1];
}

// The bits of the unit byte that hold the time length, as the card is read.
uint8_t lengthBits(uint8_t unit) {
  if ((unit & 0xC0u) == 0x40u || (unit & 0xC0u) == 0x80u) return 0x3F;
  if ((unit & 0xF0u) == 0xC0u) return 0x0F;
  return 0x03;
}

// What a block write stores when the encoder erases only part of the card: a write of zeros over
// the guest data clears the lock number, the number in the hour and the time length and nothing
// else. Any other write is stored as sent.
std::array<uint8_t, 4> partiallyErased(uint8_t blockNo, const std::array<uint8_t, 4>& sent,
                                       const std::array<uint8_t, 4>& held) {
  if (blockNo == 1) {
    if (sent[2] != 0 || sent[3] != 0) return sent;
    return {held[0], held[1], static_cast<uint8_t>(held[2] & 0x0Fu), 0};
  }
  if (std::any_of(sent.begin(), sent.end(), [](uint8_t b) { return b != 0; })) return sent;
  return {static_cast<uint8_t>(held[0] & ~lengthBits(held[0])), static_cast<uint8_t>(held[1] & 0xC0u), held[2],
          held[3]};
}

// How much of the reply goes on the line.
std::ptrdiff_t sentLength(const ReplyPlan& plan) {
  return static_cast<std::ptrdiff_t>(plan.truncate ? plan.reply.size() / 2 : plan.reply.size());
}

}  // namespace

std::vector<std::vector<uint8_t>> ReplyPlan::pieces() const {
  if (silent) return {};
  const std::ptrdiff_t sent = sentLength(*this);
  Bytes first = noise;
  if (!split) {
    first.insert(first.end(), reply.begin(), reply.begin() + sent);
    return {first};
  }
  const std::ptrdiff_t half = sent / 2;
  first.insert(first.end(), reply.begin(), reply.begin() + half);
  return {first, Bytes(reply.begin() + half, reply.begin() + sent)};
}

Device::Device(const Card& card, std::optional<uint32_t> agentNum, const Faults& faults)
    : agentNum_(agentNum), card_(card), faults_(faults) {}

ReplyPlan Device::answer(const std::vector<uint8_t>& request) {
  const std::lock_guard<std::mutex> hold(mutex_);
  requests_.push_back(request);
  ++stats_.requests;
  const std::size_t ordinal = received_++ - faultBase_;
  const Faults f = ordinal >= faults_.afterRequests ? faults_ : Faults{};

  ReplyPlan plan;
  plan.delayMs = f.replyDelayMs;
  if (f.silent) {
    plan.silent = true;
    return plan;
  }
  const Bytes body = request.size() >= 2 ? Bytes(request.begin() + 1, request.end() - 1) : Bytes{};
  plan.reply = message(replyBody(body, f, plan.cardChanged), f.badCheck);
  plan.truncate = f.truncateReply;
  plan.split = f.splitReply;
  plan.splitGapMs = f.splitGapMs;
  for (std::size_t i = 0; i < f.noiseBytes; ++i)
    plan.noise.push_back(static_cast<uint8_t>(0x11 + (i * 0x25) % 0x60));  // never 0x80
  if (f.noiseMarker && !plan.noise.empty()) {
    plan.noise.front() = crondel::kStartMarker;
    // What follows the noise on the line is what is sent of the reply.
    breakFalseStart(plan.noise, Bytes(plan.reply.begin(), plan.reply.begin() + sentLength(plan)));
  }
  return plan;
}

Bytes Device::replyBody(const Bytes& body, const Faults& f, bool& cardChanged) {
  const uint8_t command = body.empty() ? 0 : body[0];
  if (f.noCard) return command == kRead ? Bytes{kStatusNoCard, 0, 0, 0, 0, 0, 0, 0, 0} : Bytes{kStatusNoCard};
  switch (command) {
    case kRead: {
      Bytes r{kStatusOk};
      r.insert(r.end(), card_.block1.begin(), card_.block1.end());
      r.insert(r.end(), card_.block2.begin(), card_.block2.end());
      return r;
    }
    case kWrite: {
      // 17, block number, four agent bytes, four data bytes.
      if (body.size() != 10 || (body[1] != 1 && body[1] != 2)) return {kStatusRefused};
      if (agentNum_) {
        const uint32_t a = *agentNum_;
        const Bytes wire{static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a),
                         static_cast<uint8_t>(a >> 8)};
        if (!std::equal(wire.begin(), wire.end(), body.begin() + 2)) return {kStatusRefused};
      }
      auto& block = body[1] == 1 ? card_.block1 : card_.block2;
      std::array<uint8_t, 4> sent{};
      std::copy(body.begin() + 6, body.end(), sent.begin());
      const std::array<uint8_t, 4> stored = f.partialErase ? partiallyErased(body[1], sent, block) : sent;
      const std::size_t maskAt = body[1] == 1 ? 0 : 4;
      for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(stored[i] ^ f.miswrite[maskAt + i]);
      cardChanged = true;
      return {kStatusOk};
    }
    default:
      return {kStatusOk};
  }
}

void Device::bytesReceived(std::size_t count) {
  const std::lock_guard<std::mutex> hold(mutex_);
  stats_.requestBytes += count;
}

void Device::replySent(std::size_t bytes) {
  const std::lock_guard<std::mutex> hold(mutex_);
  ++stats_.replies;
  stats_.replyBytes += bytes;
}

void Device::unaskedSent(std::size_t bytes) {
  const std::lock_guard<std::mutex> hold(mutex_);
  stats_.replyBytes += bytes;
}

void Device::setFaults(const Faults& faults) {
  const std::lock_guard<std::mutex> hold(mutex_);
  faults_ = faults;
  faultBase_ = received_;
}

Card Device::card() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return card_;
}

void Device::setCard(const Card& card) {
  const std::lock_guard<std::mutex> hold(mutex_);
  card_ = card;
}

std::vector<std::vector<uint8_t>> Device::requests() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

void Device::clearRequests() {
  const std::lock_guard<std::mutex> hold(mutex_);
  requests_.clear();
  stats_ = Stats{};
}

Stats Device::stats() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return stats_;
}

}  // namespace q518sim
