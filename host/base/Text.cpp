/*
 * Small string helpers: trimming, ASCII-only case comparison, "%s" substitution, and rewriting
 * line breaks so embedded text stays indented.
 */
#include "Text.h"

#include <string>

std::string TrimBlanks(std::string_view AText) { return std::string(WithoutBlanks(AText)); }

bool SameIgnoringAsciiCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < A.size(); ++i)
    if (lower(A[i]) != lower(B[i])) return false;
  return true;
}

std::string FormatText(std::string_view AFormat, std::string_view AArg) {
  std::string out(AFormat);
  // Only the first "%s" is replaced: "%s of %s" with "3" gives "3 of %s".
  if (auto p = out.find("%s"); p != std::string::npos) out.replace(p, 2, AArg);
  return out;
}

std::string FormatTexts(std::string_view AFormat, std::initializer_list<std::string> AArgs) {
  std::string out;
  auto arg = AArgs.begin();
  for (std::size_t i = 0; i < AFormat.size(); ++i) {
    // A "%s" beyond the arguments is copied as written, extra arguments are ignored, and a lone
    // '%' at the end stays.
    if (AFormat[i] == '%' && i + 1 < AFormat.size() && AFormat[i + 1] == 's' && arg != AArgs.end()) {
      out += *arg++;
      ++i;
    } else {
      out += AFormat[i];
    }
  }
  return out;
}

std::string IndentedContinuations(std::string_view AText, std::string_view ALineBreak) {
  std::string out;
  out.reserve(AText.size());
  for (std::size_t i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    if (c != '\r' && c != '\n') {
      out += c;
      continue;
    }
    // A CR LF pair counts as one break: "a\r\nb" with ALineBreak "\n" becomes "a\n\tb".
    if (c == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
    out += ALineBreak;
    out += '\t';
  }
  return out;
}
