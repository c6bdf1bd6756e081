// The library's three card calls, exchange engine and all, against an encoder whose replies the
// input delivers at moments and in pieces of its choosing, with noise, damage and silence.
//
// Properties:
//  - every call comes back, and within the engine's own waits (no request waits past its limit);
//  - a failed call leaves an error number from 1 to 7;
//  - a record the card cannot hold is refused with error 6 before the port is opened;
//  - a read that succeeds gives a record within the card's widths, and, when the encoder's replies
//    came whole, exactly what the card holds;
//  - a write or erase that succeeds on whole replies leaves the card holding what was asked.
#include <crondel.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <string>

#include "CardModel.h"
#include "FuzzCheck.h"
#include "FuzzClock.h"
#include "FuzzPort.h"

namespace {

GuestCardInfo RecordFrom(FuzzedDataProvider& AInput) {
  GuestCardInfo r{};
  // Mostly records the card can hold, with every field free now and then.
  const bool wild = AInput.ConsumeIntegralInRange<int>(0, 7) == 0;
  r.lockNo =
      wild ? AInput.ConsumeIntegral<std::uint32_t>() : AInput.ConsumeIntegralInRange<std::uint32_t>(0, 4095) * 1048576u;
  r.year = wild ? AInput.ConsumeIntegral<std::uint16_t>() : AInput.ConsumeIntegralInRange<std::uint16_t>(2000, 2015);
  r.month = wild ? AInput.ConsumeIntegral<std::uint16_t>() : AInput.ConsumeIntegralInRange<std::uint16_t>(0, 15);
  r.day = wild ? AInput.ConsumeIntegral<std::uint16_t>() : AInput.ConsumeIntegralInRange<std::uint16_t>(0, 31);
  r.hour = wild ? AInput.ConsumeIntegral<std::uint16_t>() : AInput.ConsumeIntegralInRange<std::uint16_t>(0, 31);
  r.seqInHour = wild ? AInput.ConsumeIntegral<std::uint16_t>() : AInput.ConsumeIntegralInRange<std::uint16_t>(0, 63);
  r.timeUnit = wild ? AInput.ConsumeIntegral<std::uint16_t>() : AInput.ConsumeIntegralInRange<std::uint16_t>(0, 3);
  r.timeLength = wild ? AInput.ConsumeIntegral<std::uint16_t>() : AInput.ConsumeIntegralInRange<std::uint16_t>(0, 63);
  r.isLost = wild ? AInput.ConsumeIntegral<std::int16_t>() : AInput.ConsumeIntegralInRange<std::int16_t>(0, 1);
  r.isBlank = AInput.ConsumeIntegralInRange<std::int16_t>(0, 1);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  using namespace std::chrono;
  FuzzedDataProvider input(AData, ASize);
  const int call = input.ConsumeIntegralInRange<int>(0, 2);
  fuzzport::TCard card;
  const auto cardBytes = input.ConsumeBytes<std::uint8_t>(8);
  for (std::size_t i = 0; i < cardBytes.size(); ++i) (i < 4 ? card.Block1[i] : card.Block2[i - 4]) = cardBytes[i];
  const GuestCardInfo record = RecordFrom(input);
  const std::uint8_t agent[4] = {1, 2, 3, 4};
  const std::string portName = input.ConsumeIntegralInRange<int>(0, 31) == 0 ? std::string(300, 'x') : "COM3";

  fuzzport::Begin(input, card);
  const auto started = FuzzClock::now();
  GuestCardInfo readBack{};
  int result = 0;
  switch (call) {
    case 0:
      result = ReadGuestCardInfo(portName.c_str(), &readBack);
      break;
    case 1:
      result = CreateGuestCard(portName.c_str(), agent, &record);
      break;
    default:
      result = DestroyGuestCard(portName.c_str(), agent);
      break;
  }
  const auto took = FuzzClock::now() - started;
  const fuzzport::TRecord& seen = fuzzport::Record();
  const fuzzport::TCard& after = fuzzport::Card();

  // Each request waits at most 3 s, give or take the longest single pause the port makes.
  const auto bound = (milliseconds(3000) + milliseconds(4100)) * static_cast<long>(seen.Writes.size() + 1);
  FUZZ_CHECK(took <= bound, "a call took %lld ms for %zu requests",
             static_cast<long long>(duration_cast<milliseconds>(took).count()), seen.Writes.size());
  FUZZ_CHECK(result == 0 || result == -1);
  const int error = GetLastErrno();
  if (result != 0) FUZZ_CHECK(error >= 1 && error <= 7, "error number %d", error);

  if (call == 1 && !cardmodel::Holdable(record)) {
    FUZZ_CHECK(result == -1 && error == CRONDEL_EVERIFY);
    FUZZ_CHECK(seen.Opens == 0 && seen.Writes.empty(), "a record the card cannot hold reached the port");
  }
  if (portName.size() > 254) FUZZ_CHECK(result == -1 && seen.Writes.empty());
  if (result != 0) return 0;

  const auto cardHolds = cardmodel::Read(after.Block1, after.Block2);
  switch (call) {
    case 0:
      FUZZ_CHECK(readBack.isBlank == 1 || cardmodel::Holdable(readBack),
                 "a read gave a record beyond the card's widths");
      if (!seen.Tampered) {
        const auto expected = cardmodel::Read(card.Block1, card.Block2);
        FUZZ_CHECK(expected && cardmodel::SameGuestData(*expected, readBack),
                   "a read gave what the card does not hold");
      }
      break;
    case 1:
      if (!seen.Tampered) {
        FUZZ_CHECK(cardHolds && cardmodel::SameGuestData(*cardHolds, GuestCardInfo{record.lockNo,
                                                                                   0,
                                                                                   record.year,
                                                                                   record.month,
                                                                                   record.day,
                                                                                   record.hour,
                                                                                   record.seqInHour,
                                                                                   record.timeUnit,
                                                                                   record.timeLength,
                                                                                   record.isLost,
                                                                                   {}}),
                   "a write reported done left another record on the card");
        FUZZ_CHECK(after.Block1[0] == card.Block1[0] && after.Block1[1] == card.Block1[1], "the card serial changed");
      }
      break;
    default:
      if (!seen.Tampered) {
        FUZZ_CHECK(cardHolds && cardHolds->isBlank == 1, "an erase reported done left data on the card");
        FUZZ_CHECK(after.Block1[0] == card.Block1[0] && after.Block1[1] == card.Block1[1], "the card serial changed");
      }
      break;
  }
  return 0;
}
