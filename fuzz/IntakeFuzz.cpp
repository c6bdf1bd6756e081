// The intake's framing and UTF-8 decoding, with the request's bytes arriving in pieces.
//
// Properties, against a model of the framing written here:
//  - a request is complete exactly when a NUL arrives with at most the longest request before
//    it, and it is then every byte before that NUL, whatever the pieces were;
//  - more bytes than that without a NUL are refused as too long, at the piece that brings them;
//  - the decoded request is the request itself when it is well-formed UTF-8, else empty.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "CodePage.h"
#include "Connection.h"
#include "FuzzCheck.h"

namespace {

// Well-formed UTF-8 by the table of well-formed byte sequences, byte by byte.
bool WellFormedUtf8(const std::string& AText) {
  const auto* s = reinterpret_cast<const unsigned char*>(AText.data());
  const std::size_t n = AText.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = s[i];
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (b <= 0x7F)
      length = 1;
    else if (b >= 0xC2 && b <= 0xDF)
      length = 2;
    else if (b == 0xE0)
      length = 3, low = 0xA0;
    else if (b >= 0xE1 && b <= 0xEC)
      length = 3;
    else if (b == 0xED)
      length = 3, high = 0x9F;
    else if (b >= 0xEE && b <= 0xEF)
      length = 3;
    else if (b == 0xF0)
      length = 4, low = 0x90;
    else if (b >= 0xF1 && b <= 0xF3)
      length = 4;
    else if (b == 0xF4)
      length = 4, high = 0x8F;
    else
      return false;
    if (i + length > n) return false;
    if (length > 1 && (s[i + 1] < low || s[i + 1] > high)) return false;
    for (std::size_t k = 2; k < length; ++k)
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  FuzzedDataProvider input(AData, ASize);
  TConnection connection(NoSocket, "");
  constexpr std::size_t Max = TConnection::MaxRequestLength;

  std::string stream;  // every byte handed to the connection, in order
  std::string request;
  TConnection::TFraming framing = TConnection::TFraming::More;
  while (input.remaining_bytes() > 0 && framing == TConnection::TFraming::More) {
    std::string piece;
    if (input.ConsumeIntegralInRange<int>(0, 7) == 0)
      // A long run of one byte, so that requests near and past the limit come cheap.
      piece.assign(input.ConsumeIntegralInRange<std::size_t>(Max - 64, Max + 64),
                   static_cast<char>(input.ConsumeIntegral<std::uint8_t>()));
    else
      piece = input.ConsumeRandomLengthString(256);
    const std::size_t before = stream.size();
    stream += piece;
    framing = connection.Append(piece.data(), piece.size(), request);

    const std::size_t nul = stream.find('\0');
    if (nul != std::string::npos && nul <= Max) {
      FUZZ_CHECK(framing == TConnection::TFraming::Complete, "a request with its NUL was not complete");
      FUZZ_CHECK(request == stream.substr(0, nul), "the request is not the bytes before its NUL");
      FUZZ_CHECK(nul >= before, "a request came complete after its NUL");
    } else if (std::min(nul, stream.size()) > Max) {
      FUZZ_CHECK(framing == TConnection::TFraming::TooLong, "an overlong request was not refused");
    } else {
      FUZZ_CHECK(framing == TConnection::TFraming::More, "a request ended without its NUL");
    }
    if (!stream.empty()) FUZZ_CHECK(connection.Started());
  }
  if (stream.empty()) FUZZ_CHECK(!connection.Started());

  // Decoding: what the handlers get.
  const std::string text = framing == TConnection::TFraming::Complete ? request : stream;
  const std::string decoded = DecodeWireUtf8(text);
  if (WellFormedUtf8(text))
    FUZZ_CHECK(decoded == text, "well-formed UTF-8 did not come through unchanged");
  else
    FUZZ_CHECK(decoded.empty(), "bytes that are not UTF-8 came through");
  return 0;
}
