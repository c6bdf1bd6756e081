/*
 * Checks the date and time functions the host uses. A value counts days from 1899-12-30, and the
 * time of day is its fraction. Fields, and the stored text with milliseconds, must give back
 * exactly the value they came from. Typed text is read leniently, anything else is refused with a
 * message quoting the text, and a clock offset shifts what Now() returns.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "DateTime.h"

TEST(DateTime, DaysCountFrom18991230) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  // Day 0 is 1899-12-30, so 12-31 is 1 and 1900-01-01 is 2.
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(2008, 5, 1), 39569.0);
  EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0), 0.5);
  // A day has 1440 minutes, so 90 minutes adds 90/1440 to the value.
  EXPECT_DOUBLE_EQ(IncMinute(EncodeDate(2008, 5, 1), 90) - EncodeDate(2008, 5, 1), 90.0 / 1440);
  // 2010 is not a leap year, while 2000 in the samples below is.
  EXPECT_THROW(EncodeDate(2010, 2, 29), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0), EConvertError);
}

TEST(DateTime, FieldsRoundTripToTheMillisecond) {
  const TDateTimeFields samples[] = {{2008, 5, 1, 13, 45, 9, 0},
                                     {2000, 2, 29, 23, 59, 59, 999},
                                     {2015, 12, 31, 0, 0, 0, 1},
                                     {1999, 1, 1, 12, 0, 0, 500}};
  for (const auto& f : samples) {
    const auto back = DecodeDateTime(EncodeDateTime(f));
    EXPECT_EQ(std::tie(back.Year, back.Month, back.Day, back.Hour, back.Minute, back.Second, back.MilliSecond),
              std::tie(f.Year, f.Month, f.Day, f.Hour, f.Minute, f.Second, f.MilliSecond));
    const TDateTime v = EncodeDateTime(f);
    // The stored text carries milliseconds, so the value read back must be equal, not just close.
    EXPECT_EQ(StoreTextToDateTime(DateTimeToStoreText(v)), v) << DateTimeToStoreText(v);
  }
}

TEST(DateTime, NowIsCutToWholeMilliseconds) {
  const TDateTime now = Now();
  // This exact round trip holds only if Now() is already cut to whole milliseconds.
  EXPECT_EQ(StoreTextToDateTime(DateTimeToStoreText(now)), now);
}

TEST(DateTime, FixedTextForms) {
  const TDateTime v = EncodeDateTime({2008, 5, 1, 3, 4, 9, 250});
  EXPECT_EQ(DateToStr(v), "2008-05-01");
  EXPECT_EQ(TimeToStr(v), "03:04:09");
  EXPECT_EQ(DateTimeToStr(v), "2008-05-01 03:04:09");
  EXPECT_EQ(DateTimeToStoreText(v), "2008-05-01 03:04:09.250");
}

TEST(DateTime, ReadsWhatPeopleType) {
  struct Case {
    const char* text;
    TDateTimeFields expected;
  };
  const Case cases[] = {
      {"2010-08-26 15:30:45", {2010, 8, 26, 15, 30, 45, 0}}, {"2010-8-6 5:3:4", {2010, 8, 6, 5, 3, 4, 0}},
      {"2010-08-26 15:30", {2010, 8, 26, 15, 30, 0, 0}},     {"2010-08-26", {2010, 8, 26, 0, 0, 0, 0}},
      {"  2010-08-26 09:05:00 ", {2010, 8, 26, 9, 5, 0, 0}}, {"2000-02-29 23:59:59", {2000, 2, 29, 23, 59, 59, 0}},
  };
  // Padding spaces and one-digit fields are accepted; missing seconds, or a missing time, read as
  // zero.
  for (const auto& c : cases) EXPECT_EQ(StrToDateTime(c.text), EncodeDateTime(c.expected)) << c.text;
}

TEST(DateTime, RejectsAnythingElseNamingTheText) {
  const char* bad[] = {"",
                       "abc",
                       "2010/08/26",
                       "10-08-26",
                       "2010-13-01",
                       "2010-02-30",
                       "2010-08-26 24:00",
                       "2010-08-26 12:60",
                       "2010-08-26 1:2:3:4",
                       "2010-08-26T12:00",
                       "2010-08-26 12",
                       "2010-008-26",
                       "2010-08-26 12:00:00.5x"};
  for (const char* text : bad) {
    try {
      StrToDateTime(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("'") + text + "' is not a valid date and time");
    }
  }
}

// The test hook moves the clock the whole host reads, and back.
TEST(DateTime, TheClockOffsetMovesNow) {
  const TDateTime real = Now();
  const TDateTime target = EncodeDateTime({2030, 6, 30, 23, 59, 58, 0});
  // The offset is the target minus the real time, in milliseconds, so Now() then reads the target
  // plus whatever time has passed since.
  SetClockOffset(DateTimeToMilliSeconds(target) - DateTimeToMilliSeconds(Now()));
  const TDateTime moved = Now();
  SetClockOffset(0);
  EXPECT_GE(moved, target);
  // 10.0 / 86400 is ten seconds as a fraction of a day.
  EXPECT_LT(moved, target + 10.0 / 86400) << DateTimeToStr(moved);
  EXPECT_LT(Now() - real, 10.0 / 86400) << "the clock is back";
}
