// The abstract message codec: frame to bytes, bytes to frame, and the test for a whole message.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crondel {

class KxCarderFrame;

class Codec {
public:
  Codec() = default;
  Codec(const Codec&) = default;
  Codec& operator=(const Codec&) = default;
  virtual ~Codec() = default;

  // Cuts the bytes of one whole message into the frame; the count consumed, or 0 when the
  // bytes are not a valid message (the frame's packets are then left as they were).
  virtual std::size_t Decode(KxCarderFrame& frame, const uint8_t* bytes, std::size_t count) const = 0;
  // Renders the request packet at the frame's cursor into out; the byte count, 0 if nothing.
  virtual std::size_t Encode(const KxCarderFrame& frame, uint8_t* out, std::size_t size) const = 0;
  // True when the bytes are exactly one valid message.
  virtual bool Check(const uint8_t* bytes, std::size_t count) const = 0;
};

}  // namespace crondel
