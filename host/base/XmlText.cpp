/*
 * Checks and escapes text before it goes into hand-built XML responses. XmlTextProblem walks the
 * text one UTF-8 character at a time and reports the first malformed byte or disallowed character
 * with its byte offset. XmlCharData and AppendElement both run that check first and raise
 * EXmlTextError on a problem, so nothing is escaped or appended for a refused text.
 */
#include "XmlText.h"

#include <cstdio>

#include "CodePage.h"
#include "Consts.h"
#include "Text.h"

namespace {

// The characters of XML 1.0 among those UTF-8 can carry (the surrogates never reach here).
bool IsXmlChar(char32_t c) {
  // Below 0x20 only tab, LF and CR pass; every other C0 control is refused.
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  return c != 0xFFFE && c != 0xFFFF;
}

std::string Hex(unsigned long AValue, int ADigits) {
  char text[16];
  // Zero-padded uppercase hex at least ADigits wide: Hex(0x1F, 2) gives "1F", Hex(0x7, 4) gives
  // "0007".
  std::snprintf(text, sizeof text, "%0*lX", ADigits, AValue);
  return text;
}

std::string Escaped(std::string_view AText) {
  std::string out;
  // The reserve is only a lower bound, because each escape makes the output longer.
  out.reserve(AText.size());
  for (const char c : AText) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string XmlTextProblem(std::string_view AText) {
  for (std::size_t i = 0; i < AText.size();) {
    const TUtf8Char c = NextUtf8Char(AText.substr(i));
    // A zero length means no character could be decoded at offset i, so the byte itself is
    // reported in two hex digits.
    if (c.Length == 0)
      return FormatText(FormatText(Consts::Utf8Malformed, Hex(static_cast<unsigned char>(AText[i]), 2)),
                        std::to_string(i));
    if (!IsXmlChar(c.CodePoint))
      return FormatText(FormatText(Consts::XmlCharacterRefused, Hex(c.CodePoint, 4)), std::to_string(i));
    i += c.Length;
  }
  return {};
}

std::string XmlCharData(std::string_view AText) {
  if (std::string problem = XmlTextProblem(AText); !problem.empty()) throw EXmlTextError(problem);
  return Escaped(AText);
}

void AppendElement(std::string& AOut, const char* AName, const std::string& AValue) {
  // The check runs before anything is appended, so a refused value leaves AOut as it was.
  if (std::string problem = XmlTextProblem(AValue); !problem.empty())
    throw EXmlTextError(FormatText(FormatText(Consts::FieldNotXmlText, AName), problem));
  AOut += '<';
  AOut += AName;
  AOut += '>';
  AOut += Escaped(AValue);
  AOut += "</";
  AOut += AName;
  AOut += '>';
}
