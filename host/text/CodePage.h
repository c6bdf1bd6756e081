// Conversions at the host's edges: GBK files and library texts, and the strict UTF-8 of the wire.
#pragma once

#include <string>
#include <string_view>

// GBK bytes → UTF-8. A byte sequence that is not GBK becomes "?" so nothing else is lost.
std::string GbkToUtf8(std::string_view AGbk);
// UTF-8 → GBK bytes. A character GBK cannot hold (or a malformed UTF-8 sequence) becomes "?".
std::string Utf8ToGbk(std::string_view AUtf8);

// The well-formed UTF-8 sequence at the start of ABytes: its length (1 to 4) and its code point.
// Length 0 when ABytes is empty or starts with anything else: a stray continuation byte, a byte
// that is never UTF-8, a sequence cut short, an overlong form, a surrogate, a value past U+10FFFF.
struct TUtf8Char {
  std::size_t Length = 0;
  char32_t CodePoint = 0;
};
TUtf8Char NextUtf8Char(std::string_view ABytes);
// How many bytes the UTF-8 sequence that starts with ALead claims (1 for a byte that starts none):
// how far the GBK conversions skip past one malformed character.
std::size_t Utf8SequenceLength(unsigned char ALead);

// The intake's decoder: the request bytes when they are well-formed UTF-8 (every character from
// U+0000 to U+10FFFF but the surrogates), otherwise the empty text (the whole request, no
// replacement characters). A byte-order mark is kept like any other character.
std::string DecodeWireUtf8(std::string_view ABytes);
