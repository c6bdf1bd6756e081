// The tests' own calendar, independent of the host's date arithmetic: a day, stepped one at a time.
#pragma once

#include <cstdio>
#include <string>

#include "DateTime.h"

namespace velmor_test {

struct TDay {
  int Year, Month, Day;

  static bool Leap(int AYear) { return (AYear % 4 == 0 && AYear % 100 != 0) || AYear % 400 == 0; }
  int Length() const {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return Month == 2 && Leap(Year) ? 29 : days[Month - 1];
  }
  TDay Next() const {
    if (Day < Length()) return {Year, Month, Day + 1};
    return Month < 12 ? TDay{Year, Month + 1, 1} : TDay{Year + 1, 1, 1};
  }
  TDay Previous() const {
    if (Day > 1) return {Year, Month, Day - 1};
    TDay last = Month > 1 ? TDay{Year, Month - 1, 1} : TDay{Year - 1, 12, 1};
    last.Day = last.Length();
    return last;
  }
  TDay Plus(int ADays) const {
    TDay day = *this;
    for (; ADays > 0; --ADays) day = day.Next();
    return day;
  }
  // The host's date-time of this day at AMinuteOfDay.
  TDateTime At(int AMinuteOfDay) const {
    return EncodeDateTime({Year, Month, Day, AMinuteOfDay / 60, AMinuteOfDay % 60, 0, 0});
  }
  // "yyyy-MM-dd", as requests carry it.
  std::string Text() const {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", Year, Month, Day);
    return text;
  }
};

}  // namespace velmor_test
