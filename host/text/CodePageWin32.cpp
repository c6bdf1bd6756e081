// GBK conversions through Windows' code page 936, one character at a time so that a character
// that does not convert costs only itself: it becomes "?" and the rest of the text is kept.
#include "CodePage.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

constexpr UINT GbkCodePage = 936;

void AppendUtf8(std::string& AOut, char32_t ACodePoint) {
  if (ACodePoint < 0x80) {
    AOut.push_back(static_cast<char>(ACodePoint));
  } else if (ACodePoint < 0x800) {
    AOut.push_back(static_cast<char>(0xC0 | (ACodePoint >> 6)));
    AOut.push_back(static_cast<char>(0x80 | (ACodePoint & 0x3F)));
  } else if (ACodePoint < 0x10000) {
    AOut.push_back(static_cast<char>(0xE0 | (ACodePoint >> 12)));
    AOut.push_back(static_cast<char>(0x80 | ((ACodePoint >> 6) & 0x3F)));
    AOut.push_back(static_cast<char>(0x80 | (ACodePoint & 0x3F)));
  } else {
    AOut.push_back(static_cast<char>(0xF0 | (ACodePoint >> 18)));
    AOut.push_back(static_cast<char>(0x80 | ((ACodePoint >> 12) & 0x3F)));
    AOut.push_back(static_cast<char>(0x80 | ((ACodePoint >> 6) & 0x3F)));
    AOut.push_back(static_cast<char>(0x80 | (ACodePoint & 0x3F)));
  }
}

}  // namespace

std::string GbkToUtf8(std::string_view AGbk) {
  std::string out;
  out.reserve(AGbk.size() * 2);
  const auto* p = reinterpret_cast<const unsigned char*>(AGbk.data());
  for (std::size_t i = 0; i < AGbk.size();) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Two bytes: a lead byte 81-FE and a trail byte 40-FE but 7F. Of the lone bytes above ASCII
    // only 80, the euro sign, is a character.
    const bool pair =
        lead >= 0x81 && lead <= 0xFE && i + 1 < AGbk.size() && p[i + 1] >= 0x40 && p[i + 1] <= 0xFE && p[i + 1] != 0x7F;
    if (!pair) {
      if (lead == 0x80) {
        AppendUtf8(out, 0x20AC);
      } else {
        out.push_back('?');
      }
      ++i;
      continue;
    }
    wchar_t wide[2];
    const int n = ::MultiByteToWideChar(GbkCodePage, MB_ERR_INVALID_CHARS, AGbk.data() + i, 2, wide, 2);
    // The code page also gives the user-defined areas of GBK characters of the private use area;
    // GBK proper leaves them undefined, and so do we, so that a file reads the same everywhere.
    const bool character =
        n == 1 && !(wide[0] >= 0xD800 && wide[0] <= 0xDFFF) && !(wide[0] >= 0xE000 && wide[0] <= 0xF8FF);
    if (character) {
      AppendUtf8(out, static_cast<char32_t>(wide[0]));
      i += 2;
    } else {
      // A lead byte that starts no character is one byte that did not convert; what follows it
      // is read afresh.
      out.push_back('?');
      ++i;
    }
  }
  return out;
}

std::string Utf8ToGbk(std::string_view AUtf8) {
  std::string out;
  out.reserve(AUtf8.size());
  for (std::size_t i = 0; i < AUtf8.size();) {
    const TUtf8Char c = NextUtf8Char(AUtf8.substr(i));
    if (c.Length == 0) {
      std::size_t skip = Utf8SequenceLength(static_cast<unsigned char>(AUtf8[i]));
      if (skip > AUtf8.size() - i) skip = AUtf8.size() - i;
      out.push_back('?');
      i += skip;
      continue;
    }
    i += c.Length;
    if (c.CodePoint < 0x80) {
      out.push_back(static_cast<char>(c.CodePoint));
      continue;
    }
    // Characters beyond the basic plane are not in GBK, nor are those of the private use area
    // (which the code page would put in GBK's user-defined areas).
    if (c.CodePoint > 0xFFFF || (c.CodePoint >= 0xE000 && c.CodePoint <= 0xF8FF)) {
      out.push_back('?');
      continue;
    }
    const wchar_t wide = static_cast<wchar_t>(c.CodePoint);
    char bytes[4];
    BOOL usedDefault = FALSE;
    // No best fit: a character GBK lacks must become "?", never a look-alike.
    const int n =
        ::WideCharToMultiByte(GbkCodePage, WC_NO_BEST_FIT_CHARS, &wide, 1, bytes, sizeof bytes, nullptr, &usedDefault);
    if (n <= 0 || usedDefault) {
      out.push_back('?');
    } else {
      out.append(bytes, static_cast<std::size_t>(n));
    }
  }
  return out;
}
