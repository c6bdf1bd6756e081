#include "DateTime.h"

#include "Consts.h"
#include "Text.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

namespace {

constexpr std::int64_t MsPerDay = 86'400'000;

// Day 0 of the date-time. A constant, so that date-times made during static initialisation
// elsewhere see it.
constexpr std::chrono::sys_days Epoch = std::chrono::year{1899} / 12 / 30;

// The Gregorian calendar repeats every 400 years, which are this many days.
constexpr std::int64_t DaysPer400Years = 146097;

// The civil date of a day counted from Epoch (either way, any distance): whole 400-year cycles
// are taken off first, so that the date <chrono> works out stays inside the years it holds.
void CivilFromDays(std::int64_t ADays, int& AYear, int& AMonth, int& ADay) {
  std::int64_t cycles = ADays / DaysPer400Years;
  std::int64_t rest = ADays % DaysPer400Years;
  if (rest < 0) {
    rest += DaysPer400Years;
    --cycles;
  }
  const std::chrono::year_month_day date{Epoch + std::chrono::days{rest}};
  AYear = static_cast<int>(static_cast<int>(date.year()) + cycles * 400);
  AMonth = static_cast<int>(static_cast<unsigned>(date.month()));
  ADay = static_cast<int>(static_cast<unsigned>(date.day()));
}

[[noreturn]] void ThrowInvalid(const std::string& text) {
  throw EConvertError(FormatText(Consts::InvalidDateTime, text));
}

// Splits ms since 1899-12-30 (may be negative) into whole days and ms of the day.
void SplitMs(std::int64_t totalMs, std::int64_t& days, std::int64_t& msOfDay) {
  days = totalMs / MsPerDay;
  msOfDay = totalMs % MsPerDay;
  if (msOfDay < 0) {
    msOfDay += MsPerDay;
    --days;
  }
}

// Milliseconds added to the local clock: a test's hook, 0 otherwise.
std::atomic<std::int64_t> ClockOffsetMs{0};

}  // namespace

void SetClockOffset(std::int64_t AOffsetMs) { ClockOffsetMs.store(AOffsetMs, std::memory_order_relaxed); }

std::int64_t ClockOffset() { return ClockOffsetMs.load(std::memory_order_relaxed); }

TDateTime EncodeDate(int AYear, int AMonth, int ADay) {
  // The fields are checked before <chrono> sees them: it keeps a month or a day in one byte.
  if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12 || ADay < 1 || ADay > 31)
    throw EConvertError("Invalid argument to date encode");
  const std::chrono::year_month_day date{std::chrono::year{AYear}, std::chrono::month{static_cast<unsigned>(AMonth)},
                                         std::chrono::day{static_cast<unsigned>(ADay)}};
  if (!date.ok()) throw EConvertError("Invalid argument to date encode");
  return static_cast<double>((std::chrono::sys_days{date} - Epoch).count());
}

TDateTime EncodeTime(int AHour, int AMinute, int ASecond, int AMilliSecond) {
  if (AHour < 0 || AHour > 23 || AMinute < 0 || AMinute > 59 || ASecond < 0 || ASecond > 59 || AMilliSecond < 0 ||
      AMilliSecond > 999)
    throw EConvertError("Invalid argument to time encode");
  const std::int64_t ms = ((static_cast<std::int64_t>(AHour) * 60 + AMinute) * 60 + ASecond) * 1000 + AMilliSecond;
  return static_cast<double>(ms) / static_cast<double>(MsPerDay);
}

TDateTime EncodeDateTime(const TDateTimeFields& f) {
  // Negative date-times count the time of day backwards from the date; the host never makes
  // dates before 1899, so only the usual case is built.
  return EncodeDate(f.Year, f.Month, f.Day) + EncodeTime(f.Hour, f.Minute, f.Second, f.MilliSecond);
}

TDateTimeFields DecodeDateTime(TDateTime AValue) {
  TDateTimeFields f;
  if (!std::isfinite(AValue)) return f;
  const std::int64_t totalMs = DateTimeToMilliSeconds(AValue);
  std::int64_t days = 0, ms = 0;
  SplitMs(totalMs, days, ms);
  CivilFromDays(days, f.Year, f.Month, f.Day);
  f.MilliSecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  f.Second = static_cast<int>(ms % 60);
  ms /= 60;
  f.Minute = static_cast<int>(ms % 60);
  f.Hour = static_cast<int>(ms / 60);
  return f;
}

