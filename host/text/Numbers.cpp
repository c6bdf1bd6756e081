/*
 * Reads integers and decimals from whole texts, giving an empty optional instead of throwing,
 * except StrToInt64, which turns that into EConvertError. WithoutBlanks trims bytes up to 0x20 at
 * both ends before ParseInt64, ParseInt32 and ParseDecimal run. ReadDecimalInt64 is the strict
 * core, with no trimming, that ParseInt64 and StrToInt64 build on. Each parser refuses anything
 * left after the number.
 */
#include "Numbers.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <system_error>

#include "ConvertError.h"

namespace {
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }
}  // namespace

std::string_view WithoutBlanks(std::string_view AText) {
  while (!AText.empty() && IsBlankOrControl(AText.front())) AText.remove_prefix(1);
  while (!AText.empty() && IsBlankOrControl(AText.back())) AText.remove_suffix(1);
  return AText;
}

std::string InvalidIntegerText(std::string_view AText) {
  return "'" + std::string(AText) + "' is not a valid integer value";
}

std::optional<std::int64_t> ReadDecimalInt64(std::string_view AText) {
  std::size_t i = 0;
  const bool negative = !AText.empty() && AText[0] == '-';
  if (!AText.empty() && (AText[0] == '-' || AText[0] == '+')) ++i;
  if (i == AText.size()) return std::nullopt;
  // Accumulated as a negative number so that the most negative value fits.
  std::int64_t value = 0;
  for (; i < AText.size(); ++i) {
    const char c = AText[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Refuses the digit when value * 10 - digit would fall below the minimum. The division
    // truncates toward zero, which for these negative values is the rounding up the test needs.
    // For "-9223372036854775808" the last digit lands exactly on the minimum.
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum is the one value with no positive twin: "9223372036854775808" reaches it above
    // and is refused here.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

std::optional<std::int64_t> ParseInt64(std::string_view AText) { return ReadDecimalInt64(WithoutBlanks(AText)); }

std::int64_t StrToInt64(std::string_view AText) {
  const std::optional<std::int64_t> value = ParseInt64(AText);
  if (!value) throw EConvertError(InvalidIntegerText(AText));
  return *value;
}

std::optional<std::int32_t> ParseInt32(std::string_view AText) {
  const std::string_view s = WithoutBlanks(AText);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  unsigned base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    unsigned digit;
    if (std::isdigit(c))
      digit = c - '0';
    else if (base == 16 && std::isxdigit(c))
      digit = static_cast<unsigned>(std::tolower(c) - 'a' + 10);
    else
      return std::nullopt;
    value = value * base + digit;
    // Checked after every digit, so value never exceeds 0xFFFFFFFF before the next multiply and
    // the uint64 cannot wrap. "4294967296" stops here; "4294967295" passes and is refused below as
    // a decimal.
    if (value > 0xFFFF'FFFFull) return std::nullopt;
  }
  if (base == 16) {
    auto bits = static_cast<std::uint32_t>(value);
    // Two's complement negation of the pattern: "-0x1" gives 0xFFFFFFFF, that is -1.
    if (negative) bits = ~bits + 1u;
    return static_cast<std::int32_t>(bits);
  }
  const std::int64_t signedValue = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
  if (signedValue < std::numeric_limits<std::int32_t>::min() || signedValue > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(signedValue);
}

std::optional<double> ParseDecimal(std::string_view AText) {
  const std::string_view s = WithoutBlanks(AText);
  // Only the characters of a plain decimal: from_chars would also take "inf" and "nan".
  if (s.empty() || s.find_first_not_of("0123456789+-.eE") != std::string_view::npos) return std::nullopt;
  const char* first = s.data();
  if (*first == '+') ++first;  // from_chars takes a minus sign only, and one sign at most
  // After a skipped '+', a second sign ("+-5") is refused; a leading '-' goes to from_chars as it
  // is.
  if (first != s.data() && first < s.data() + s.size() && (*first == '-' || *first == '+')) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(first, s.data() + s.size(), value, std::chars_format::general);
  // A value beyond a double's range comes back as an error, and an end short of the text means
  // something was left over, as in "1.2.3".
  if (error != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}
