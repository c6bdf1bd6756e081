// The digits of a guest card's number, as the door-lock driver and Tamsit show them.
#pragma once

#include <string>

// Year, month, day, hour and the number within the hour, each with at least two digits
// ("%.2d"): 2010/8/26 15, number 1, gives "201008261501". The driver's card number is this
// read as a number plus the lock number.
std::string CardSerialDigits(int AYear, int AMonth, int ADay, int AHour, int ASeqInHour);
