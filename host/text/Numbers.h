// The number readers of the host and of Tamsit. Each reads a whole text: nothing may be left over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// AText without the blanks and control characters (bytes 0x00 to 0x20) at either end.
std::string_view WithoutBlanks(std::string_view AText);

// The conversion error's text for a text that is no integer: "'<text>' is not a valid integer value".
std::string InvalidIntegerText(std::string_view AText);

// A decimal 64-bit integer and nothing else: an optional sign, then digits. No blanks, no "0x";
// a value beyond 64 bits gives nothing. Callers with blanks of their own trim them first.
std::optional<std::int64_t> ReadDecimalInt64(std::string_view AText);
// ReadDecimalInt64 with blanks and control characters (bytes 0x00 to 0x20) around it allowed.
std::optional<std::int64_t> ParseInt64(std::string_view AText);
// ParseInt64, or EConvertError with InvalidIntegerText(AText).
std::int64_t StrToInt64(std::string_view AText);

// Reads a whole 32-bit integer: optional sign, then decimal digits, or "0x"/"$" and hex digits.
// Blanks around it are allowed. Nothing else is: a value that does not fit 32 bits gives nothing.
// A hexadecimal value takes the 32-bit pattern it spells (0xFFFFFFFF is -1).
std::optional<std::int32_t> ParseInt32(std::string_view AText);

// Reads a whole decimal number as people write it: optional sign, digits with an optional
// decimal point, an optional exponent ("1.5", "-2.0", ".5", "1e3"). Blanks around it are allowed;
// anything else, "inf" and "nan" included, gives nothing, and so does a value beyond a double's range.
std::optional<double> ParseDecimal(std::string_view AText);
