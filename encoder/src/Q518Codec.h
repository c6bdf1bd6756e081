// Message framing of the card encoder: 0x80, the body, then the complement of the byte sum.
// There is no length field: a run starting with 0x80 is a message exactly when its check fits.
#pragma once

#include "Codec.h"

namespace crondel {

inline constexpr uint8_t kStartMarker = 0x80;
// The longest message the library ever sends: marker, 16 body bytes, check byte.
inline constexpr std::size_t kMaxRequestBytes = 18;

// The check byte over bytes[0, count).
uint8_t CheckByte(const uint8_t* bytes, std::size_t count);

class Q518Codec final : public Codec {
public:
  std::size_t Decode(KxCarderFrame& frame, const uint8_t* bytes, std::size_t count) const override;
  std::size_t Encode(const KxCarderFrame& frame, uint8_t* out, std::size_t size) const override;
  bool Check(const uint8_t* bytes, std::size_t count) const override;
};

}  // namespace crondel
