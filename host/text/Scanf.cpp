// The formatted text scanner: one call walks the data and the format with a cursor each.
#include "Scanf.h"

#include <charconv>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "ConvertError.h"
#include "Numbers.h"

namespace {

enum class TConversion { End, Integer, Floating, Word };

bool IsIntegerChar(char c) { return c == '+' || c == '-' || (c >= '0' && c <= '9'); }
bool IsFloatChar(char c) { return IsIntegerChar(c) || c == '.' || c == 'E' || c == 'e'; }

// A single leading '+' is allowed in front of a floating value; from_chars itself takes only '-'.
std::string_view WithoutPlus(std::string_view AToken) {
  if (AToken.size() > 1 && AToken[0] == '+' && AToken[1] != '+' && AToken[1] != '-') return AToken.substr(1);
  return AToken;
}

std::int32_t ToInteger(const std::string& AToken) {
  const std::optional<std::int64_t> value = ReadDecimalInt64(AToken);
  if (!value || *value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max())
    throw EConvertError(InvalidIntegerText(AToken));
  return static_cast<std::int32_t>(*value);
}

// The decimal separator is always '.': the token's characters allow no other, whatever the locale.
long double ToFloating(const std::string& AToken) {
  const std::string_view digits = WithoutPlus(AToken);
  long double value = 0;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != digits.data() + digits.size())
    throw EConvertError("'" + AToken + "' is not a valid floating point value");
  return value;
}

// The cursors of one call. Indices count from 0; "the last character" is at size() - 1.
class TScanner {
public:
  TScanner(std::string_view AData, std::string_view AFormat) : FData(AData), FFormat(AFormat) {}

  // Moves the format cursor to the next conversion, matching the literals on the way.
  TConversion NextConversion() {
    for (;;) {
      // Blanks in the format match nothing, except that the last character is never skipped.
      while (FFormatPos + 1 < FFormat.size() && FFormat[FFormatPos] == ' ') ++FFormatPos;
      // The last character of the format ends the scan: it can neither be a literal nor a "%x".
      if (FFormatPos + 1 >= FFormat.size()) return TConversion::End;
      if (FFormat[FFormatPos] == '%') {
        const char letter = FFormat[FFormatPos + 1];
        FFormatPos += 2;
        switch (letter) {
          case 'd':
            return TConversion::Integer;
          case 'f':
            return TConversion::Floating;
          case 's':
            return TConversion::Word;
          default:
            return TConversion::End;
        }
      }
      if (!MatchLiteral(FFormat[FFormatPos])) return TConversion::End;
      ++FFormatPos;
    }
  }

  // Skips the data up to and past the next occurrence of ACharacter; true when the cursor then
  // still stands within the data (so an occurrence as the last character does not count).
  bool MatchLiteral(char ACharacter) {
    while (FDataPos + 1 < FData.size() && FData[FDataPos] != ACharacter) ++FDataPos;
    ++FDataPos;
    return FDataPos < FData.size();
  }

  std::size_t ScanNumber() { return ScanWhile(IsIntegerChar); }
  std::size_t ScanFloat() { return ScanWhile(IsFloatChar); }
  std::size_t ScanWord() {
    return ScanWhile([](char c) { return c != ' '; });
  }

  const std::string& Token() const { return FToken; }

private:
  template <typename TPredicate>
  std::size_t ScanWhile(TPredicate AAccepts) {
    FToken.clear();
    // Leading blanks are skipped, but never past the last character of the data.
    while (FDataPos + 1 < FData.size() && FData[FDataPos] == ' ') ++FDataPos;
    while (FDataPos < FData.size() && AAccepts(FData[FDataPos])) FToken += FData[FDataPos++];
    return FToken.size();
  }

  std::string_view FData;
  std::string_view FFormat;
  std::size_t FDataPos = 0;
  std::size_t FFormatPos = 0;
  std::string FToken;
};

template <typename T>
T* TargetOf(const TScanTarget& ATarget, const char* AConversion) {
  T* const* target = std::get_if<T*>(&ATarget);
  if (!target) throw std::invalid_argument(std::string("Scanf: the target for ") + AConversion + " has the wrong type");
  if (!*target) throw std::invalid_argument(std::string("Scanf: the target for ") + AConversion + " is null");
  return *target;
}

}  // namespace

int Scanf(std::string_view AData, std::string_view AFormat, std::span<const TScanTarget> ATargets) {
  if (AData.empty() || AFormat.empty()) return 0;
  TScanner scanner(AData, AFormat);
  int count = 0;
  for (const TScanTarget& target : ATargets) {
    switch (scanner.NextConversion()) {
      case TConversion::End:
        return count;
      case TConversion::Integer: {
        std::int32_t* const out = TargetOf<std::int32_t>(target, "%d");
        if (scanner.ScanNumber() == 0) return count;
        *out = ToInteger(scanner.Token());
        break;
      }
      case TConversion::Floating: {
        long double* const out = TargetOf<long double>(target, "%f");
        if (scanner.ScanFloat() == 0) return count;
        *out = ToFloating(scanner.Token());
        break;
      }
      case TConversion::Word: {
        std::string* const out = TargetOf<std::string>(target, "%s");
        if (scanner.ScanWord() == 0) return count;
        *out = scanner.Token();
        break;
      }
    }
    ++count;
  }
  return count;
}

int Scanf(std::string_view AData, std::string_view AFormat, std::initializer_list<TScanTarget> ATargets) {
  return Scanf(AData, AFormat, std::span<const TScanTarget>(ATargets.begin(), ATargets.size()));
}
