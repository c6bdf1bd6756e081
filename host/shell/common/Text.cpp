/*
 * Trims text and substitutes into "%s" format strings.
 */
#include "Text.h"

#include <string>

std::string TrimBlanks(std::string_view AText) { return std::string(WithoutBlanks(AText)); }

std::string FormatText(std::string_view AFormat, std::string_view AArg) {
  std::string out(AFormat);
  // A format without "%s" comes back unchanged.
  if (auto p = out.find("%s"); p != std::string::npos) out.replace(p, 2, AArg);
  return out;
}
