// Prints what the GBK conversions make of every two-byte sequence with a byte above ASCII first,
// and of every character of the basic plane, one line each. scripts/test-windows.sh runs the Linux
// build (glibc's iconv) and the Windows build (code page 936) and requires the same lines, so that
// a GBK file reads and writes alike on both systems.
#include <cstdio>
#include <string>

#include "CodePage.h"

namespace {

void AppendUtf8(std::string& AOut, char32_t ACodePoint) {
  if (ACodePoint < 0x80) {
    AOut += static_cast<char>(ACodePoint);
  } else if (ACodePoint < 0x800) {
    AOut += static_cast<char>(0xC0 | (ACodePoint >> 6));
    AOut += static_cast<char>(0x80 | (ACodePoint & 0x3F));
  } else {
    AOut += static_cast<char>(0xE0 | (ACodePoint >> 12));
    AOut += static_cast<char>(0x80 | ((ACodePoint >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACodePoint & 0x3F));
  }
}

void PrintHex(const char* ALabel, unsigned AValue, const std::string& ABytes) {
  std::printf("%s%04X ", ALabel, AValue);
  for (const unsigned char c : ABytes) std::printf("%02X", c);
  std::printf("\n");
}

}  // namespace

int main() {
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead)
    for (unsigned trail = 0x30; trail <= 0xFF; ++trail) {
      const std::string gbk{static_cast<char>(lead), static_cast<char>(trail)};
      PrintHex("G", lead << 8 | trail, GbkToUtf8(gbk));
    }
  for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string utf8;
    AppendUtf8(utf8, c);
    PrintHex("U", static_cast<unsigned>(c), Utf8ToGbk(utf8));
  }
  return 0;
}
