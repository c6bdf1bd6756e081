// The date-time readers: the hotel system's "yyyy-MM-dd hh:mm:ss" and the store's form.
//
// Properties: a text either raises EConvertError or gives a date-time with calendar fields in
// range, which the fixed forms write out and read back unchanged; whole days between two read
// date-times agree with a count in whole milliseconds.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <optional>
#include <string>

#include "ConvertError.h"
#include "DateTime.h"
#include "FuzzCheck.h"

namespace {

void CheckFields(TDateTime AValue) {
  const TDateTimeFields f = DecodeDateTime(AValue);
  FUZZ_CHECK(f.Year >= 1 && f.Year <= 9999 && f.Month >= 1 && f.Month <= 12 && f.Day >= 1 && f.Day <= 31 &&
             f.Hour >= 0 && f.Hour <= 23 && f.Minute >= 0 && f.Minute <= 59 && f.Second >= 0 && f.Second <= 59 &&
             f.MilliSecond >= 0 && f.MilliSecond <= 999);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  FuzzedDataProvider input(AData, ASize);
  const std::string first = input.ConsumeRandomLengthString(40);
  const std::string second = input.ConsumeRemainingBytesAsString();

  std::optional<TDateTime> a, b;
  try {
    a = StrToDateTime(first);
  } catch (const EConvertError&) {
  }
  try {
    b = StoreTextToDateTime(second);
  } catch (const EConvertError&) {
  }
  if (a) {
    FUZZ_CHECK(std::isfinite(*a));
    CheckFields(*a);
    FUZZ_CHECK(StrToDateTime(DateTimeToStr(*a)) == *a, "%s read as %s, which reads back otherwise", first.c_str(),
               DateTimeToStr(*a).c_str());
  }
  if (b) {
    FUZZ_CHECK(std::isfinite(*b));
    CheckFields(*b);
    FUZZ_CHECK(StoreTextToDateTime(DateTimeToStoreText(*b)) == *b, "%s read as %s, which reads back otherwise",
               second.c_str(), DateTimeToStoreText(*b).c_str());
  }
  if (a && b) {
    const std::int64_t ms = DateTimeToMilliSeconds(*b) - DateTimeToMilliSeconds(*a);
    FUZZ_CHECK(WholeDaysBetween(*a, *b) == (ms < 0 ? -ms : ms) / 86400000);
  }
  return 0;
}
