// The formatted text scanner: matching rules, conversions and conversion errors.
#include "Scanf.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ConvertError.h"

namespace {

// Integer scans with up to four targets, all starting at -99 so untouched ones show.
struct TIntCase {
  const char* name;
  std::string data;
  std::string format;
  int count;
  std::vector<int> values;  // the first `count` targets
};

class ScanfIntegers : public ::testing::TestWithParam<TIntCase> {};

TEST_P(ScanfIntegers, StoresWhatTheRulesMatch) {
  const TIntCase& c = GetParam();
  std::int32_t v[4] = {-99, -99, -99, -99};
  EXPECT_EQ(Scanf(c.data, c.format, {&v[0], &v[1], &v[2], &v[3]}), c.count);
  for (int i = 0; i < 4; ++i) {
    if (i < c.count)
      EXPECT_EQ(v[i], c.values[static_cast<std::size_t>(i)]) << "target " << i;
    else
      EXPECT_EQ(v[i], -99) << "target " << i << " must stay untouched";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ScanfIntegers,
    ::testing::Values(
        TIntCase{"StartTime", "2008/06/01 13", "%d/%d/%d %d", 4, {2008, 6, 1, 13}},
        TIntCase{"StartTimeWithoutHour", "2010/8/26", "%d/%d/%d %d", 3, {2010, 8, 26}},
        TIntCase{"LiteralSkipsAnything", "12 x/5", "%d/%d", 2, {12, 5}},
        TIntCase{"LiteralAsLastDataCharFails", "12/", "%d/%d", 1, {12}},
        TIntCase{"LiteralMissing", "12", "%d:%d", 1, {12}}, TIntCase{"EmptyTokenAfterBlanks", "  abc", "%d", 0, {}},
        TIntCase{"UnknownConversion", "12", "%x", 0, {}}, TIntCase{"UnknownConversionLater", "1 2", "%d %x", 1, {1}},
        TIntCase{"Negative", "-5", "%d", 1, {-5}}, TIntCase{"PlusSign", "+7", "%d", 1, {7}},
        TIntCase{"TabIsNotWhiteSpace", "\t12", "%d", 0, {}},
        TIntCase{"LineBreakIsNotWhiteSpace", "1 \n2", "%d %d", 1, {1}},
        TIntCase{"BlanksInFormatMatchNothing", "1 2", "%d   %d", 2, {1, 2}},
        TIntCase{"BlanksBeforeFormat", "  3", "  %d", 1, {3}},
        TIntCase{"TokenStopsAtOtherCharacter", "42abc", "%d", 1, {42}}, TIntCase{"EmptyData", "", "%d", 0, {}},
        TIntCase{"EmptyFormat", "12", "", 0, {}}, TIntCase{"LonePercent", "12", "%", 0, {}},
        // The last format character is never taken as a literal, so ":" is simply not matched.
        TIntCase{"TrailingLiteralIgnored", "12", "%d:", 1, {12}},
        TIntCase{"LimitsOf32Bits", "-2147483648 2147483647", "%d %d", 2, {-2147483647 - 1, 2147483647}},
        TIntCase{"LeadingZeros", "007", "%d", 1, {7}}),
    [](const ::testing::TestParamInfo<TIntCase>& AInfo) { return std::string(AInfo.param.name); });

TEST(Scanf, CarriesOutNoMoreConversionsThanTargets) {
  std::int32_t a = 0, b = 0;
  // The third token is not a number: it would raise if it were converted.
  EXPECT_EQ(Scanf("1/2/x-y/4", "%d/%d/%d/%d", {&a, &b}), 2);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(Scanf("1 2", "%d %d", {}), 0);
}

TEST(Scanf, TargetsMayComeAsAList) {
  std::int32_t a = 0, b = 0;
  const std::vector<TScanTarget> targets{&a, &b};
  EXPECT_EQ(Scanf("3:4", "%d:%d", targets), 2);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 4);
}

TEST(Scanf, InvalidNumberTokensRaiseAConversionErrorNamingTheText) {
  struct TCase {
    std::string data, format, token;
  };
  const TCase cases[] = {
      {"2008-06-01 13", "%d/%d/%d %d", "2008-06-01"},
      {"1-2", "%d", "1-2"},
      {"+", "%d", "+"},
      {"-", "%d", "-"},
      {"+-5", "%d", "+-5"},
      {"2147483648", "%d", "2147483648"},
      {"-2147483649", "%d", "-2147483649"},
      {"1E", "%f", "1E"},
      {"1.2.3", "%f", "1.2.3"},
      {"+", "%f", "+"},
      {"1E99999", "%f", "1E99999"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.data + " with " + c.format);
    std::int32_t i = 0;
    long double f = 0;
    const bool integer = c.format.find("%f") == std::string::npos;
    try {
      if (integer)
        Scanf(c.data, c.format, {&i, &i, &i, &i});
      else
        Scanf(c.data, c.format, {&f});
      ADD_FAILURE() << "no conversion error";
    } catch (const EConvertError& e) {
      const std::string expected =
          "'" + c.token + "' is not a valid " + (integer ? "integer value" : "floating point value");
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
}

TEST(Scanf, ValuesBeforeAConversionErrorStayStored) {
  std::int32_t a = -1, b = -1, c = -1;
  EXPECT_THROW(Scanf("2010/8-1/3", "%d/%d/%d", {&a, &b, &c}), EConvertError);
  EXPECT_EQ(a, 2010);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(c, -1);
}

TEST(Scanf, FloatingValues) {
  struct TCase {
    std::string data;
    long double value;
  };
  const TCase cases[] = {
      {"1.5E3", 1500.0L}, {"-2.25", -2.25L}, {"+.5", 0.5L}, {"7", 7.0L}, {"1e-2", 0.01L},
  };
  for (const TCase& c : cases) {
    long double f = 0;
    EXPECT_EQ(Scanf(c.data, "%f", {&f}), 1) << c.data;
    EXPECT_EQ(f, c.value) << c.data;
  }
  // Extended precision is kept, not rounded through a double.
  long double f = 0;
  ASSERT_EQ(Scanf("0.1", "%f", {&f}), 1);
  EXPECT_EQ(f, 0.1L);
  EXPECT_NE(f, static_cast<long double>(0.1));
}

TEST(Scanf, FloatTokenStopsAtAComma) {
  // The decimal separator is '.', whatever the locale: a comma ends the token.
  long double f = 0;
  std::int32_t rest = 0;
  EXPECT_EQ(Scanf("1,5", "%f,%d", {&f, &rest}), 2);
  EXPECT_EQ(f, 1.0L);
  EXPECT_EQ(rest, 5);
}

TEST(Scanf, WordsRunToTheNextBlank) {
  std::string a = "old", b = "old";
  EXPECT_EQ(Scanf("abc def", "%s %s", {&a, &b}), 2);
  EXPECT_EQ(a, "abc");
  EXPECT_EQ(b, "def");

  // Tabs, slashes and multibyte text are part of a word; a longer word is never cut.
  const std::string longWord(4000, 'w');
  EXPECT_EQ(Scanf("a\tb/\xe5\x8d\xa1 " + longWord, "%s %s", {&a, &b}), 2);
  EXPECT_EQ(a, "a\tb/\xe5\x8d\xa1");
  EXPECT_EQ(b, longWord);

  // Only blanks left: the word is empty and the scan stops.
  a = "old";
  EXPECT_EQ(Scanf("   ", "%s", {&a}), 0);
  EXPECT_EQ(a, "old");
}

TEST(Scanf, MixedConversions) {
  std::int32_t room = 0;
  long double rate = 0;
  std::string name;
  EXPECT_EQ(Scanf("room 305 rate 1.25 guest Li", "room %d rate %f guest %s", {&room, &rate, &name}), 3);
  EXPECT_EQ(room, 305);
  EXPECT_EQ(rate, 1.25L);
  EXPECT_EQ(name, "Li");
}

TEST(Scanf, TargetOfTheWrongTypeOrNullIsRefused) {
  long double f = 0;
  std::string s;
  std::int32_t i = 5;
  EXPECT_THROW(Scanf("12", "%d", {&f}), std::invalid_argument);
  EXPECT_THROW(Scanf("12", "%f", {&i}), std::invalid_argument);
  EXPECT_THROW(Scanf("ab", "%s", {&i}), std::invalid_argument);
  EXPECT_THROW(Scanf("12", "%d", {static_cast<std::int32_t*>(nullptr)}), std::invalid_argument);
  EXPECT_EQ(i, 5);
  EXPECT_EQ(f, 0);
}

}  // namespace