TDateTime Now() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  TDateTimeFields f;
  f.Year = local.tm_year + 1900;
  f.Month = local.tm_mon + 1;
  f.Day = local.tm_mday;
  f.Hour = local.tm_hour;
  f.Minute = local.tm_min;
  f.Second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second stays in its minute
  f.MilliSecond = static_cast<int>(ms % 1000);
  const TDateTime clock = EncodeDateTime(f);
  const std::int64_t offset = ClockOffset();
  if (offset == 0) return clock;
  // Moved in whole milliseconds and made from its fields again, as the clock's own value is.
  return EncodeDateTime(
      DecodeDateTime(static_cast<double>(DateTimeToMilliSeconds(clock) + offset) / static_cast<double>(MsPerDay)));
}

TDateTime IncMinute(TDateTime AValue, std::int64_t AMinutes) {
  return AValue + static_cast<double>(AMinutes) / MinutesPerDay;
}

std::int64_t DateTimeToMilliSeconds(TDateTime AValue) {
  // Every date-time the host makes lies within a few thousand years of 1900, far inside what
  // 64-bit milliseconds hold; anything else (infinite, not a number) counts as 0.
  constexpr double Limit = 9.0e18;
  const double ms = std::round(AValue * static_cast<double>(MsPerDay));
  if (!(ms > -Limit && ms < Limit)) return 0;
  return static_cast<std::int64_t>(ms);
}

std::int64_t WholeDaysBetween(TDateTime AFrom, TDateTime ATo) {
  const std::int64_t from = DateTimeToMilliSeconds(AFrom);
  const std::int64_t to = DateTimeToMilliSeconds(ATo);
  return (to > from ? to - from : from - to) / MsPerDay;
}

std::string DateToStr(TDateTime AValue) {
  const auto f = DecodeDateTime(AValue);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", f.Year, f.Month, f.Day);
  return buf;
}

std::string TimeToStr(TDateTime AValue) {
  const auto f = DecodeDateTime(AValue);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", f.Hour, f.Minute, f.Second);
  return buf;
}

std::string DateTimeToStr(TDateTime AValue) { return DateToStr(AValue) + " " + TimeToStr(AValue); }

std::string DateTimeToStoreText(TDateTime AValue) {
  const auto f = DecodeDateTime(AValue);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", f.Year, f.Month, f.Day, f.Hour, f.Minute,
                f.Second, f.MilliSecond);
  return buf;
}

namespace {

// A tiny cursor over the text being read.
struct TReader {
  const std::string& s;
  std::size_t pos = 0;

  bool AtEnd() const { return pos >= s.size(); }
  bool Take(char c) {
    if (!AtEnd() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  // 1 to maxDigits decimal digits.
  std::optional<int> Number(std::size_t minDigits, std::size_t maxDigits) {
    std::size_t n = 0;
    int v = 0;
    while (!AtEnd() && std::isdigit(static_cast<unsigned char>(s[pos])) && n < maxDigits) {
      v = v * 10 + (s[pos] - '0');
      ++pos;
      ++n;
    }
    if (n < minDigits) return std::nullopt;
    if (!AtEnd() && std::isdigit(static_cast<unsigned char>(s[pos]))) return std::nullopt;
    return v;
  }
  void SkipBlanks() {
    while (!AtEnd() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  }
};

std::optional<TDateTime> ParseDateTime(const std::string& text, bool storeForm) {
  TReader r{text};
  r.SkipBlanks();
  TDateTimeFields f;
  auto y = r.Number(4, 4);
  if (!y || !r.Take('-')) return std::nullopt;
  auto mo = r.Number(1, 2);
  if (!mo || !r.Take('-')) return std::nullopt;
  auto d = r.Number(1, 2);
  if (!d) return std::nullopt;
  f.Year = *y;
  f.Month = *mo;
  f.Day = *d;
  const std::size_t afterDate = r.pos;
  r.SkipBlanks();
  if (!r.AtEnd()) {
    if (r.pos == afterDate) return std::nullopt;  // the time needs a blank before it
    auto h = r.Number(1, 2);
    if (!h || !r.Take(':')) return std::nullopt;
    auto mi = r.Number(1, 2);
    if (!mi) return std::nullopt;
    f.Hour = *h;
    f.Minute = *mi;
    if (r.Take(':')) {
      auto sec = r.Number(1, 2);
      if (!sec) return std::nullopt;
      f.Second = *sec;
      if (storeForm && r.Take('.')) {
        auto ms = r.Number(1, 3);
        if (!ms) return std::nullopt;
        f.MilliSecond = *ms;
      }
    }
    r.SkipBlanks();
    if (!r.AtEnd()) return std::nullopt;
  }
  try {
    return EncodeDateTime(f);
  } catch (const EConvertError&) {
    return std::nullopt;
  }
}

}  // namespace

TDateTime StrToDateTime(const std::string& AText) {
  if (auto v = ParseDateTime(AText, false)) return *v;
  ThrowInvalid(AText);
}

TDateTime StoreTextToDateTime(const std::string& AText) {
  if (auto v = ParseDateTime(AText, true)) return *v;
  ThrowInvalid(AText);
}
