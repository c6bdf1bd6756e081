#include "Text.h"

#include <string>

namespace {
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }
}  // namespace

std::string TrimBlanks(std::string_view AText) {
  std::size_t b = 0, e = AText.size();
  while (b < e && IsBlankOrControl(AText[b])) ++b;
  while (e > b && IsBlankOrControl(AText[e - 1])) --e;
  return std::string(AText.substr(b, e - b));
}

std::string FormatText(std::string_view AFormat, std::string_view AArg) {
  std::string out(AFormat);
  if (auto p = out.find("%s"); p != std::string::npos) out.replace(p, 2, AArg);
  return out;
}
