// A guest-card record from its fields, for the encoder tests.
#pragma once

#include "crondel.h"

#include <cstdint>

inline GuestCardInfo guest(uint32_t lockNo, uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t seq,
                           uint16_t unit, uint16_t length, int16_t lost = 0) {
  GuestCardInfo g{};
  g.lockNo = lockNo;
  g.year = year;
  g.month = month;
  g.day = day;
  g.hour = hour;
  g.seqInHour = seq;
  g.timeUnit = unit;
  g.timeLength = length;
  g.isLost = lost;
  return g;
}
