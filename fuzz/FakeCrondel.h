// The card-encoder library as the door-lock harness plays it: the five calls, recording what the
// driver hands over and answering from the fuzzer's input.
#pragma once

#include <crondel.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

namespace fakecrondel {

struct TRecord {
  int Calls = 0;                       // card calls of any kind
  int Succeeded = 0;                   // those that reported success
  std::vector<GuestCardInfo> Written;  // every record handed to CreateGuestCard
};

// From now on the calls answer from AInput (success or failure, and what a read finds).
void Begin(FuzzedDataProvider& AInput);
const TRecord& Record();

}  // namespace fakecrondel
