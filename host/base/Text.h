// Small text helpers shared by the host: trimming, "%s" formatting; the number readers come along.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "Numbers.h"

// Removes leading and trailing blanks and control characters (bytes 0x00 to 0x20).
std::string TrimBlanks(std::string_view AText);

// True when the texts are the same with A-Z and a-z taken as the same letters (other bytes as they are).
bool SameIgnoringAsciiCase(std::string_view A, std::string_view B);

// Replaces the first "%s" of AFormat with AArg (the only placeholder the system's texts use).
std::string FormatText(std::string_view AFormat, std::string_view AArg);
// Replaces each "%s" of AFormat with the next of AArgs, in one pass: an argument's own "%s" stays.
std::string FormatTexts(std::string_view AFormat, std::initializer_list<std::string> AArgs);

// AText with every line break in it (CR LF, a lone CR or a lone LF) written as ALineBreak followed
// by a tab: a text that came from outside can start no line of its own in a log or on the panel,
// where every line of the host's own starts at the margin.
std::string IndentedContinuations(std::string_view AText, std::string_view ALineBreak);
