#include "FakeCrondel.h"

#include <cstring>

#include "CardModel.h"

namespace fakecrondel {
namespace {
FuzzedDataProvider* Input = nullptr;
TRecord TheRecord;
int LastError = 0;

int Outcome() {
  if (Input && Input->ConsumeBool()) return ++TheRecord.Succeeded, 0;
  LastError = Input ? Input->ConsumeIntegralInRange<int>(1, 8) : 2;
  return -1;
}
}  // namespace

void Begin(FuzzedDataProvider& AInput) {
  Input = &AInput;
  TheRecord = TRecord{};
}

const TRecord& Record() { return TheRecord; }

}  // namespace fakecrondel

using namespace fakecrondel;

extern "C" {

int32_t CreateGuestCard(const char* portName, const uint8_t* agentNum, const GuestCardInfo* info) {
  ++TheRecord.Calls;
  if (portName == nullptr || agentNum == nullptr || info == nullptr) return LastError = CRONDEL_EINVAL, -1;
  TheRecord.Written.push_back(*info);
  return Outcome();
}

int32_t DestroyGuestCard(const char* portName, const uint8_t* agentNum) {
  ++TheRecord.Calls;
  if (portName == nullptr || agentNum == nullptr) return LastError = CRONDEL_EINVAL, -1;
  return Outcome();
}

int32_t ReadGuestCardInfo(const char* portName, GuestCardInfo* info) {
  ++TheRecord.Calls;
  if (portName == nullptr || info == nullptr) return LastError = CRONDEL_EINVAL, -1;
  std::memset(info, 0, sizeof *info);
  if (Outcome() != 0) return -1;
  // Whatever two card blocks can hold, as the library reads them: every record it hands out lies
  // within the card's widths.
  cardmodel::Block b1{}, b2{};
  const auto raw = Input ? Input->ConsumeBytes<std::uint8_t>(8) : std::vector<std::uint8_t>();
  for (std::size_t i = 0; i < raw.size(); ++i) (i < 4 ? b1[i] : b2[i - 4]) = raw[i];
  const auto card = cardmodel::Read(b1, b2);
  if (!card) return LastError = CRONDEL_EFORMAT, --TheRecord.Succeeded, -1;
  *info = *card;
  return 0;
}

int32_t GetLastErrno(void) { return LastError; }

void StrErrno(int32_t errnum, char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return;
  // A text that is not GBK now and then, as a broken library might give.
  const char* text = errnum == 8 ? "\xFF\xFE?" : "\xB4\xF2\xBF\xAA";
  std::strncpy(buffer, text, static_cast<std::size_t>(size) - 1);
  buffer[size - 1] = '\0';
}

}  // extern "C"
