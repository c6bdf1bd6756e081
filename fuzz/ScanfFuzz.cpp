// The formatted scanner, on any text and any format, with a target of the right kind for each
// conversion.
//
// Properties: the count is within the targets given; a target of the right kind is never refused;
// a number that does not convert raises EConvertError and nothing else escapes.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "ConvertError.h"
#include "FuzzCheck.h"
#include "Scanf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  FuzzedDataProvider input(AData, ASize);
  const std::string format = input.ConsumeRandomLengthString(64);
  const std::string data = input.ConsumeRemainingBytesAsString();

  // One target per conversion, of the kind the conversion stores.
  std::vector<std::int32_t> integers(format.size());
  std::vector<long double> floats(format.size());
  std::vector<std::string> words(format.size());
  std::vector<TScanTarget> targets;
  for (std::size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    switch (format[i + 1]) {
      case 'f':
        targets.emplace_back(&floats[i]);
        break;
      case 's':
        targets.emplace_back(&words[i]);
        break;
      default:
        targets.emplace_back(&integers[i]);
        break;
    }
    ++i;
  }
  try {
    const int count = Scanf(data, format, targets);
    FUZZ_CHECK(count >= 0 && static_cast<std::size_t>(count) <= targets.size());
  } catch (const EConvertError&) {
  } catch (const std::invalid_argument& e) {
    FUZZ_CHECK(false, "a target of the right kind was refused: %s", e.what());
  }
  // A word never holds the blank that ends it.
  for (const auto& word : words) FUZZ_CHECK(word.find(' ') == std::string::npos);
  return 0;
}
