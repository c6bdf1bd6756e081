#include "Q518Codec.h"

#include "Frame.h"

#include <algorithm>

namespace crondel {

uint8_t CheckByte(const uint8_t* bytes, std::size_t count) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<uint8_t>(~sum);
}

bool Q518Codec::Check(const uint8_t* bytes, std::size_t count) const {
  return bytes != nullptr && count >= 2 && bytes[0] == kStartMarker && bytes[count - 1] == CheckByte(bytes, count - 1);
}

std::size_t Q518Codec::Encode(const KxCarderFrame& frame, uint8_t* out, std::size_t size) const {
  if (out == nullptr || !frame.ready || frame.current < 0 || static_cast<std::size_t>(frame.current) >= frame.count())
    return 0;
  const FramePacket& p = frame.packet(static_cast<std::size_t>(frame.current));
  const auto length = static_cast<std::size_t>(p.length);
  if (size < length + 2) return 0;
  out[0] = kStartMarker;
  std::copy_n(p.data.begin(), length, out + 1);
  out[length + 1] = CheckByte(out, length + 1);
  return length + 2;
}

std::size_t Q518Codec::Decode(KxCarderFrame& frame, const uint8_t* bytes, std::size_t count) const {
  frame.ready = false;
  if (!Check(bytes, count) || count > KxCarderFrame::kMaxPackets * 16) return 0;
  frame.clear();
  // The whole message, marker and check byte included, goes into the frame in 16-byte pieces,
  // so a reply's first body byte sits at offset 1 of the first packet.
  for (std::size_t at = 0; at < count; at += 16) {
    const std::size_t piece = std::min<std::size_t>(16, count - at);
    frame.append(bytes + at, piece);
  }
  frame.ready = true;
  return count;
}

}  // namespace crondel
