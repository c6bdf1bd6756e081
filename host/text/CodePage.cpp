// The UTF-8 rules of the wire, the same on every system; the GBK conversions are the system's own
// (CodePagePosix.cpp, CodePageWin32.cpp).
#include "CodePage.h"

std::size_t Utf8SequenceLength(unsigned char ALead) {
  if (ALead < 0x80) return 1;
  if ((ALead & 0xE0) == 0xC0) return 2;
  if ((ALead & 0xF0) == 0xE0) return 3;
  if ((ALead & 0xF8) == 0xF0) return 4;
  return 1;
}

TUtf8Char NextUtf8Char(std::string_view ABytes) {
  if (ABytes.empty()) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(ABytes.data());
  const unsigned char c = p[0];
  if (c < 0x80) return {1, c};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t least = 0;  // the smallest value that needs this many bytes; below it the form is overlong
  if ((c & 0xE0) == 0xC0) {
    length = 2, cp = c & 0x1Fu, least = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3, cp = c & 0x0Fu, least = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4, cp = c & 0x07u, least = 0x10000;
  } else {
    return {};  // a continuation byte, or F8 to FF
  }
  if (ABytes.size() < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (p[i] & 0x3Fu);
  }
  if (cp < least || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return {};
  return {length, cp};
}

std::string DecodeWireUtf8(std::string_view ABytes) {
  for (std::size_t i = 0; i < ABytes.size();) {
    const std::size_t length = NextUtf8Char(ABytes.substr(i)).Length;
    if (length == 0) return {};
    i += length;
  }
  return std::string(ABytes);
}
