// The host's one date-time type (days since 1899-12-30, local time) and its fixed text forms.
#pragma once

#include <cstdint>
#include <string>

#include "ConvertError.h"

// Whole part: days since 1899-12-30; fraction: time of day. Moving by n minutes adds n/1440.
using TDateTime = double;

struct TDateTimeFields {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

inline constexpr double MinutesPerDay = 1440.0;

// Calendar fields → date-time; throws EConvertError when a field is out of range.
TDateTime EncodeDateTime(const TDateTimeFields& AFields);
TDateTime EncodeDate(int AYear, int AMonth, int ADay);
TDateTime EncodeTime(int AHour, int AMinute, int ASecond, int AMilliSecond = 0);
// Date-time → calendar fields, rounded to the nearest millisecond.
TDateTimeFields DecodeDateTime(TDateTime AValue);

// The local clock, cut to whole milliseconds so that it round-trips through the store exactly,
// moved by the clock offset (nothing unless a test set one).
TDateTime Now();
// A test hook: Now() reads the local clock plus AOffsetMs milliseconds from here on (0: the clock
// as it is). Callable from any thread; a test moves the host's clock through midnight with it.
void SetClockOffset(std::int64_t AOffsetMs);
std::int64_t ClockOffset();
// Moves by whole minutes. The count is 64-bit so that the negation of any 32-bit setting fits.
TDateTime IncMinute(TDateTime AValue, std::int64_t AMinutes);
// The date-time as whole milliseconds since 1899-12-30 (rounded to the nearest). Date-times are
// sums of doubles, so 14:00 may come out a hair before 14:00: exact arithmetic on them goes
// through milliseconds, never through a truncated double.
std::int64_t DateTimeToMilliSeconds(TDateTime AValue);
// Whole days between two date-times, in either order (the remainder of a day is dropped).
std::int64_t WholeDaysBetween(TDateTime AFrom, TDateTime ATo);

// "yyyy-MM-dd", "hh:mm:ss" and the two joined by one blank: the fixed forms, never the locale.
std::string DateToStr(TDateTime AValue);
std::string TimeToStr(TDateTime AValue);
std::string DateTimeToStr(TDateTime AValue);
// "yyyy-MM-dd hh:mm:ss.zzz": the form the record store keeps.
std::string DateTimeToStoreText(TDateTime AValue);

// Reads "yyyy-MM-dd[ hh:mm[:ss]]" as people type it: 1- or 2-digit month, day, hour, minute and
// second, seconds left out, or a date alone; blanks around the text are ignored. Anything else
// raises EConvertError naming the text.
TDateTime StrToDateTime(const std::string& AText);
// Reads the store's "yyyy-MM-dd hh:mm:ss.zzz" (the fraction may be missing).
TDateTime StoreTextToDateTime(const std::string& AText);
