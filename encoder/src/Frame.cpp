/*
 * Appends one message body to a frame's fixed packet array.
 */
#include "Frame.h"

#include <algorithm>

namespace crondel {

bool KxCarderFrame::append(const uint8_t* body, std::size_t length) {
  if (count_ >= kMaxPackets || length == 0 || length > 16 || body == nullptr) return false;
  FramePacket& p = packets_[count_];
  // Clears leftovers when a packet is reused after clear().
  p.data.fill(0);
  std::copy_n(body, length, p.data.begin());
  p.length = static_cast<int32_t>(length);
  ++count_;
  return true;
}

}  // namespace crondel
