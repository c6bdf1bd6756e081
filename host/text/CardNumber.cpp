/*
 * Joins year, month, day, hour and the hour's sequence number, each zero-padded to two digits.
 */
#include "CardNumber.h"

#include <cstdio>

std::string CardSerialDigits(int AYear, int AMonth, int ADay, int AHour, int ASeqInHour) {
  char digits[64];
  std::snprintf(digits, sizeof digits, "%.2d%.2d%.2d%.2d%.2d", AYear, AMonth, ADay, AHour, ASeqInHour);
  return digits;
}
