// Small text helpers shared by the host: trimming, "%s" formatting, integer reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Removes leading and trailing blanks and control characters (bytes 0x00 to 0x20).
std::string TrimBlanks(std::string_view AText);

// Replaces the first "%s" of AFormat with AArg (the only placeholder the system's texts use).
std::string FormatText(std::string_view AFormat, std::string_view AArg);

// Reads a whole 32-bit integer: optional sign, then decimal digits, or "0x"/"$" and hex digits.
// Blanks around it are allowed. Nothing else is: a value that does not fit 32 bits gives nothing.
// A hexadecimal value takes the 32-bit pattern it spells (0xFFFFFFFF is -1).
std::optional<std::int32_t> ParseInt32(std::string_view AText);

// Reads a whole decimal number as people write it: optional sign, digits with an optional
// decimal point, an optional exponent ("1.5", "-2.0", ".5", "1e3"). Blanks around it are allowed;
// anything else, "inf" and "nan" included, gives nothing, and so does a value beyond a double's range.
std::optional<double> ParseDecimal(std::string_view AText);
