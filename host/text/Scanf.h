// The formatted text scanner: reads integers, floating values and words out of a text with a
// format of "%d", "%f" and "%s" conversions. Used to split start times such as "2010/8/26 15".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

// Where one conversion stores its value: "%d" an int32_t, "%f" a long double (the x86 80-bit
// extended value), "%s" a std::string (replaced by the word, so no buffer can overrun).
using TScanTarget = std::variant<std::int32_t*, long double*, std::string*>;

// Scans AData with AFormat and stores one value per conversion into ATargets, in order.
// Returns how many targets were filled (0 up to ATargets.size()); at most that many conversions
// are carried out.
//
// Matching rules:
//  - Only the blank (code 32) is white space; tabs and line breaks are ordinary characters.
//  - Blanks in the format match nothing; blanks before a token in the data are skipped.
//  - Any other format character is a literal: the data is skipped up to and past its next
//    occurrence, whatever stands in between. The literal is not found when it does not occur or
//    occurs only as the last data character, and the last format character is never a literal.
//  - "%d" takes the characters "+-0123456789", "%f" those and ".Ee", "%s" everything up to the
//    next blank. Signs may stand anywhere in a number token ("5-3" is one token).
// A literal not found, an unknown conversion letter, an empty token or the end of data or format
// ends the scan quietly; the count tells how far it got.
//
// Throws EConvertError, naming the token, when a number token does not convert ("1-2", "+",
// "1E", an integer outside the 32-bit range); the values stored before it stay stored.
// Throws std::invalid_argument when a target's type does not fit its conversion (a caller's
// mistake, found before anything is stored there), or when a target pointer is null.
int Scanf(std::string_view AData, std::string_view AFormat, std::span<const TScanTarget> ATargets);
int Scanf(std::string_view AData, std::string_view AFormat, std::initializer_list<TScanTarget> ATargets);
