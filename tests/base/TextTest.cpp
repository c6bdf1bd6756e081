/*
 * Checks the text helpers against tables of inputs: which strings ParseInt32 and ParseDecimal
 * accept and what each yields, with std::nullopt marking a refusal.
 */
#include <gtest/gtest.h>

#include "Text.h"

TEST(ParseInt32, ReadsDecimalAndHexadecimalWithin32Bits) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> expected;
  };
  // Hexadecimal is read as a 32-bit pattern, so 0xFFFFFFFF gives -1, while decimal must fit the
  // signed range.
  const Case cases[] = {
      {"8886", 8886},
      {" -15 ", -15},
      {"+7", 7},
      {"0x1F", 31},
      {"0X1f", 31},
      {"$1F", 31},
      {"0xFFFFFFFF", -1},
      {"$80000000", INT32_MIN},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"0x100000000", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"12a", std::nullopt},
      {"0x", std::nullopt},
      {"$", std::nullopt},
      {"1 2", std::nullopt},
      {"-", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  // The text is streamed into the failure so one loop still names the failing row.
  for (const auto& c : cases) EXPECT_EQ(ParseInt32(c.text), c.expected) << "text: '" << c.text << "'";
}

TEST(TextHelpers, TrimAndFormat) {
  EXPECT_EQ(TrimBlanks("\t  abc \r\n"), "abc");
  EXPECT_EQ(TrimBlanks("   "), "");
  EXPECT_EQ(TrimBlanks("中 文"), "中 文");  // bytes above 0x7F are never blanks
  // One %s is filled; further ones stay as written.
  EXPECT_EQ(FormatText("Unable to write to %s", "/x/Option.ini"), "Unable to write to /x/Option.ini");
  EXPECT_EQ(FormatText("no placeholder", "x"), "no placeholder");
  EXPECT_EQ(FormatText("%s and %s", "a"), "a and %s");
}

TEST(ParseDecimal, ReadsPlainDecimalsOnly) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  // Exponents are accepted, but not hexadecimal, inf or nan, and 1e999, beyond a double, is
  // refused rather than read as infinity.
  const Case cases[] = {
      {"1.5", 1.5},
      {" -2.0 ", -2.0},
      {"+0.25", 0.25},
      {".5", 0.5},
      {"1e3", 1000.0},
      {"0.0", 0.0},
      {"-0", 0.0},
      {"99999999999", 99999999999.0},
      {"", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1.5x", std::nullopt},
      {"0x10", std::nullopt},
      {"1 2", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"+-1", std::nullopt},
      {"1e999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.expected) << "text: '" << c.text << "'";
}
