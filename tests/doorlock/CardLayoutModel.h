// A guest card as its layout alone says it is: the two blocks of the fields, and the card number,
// made without the library's codec or the driver's arithmetic, for the tests to compare against.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "Q518Simulator.h"

namespace velmor_test {

// What a guest card holds, in the fields the layout names.
struct TCardFields {
  std::uint16_t Serial;
  std::uint32_t LockNo;  // the lock code sits in bits 20-31
  bool Lost;
  int Year, Month, Day, Hour, SeqInHour;
  int Days;  // the stay in days, at most 63
};

// The two blocks of a guest card, laid out as the card keeps them. Block 1: the serial (high byte
// first), the lock code's low four bits over the lost flag, the lock code's high eight bits.
// Block 2: the unit byte (binary 10 for days, then the count in six bits), the hour's low two bits
// over the number within the hour, the day over the hour's high three bits, and the year in four
// bits over the month. Every clock cycle starts at a multiple of sixteen years, so the four bits
// are the year modulo 16 whatever the cycle.
inline q518sim::Card ModelCard(const TCardFields& AFields) {
  const auto byte = [](unsigned AValue) { return static_cast<std::uint8_t>(AValue & 0xFFu); };
  const auto hour = static_cast<unsigned>(AFields.Hour);
  q518sim::Card card;
  card.block1 = {byte(AFields.Serial >> 8u), byte(AFields.Serial),
                 byte(((AFields.LockNo >> 20u) & 0x0Fu) << 4u | (AFields.Lost ? 1u : 0u)), byte(AFields.LockNo >> 24u)};
  card.block2 = {byte(0x80u | static_cast<unsigned>(AFields.Days)),
                 byte((hour & 3u) << 6u | static_cast<unsigned>(AFields.SeqInHour)),
                 byte(static_cast<unsigned>(AFields.Day) << 3u | hour >> 2u),
                 byte(static_cast<unsigned>(AFields.Year % 16) << 4u | static_cast<unsigned>(AFields.Month))};
  return card;
}

// The card number: year, month, day, hour and number within the hour as digits, plus the room code.
inline long long CardNumber(int AYear, int AMonth, int ADay, int AHour, long long ARoomCode) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d01", AYear, AMonth, ADay, AHour);
  return std::stoll(digits) + ARoomCode;
}

}  // namespace velmor_test
