// Conversions at the host's edges: GBK files and library texts, and the strict UTF-8 of the wire.
#pragma once

#include <string>
#include <string_view>

// GBK bytes → UTF-8. A byte sequence that is not GBK becomes "?" so nothing else is lost.
std::string GbkToUtf8(std::string_view AGbk);
// UTF-8 → GBK bytes. A character GBK cannot hold (or a malformed UTF-8 sequence) becomes "?".
std::string Utf8ToGbk(std::string_view AUtf8);

// The intake's decoder: the request bytes when they are well-formed UTF-8 made of one- to
// three-byte sequences, otherwise the empty text (the whole request, no replacement characters).
// A byte-order mark is kept like any other character.
std::string DecodeWireUtf8(std::string_view ABytes);
