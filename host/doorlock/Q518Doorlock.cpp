#include "Q518Doorlock.h"

#include <crondel.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "CodePage.h"
#include "Consts.h"
#include "Globals.h"
#include "Option.h"
#include "Scanf.h"
#include "Text.h"

namespace {

std::mutex OptionsDialogLock;
std::function<void()> OptionsDialog;

void Log(const char* AFormat, const std::string& AArg) { WriteLog(FormatText(AFormat, AArg).c_str()); }

}  // namespace

namespace Q518 {

std::int64_t StrToInt64(const std::string& AText) {
  const std::string text = TrimBlanks(AText);
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
  if (i == text.size()) throw EConvertError(FormatText(Consts::InvalidInteger, AText));
  // Accumulated as a negative number so that the most negative value fits.
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') throw EConvertError(FormatText(Consts::InvalidInteger, AText));
    const int digit = c - '0';
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10)
      throw EConvertError(FormatText(Consts::InvalidInteger, AText));
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == std::numeric_limits<std::int64_t>::min()) throw EConvertError(FormatText(Consts::InvalidInteger, AText));
    value = -value;
  }
  return value;
}

std::array<std::uint8_t, 4> AgentNumBytes(const std::string& AAgentNum) {
  const auto value = static_cast<std::uint64_t>(StrToInt64(AAgentNum));
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

GuestCardInfo CardInfoFor(const std::string& ARoomCode, TDateTime AStartDate, TDateTime AEndDate, bool AIsCopy) {
  GuestCardInfo info{};
  info.lockNo = static_cast<std::uint32_t>(StrToInt64(ARoomCode));
  info.isBlank = 0;

  // The start goes through its "yyyy/MM/dd hh" text and the scanner, as the card expects whole
  // hours: minutes and seconds are dropped.
  const auto f = DecodeDateTime(AStartDate);
  char text[32];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d", f.Year, f.Month, f.Day, f.Hour);
  std::int32_t year = 0, month = 0, day = 0, hour = 0;
  Scanf(text, "%d/%d/%d %d", {&year, &month, &day, &hour});
  info.year = static_cast<std::uint16_t>(year);
  info.month = static_cast<std::uint16_t>(month);
  info.day = static_cast<std::uint16_t>(day);
  info.hour = static_cast<std::uint16_t>(hour);

  info.seqInHour = 1;
  info.timeUnit = 2;
  info.timeLength = static_cast<std::uint16_t>(std::trunc(std::fabs(AEndDate - AStartDate)) + 1);
  info.isLost = AIsCopy ? 0 : 1;
  return info;
}

std::int64_t CardNumber(const GuestCardInfo& AInfo, std::int64_t ALockNo) {
  char digits[64];
  std::snprintf(digits, sizeof digits, "%.2d%.2d%.2d%.2d%.2d", AInfo.year, AInfo.month, AInfo.day, AInfo.hour,
                AInfo.seqInHour);
  return StrToInt64(digits) + ALockNo;
}

std::string LastErrorText() {
  char buffer[127] = {};
  StrErrno(GetLastErrno(), buffer, sizeof buffer);
  buffer[sizeof buffer - 1] = '\0';
  return GbkToUtf8(buffer);
}

}  // namespace Q518

void TQ518Doorlock::SetOptionsDialog(std::function<void()> AShow) {
  std::lock_guard lock(OptionsDialogLock);
  OptionsDialog = std::move(AShow);
}

void TQ518Doorlock::ShowOptions() {
  std::function<void()> show;
  {
    std::lock_guard lock(OptionsDialogLock);
    show = OptionsDialog;
  }
  if (show) show();
}

bool TQ518Doorlock::IssueCard(const std::string&, const std::string&, const std::string&, const std::string& ARoomCode,
                              const std::string&, TDateTime AStartDate, TDateTime, TDateTime AEndDate, TDateTime,
                              bool AIsCopy, std::int64_t& ACardNo) {
  // Both conversions come before the library is called: bad input never reaches the encoder.
  const auto agentNum = Q518::AgentNumBytes(Option->AgentNum());
  GuestCardInfo info = Q518::CardInfoFor(ARoomCode, AStartDate, AEndDate, AIsCopy);
  const std::string port = Option->PortName();

  if (CreateGuestCard(port.c_str(), agentNum.data(), &info) < 0) {
    Log(Consts::DriverIssueFailed, Q518::LastErrorText());
    return false;
  }
  Beep();
  // The lock number added here is the room code as a 32-bit number: a code beyond that range
  // raises now, after the card was written.
  const std::int64_t room = Q518::StrToInt64(ARoomCode);
  if (room < std::numeric_limits<std::int32_t>::min() || room > std::numeric_limits<std::int32_t>::max())
    throw EConvertError(FormatText(Consts::InvalidInteger, ARoomCode));
  ACardNo = Q518::CardNumber(info, room);
  Log(Consts::DriverIssued, std::to_string(ACardNo));
  return true;
}

bool TQ518Doorlock::ReadCard(std::int64_t& ACardNo) {
  GuestCardInfo info{};
  const std::string port = Option->PortName();
  if (ReadGuestCardInfo(port.c_str(), &info) < 0) {
    Log(Consts::DriverReadFailed, Q518::LastErrorText());
    return false;
  }
  Beep();
  ACardNo = Q518::CardNumber(info, static_cast<std::int64_t>(info.lockNo));
  Log(Consts::DriverRead, std::to_string(ACardNo));
  return true;
}

bool TQ518Doorlock::EraseCard() {
  const auto agentNum = Q518::AgentNumBytes(Option->AgentNum());
  const std::string port = Option->PortName();
  if (DestroyGuestCard(port.c_str(), agentNum.data()) < 0) {
    Log(Consts::DriverEraseFailed, Q518::LastErrorText());
    return false;
  }
  Beep();
  WriteLog(Consts::DriverErased);
  return true;
}
