// The serial port of the exchange harness: an encoder played from the fuzzer's input. It answers
// every request the way a healthy encoder with one card would, and the input decides when those
// answers arrive, in which pieces, and what else arrives with them: noise, corrupted or lost
// replies, long silences.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <vector>

namespace fuzzport {

struct TCard {
  std::array<std::uint8_t, 4> Block1{0x5A, 0x3C, 0, 0};
  std::array<std::uint8_t, 4> Block2{};
};

// What the port saw during one card call.
struct TRecord {
  int Opens = 0;
  std::vector<std::vector<std::uint8_t>> Writes;  // each write as it was handed to the port
  bool Tampered = false;  // the input sent anything but the encoder's own replies, whole and in order
};

// Starts a card call's script: the encoder holds ACard and answers from AInput from now on.
void Begin(FuzzedDataProvider& AInput, const TCard& ACard);
const TRecord& Record();
const TCard& Card();

}  // namespace fuzzport
