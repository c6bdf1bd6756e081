// Frames: a request frame holds the message bodies of one sequence, a reply frame the pieces of
// the last message received. Fixed capacity, so building and decoding never allocate.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace crondel {

// One message body (or one 16-byte piece of a received message).
struct FramePacket {
  std::array<uint8_t, 16> data{};  // body bytes
  int32_t length = 0;              // valid bytes in data, 1 to 16
};

// Base of all frames; it only gives them a virtual destructor.
class KxFrame {
public:
  KxFrame() = default;
  KxFrame(const KxFrame&) = default;
  KxFrame& operator=(const KxFrame&) = default;
  virtual ~KxFrame() = default;
};

// The frame the card encoder speaks in: an ordered list of packets and a cursor.
class KxCarderFrame : public KxFrame {
public:
  // A reply fills at most the 1024-byte receive buffer, which is 64 pieces of 16 bytes.
  static constexpr std::size_t kMaxPackets = 64;

  bool ready = false;   // holds a complete sequence (request) or a decoded message (reply)
  int32_t current = 0;  // index of the request packet to send next

  std::size_t count() const { return count_; }
  const FramePacket& packet(std::size_t i) const { return packets_[i]; }
  // Appends a packet; false when the frame is full or the body does not fit a packet.
  bool append(const uint8_t* body, std::size_t length);
  void clear() { count_ = 0; }

private:
  std::array<FramePacket, kMaxPackets> packets_{};
  std::size_t count_ = 0;
};

}  // namespace crondel
