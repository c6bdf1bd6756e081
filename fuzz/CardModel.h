// The guest card as the harnesses see it, written out from the card's layout on its own, so that
// the library's packing and reading are checked against something other than themselves.
#pragma once

#include <crondel.h>

#include <array>
#include <cstdint>
#include <optional>

namespace cardmodel {

using Block = std::array<std::uint8_t, 4>;

// Whether every field of the record fits the bits the card gives it.
inline bool Holdable(const GuestCardInfo& r) {
  static constexpr unsigned lengthBits[4] = {0x03, 0x0F, 0x3F, 0x3F};
  return (r.lockNo & 0xFFFFFu) == 0 && r.year >= 2000 && r.year <= 2015 && r.month <= 15 && r.day <= 31 &&
         r.hour <= 31 && r.seqInHour <= 63 && r.timeUnit <= 3 && r.timeLength <= lengthBits[r.timeUnit] &&
         (r.isLost == 0 || r.isLost == 1);
}

// Block 1 without the serial (its bytes 2 and 3) and block 2, for a holdable record.
inline std::array<std::uint8_t, 2> Block1Tail(const GuestCardInfo& r) {
  const std::uint32_t lockCode = r.lockNo >> 20;  // twelve bits
  return {static_cast<std::uint8_t>((lockCode & 0x0F) << 4 | (r.isLost ? 1 : 0)),
          static_cast<std::uint8_t>(lockCode >> 4)};
}

inline Block Block2(const GuestCardInfo& r) {
  std::uint8_t unit = 0;
  switch (r.timeUnit) {
    case 0:
      unit = static_cast<std::uint8_t>(0xE0 + r.timeLength);
      break;
    case 1:
      unit = static_cast<std::uint8_t>(0xC0 + r.timeLength);
      break;
    case 2:
      unit = static_cast<std::uint8_t>(0x80 + r.timeLength);
      break;
    default:
      unit = static_cast<std::uint8_t>(0x40 + r.timeLength);
      break;
  }
  const unsigned hourLow = r.hour % 4, hourHigh = r.hour / 4;
  return {unit, static_cast<std::uint8_t>(hourLow * 64 + r.seqInHour), static_cast<std::uint8_t>(r.day * 8 + hourHigh),
          static_cast<std::uint8_t>((r.year - 2000) * 16 + r.month)};
}

// The guest data two card blocks hold; nothing when the flag nibble is neither 0 nor 1. A card
// whose six data bytes are all zero is blank.
inline std::optional<GuestCardInfo> Read(const Block& b1, const Block& b2) {
  GuestCardInfo r{};
  const unsigned flags = b1[2] % 16;
  if (b1[2] == 0 && b1[3] == 0 && b2 == Block{}) {
    r.isBlank = 1;
    return r;
  }
  if (flags > 1) return std::nullopt;
  r.lockNo = (std::uint32_t{b1[3]} * 16 + b1[2] / 16) * 1048576u;
  r.isLost = static_cast<std::int16_t>(flags);
  const unsigned top2 = b2[0] / 64;
  if (top2 == 1) {
    r.timeUnit = 3, r.timeLength = b2[0] % 64;
  } else if (top2 == 2) {
    r.timeUnit = 2, r.timeLength = b2[0] % 64;
  } else if (b2[0] / 16 == 0xC) {
    r.timeUnit = 1, r.timeLength = b2[0] % 16;
  } else {
    r.timeUnit = 0, r.timeLength = b2[0] % 4;
  }
  r.year = static_cast<std::uint16_t>(2000 + b2[3] / 16);
  r.month = b2[3] % 16;
  r.day = b2[2] / 8;
  r.hour = static_cast<std::uint16_t>((b2[2] % 8) * 4 + b2[1] / 64);
  r.seqInHour = b2[1] % 64;
  return r;
}

inline bool SameGuestData(const GuestCardInfo& a, const GuestCardInfo& b) {
  return a.lockNo == b.lockNo && a.isBlank == b.isBlank && a.year == b.year && a.month == b.month && a.day == b.day &&
         a.hour == b.hour && a.seqInHour == b.seqInHour && a.timeUnit == b.timeUnit && a.timeLength == b.timeLength &&
         a.isLost == b.isLost;
}

}  // namespace cardmodel
