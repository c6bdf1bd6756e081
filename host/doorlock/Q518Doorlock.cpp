#include "Q518Doorlock.h"

#include <crondel.h>

#include <cstdio>
#include <limits>
#include <mutex>

#include "Activity.h"
#include "CardNumber.h"
#include "CodePage.h"
#include "Consts.h"
#include "InfoMemo.h"
#include "LogFile.h"
#include "Numbers.h"
#include "Option.h"
#include "PortDevice.h"
#include "Scanf.h"
#include "Text.h"

namespace {

// The library takes at most this many bytes of a port name and refuses longer ones.
constexpr std::size_t MaxPortNameBytes = 254;

std::mutex OptionsDialogLock;
std::function<void()> OptionsDialog;

void Log(const char* AFormat, const std::string& AArg) { WriteLog(FormatText(AFormat, AArg).c_str()); }

// A card call that failed: logged, and its reason kept for the request's panel line.
void Failed(const char* AFormat, const std::string& AWhy) {
  Log(AFormat, AWhy);
  NoteFailureReason(AWhy);
}

// The agent number of the settings as the library takes it. One that is not a number (the empty
// default included) abandons the request with an error that names the setting and its value.
std::array<std::uint8_t, 4> AgentNumFromSettings(const std::string& agentNum) {
  try {
    return Q518::AgentNumBytes(agentNum);
  } catch (const EConvertError&) {
    throw EConvertError(FormatText(Consts::AgentNumUnusable, agentNum));
  }
}

}  // namespace

namespace Q518 {

std::array<std::uint8_t, 4> AgentNumBytes(const std::string& AAgentNum) {
  const auto value = static_cast<std::uint64_t>(StrToInt64(AAgentNum));
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

namespace {

// What a guest card keeps besides the lock code (LockCodeStep): the start year in four bits, which
// the library takes as a year of 2000-2015, and, in days, at most 63 of them.
constexpr int LibraryFirstYear = 2000;
constexpr int CycleYears = 16;
constexpr std::int64_t LongestStayInDays = 63;
// How long before its cycle ends the operator is told to get ready for the next one.
constexpr int CycleEndWarningDays = 60;

std::string CycleText(int ACardYearBase) {
  return std::to_string(ACardYearBase) + "-" + std::to_string(ACardYearBase + CycleYears - 1);
}

constexpr std::uint16_t DaysUnit = 2;

}  // namespace

namespace {

// The plan of a card for lock number ALockNo, whose card number adds ANumberBase to the digits of
// the start; ARoomCode names the room in a refusal.
TCardPlan PlanCard(std::uint32_t ALockNo, std::int64_t ANumberBase, const std::string& ARoomCode, TDateTime AStartDate,
                   TDateTime AEndDate, bool AIsCopy, int ACardYearBase) {
  TCardPlan plan;
  GuestCardInfo& info = plan.Info;
  info.lockNo = ALockNo;
  info.isBlank = 0;

  // The start goes through its "yyyy/MM/dd hh" text and the scanner, as the card expects whole
  // hours: minutes and seconds are dropped.
  const auto f = DecodeDateTime(AStartDate);
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d", f.Year, f.Month, f.Day, f.Hour);
  std::int32_t year = 0, month = 0, day = 0, hour = 0;
  Scanf(text, "%d/%d/%d %d", {&year, &month, &day, &hour});
  // Whole days from exact milliseconds: a difference of doubles may fall a hair short of a day.
  const std::int64_t timeLength = WholeDaysBetween(AStartDate, AEndDate) + 1;

  const int endYear = DecodeDateTime(AEndDate).Year;
  const auto inCycle = [&](int AYear) { return AYear >= ACardYearBase && AYear < ACardYearBase + CycleYears; };
  if (info.lockNo % LockCodeStep != 0)
    plan.Refusal = FormatText(Consts::CardRefusedRoomCode, ARoomCode);
  else if (info.lockNo == 0)  // what an erased card holds: no lock opens for it
    plan.Refusal = FormatText(Consts::CardRefusedLockZero, ARoomCode);
  else if (!inCycle(year))
    plan.Refusal = FormatTexts(Consts::CardRefusedYear, {std::to_string(year), CycleText(ACardYearBase)});
  else if (!inCycle(endYear))
    plan.Refusal = FormatTexts(Consts::CardRefusedEndYear, {std::to_string(endYear), CycleText(ACardYearBase)});
  else if (timeLength > LongestStayInDays)
    plan.Refusal = FormatText(Consts::CardRefusedStay, std::to_string(timeLength));
  if (!plan.Refusal.empty()) return plan;

  info.year = static_cast<std::uint16_t>(year);
  info.month = static_cast<std::uint16_t>(month);
  info.day = static_cast<std::uint16_t>(day);
  info.hour = static_cast<std::uint16_t>(hour);
  info.seqInHour = 1;
  info.timeUnit = DaysUnit;
  info.timeLength = static_cast<std::uint16_t>(timeLength);
  info.isLost = AIsCopy ? 0 : 1;
  plan.CardNo = CardNumber(info, ANumberBase);
  // The same four bits in every cycle: the library writes year - 2000.
  info.year = static_cast<std::uint16_t>(LibraryFirstYear + year - ACardYearBase);
  return plan;
}

}  // namespace

TCardPlan PlanGuestCard(const std::string& ARoomCode, TDateTime AStartDate, TDateTime AEndDate, bool AIsCopy,
                        int ACardYearBase) {
  // The lock number is the room code's low 32 bits; the card number adds the room code as a
  // 32-bit number, so a code beyond that range cannot be issued and is refused as input.
  const std::int64_t room = StrToInt64(ARoomCode);
  if (room < std::numeric_limits<std::int32_t>::min() || room > std::numeric_limits<std::int32_t>::max())
    throw EConvertError(InvalidIntegerText(ARoomCode));
  return PlanCard(static_cast<std::uint32_t>(static_cast<std::uint64_t>(room)), room, ARoomCode, AStartDate, AEndDate,
                  AIsCopy, ACardYearBase);
}

TCardPlan PlanMappedGuestCard(std::int64_t ALockCode, const std::string& ARoomCode, TDateTime AStartDate,
                              TDateTime AEndDate, bool AIsCopy, int ACardYearBase) {
  const auto lockNo = static_cast<std::uint32_t>(ALockCode) * LockCodeStep;
  return PlanCard(lockNo, lockNo, ARoomCode, AStartDate, AEndDate, AIsCopy, ACardYearBase);
}

std::int64_t ReadCardNumber(GuestCardInfo AInfo, int ACardYearBase) {
  // A blank card holds no year to move.
  if (!AInfo.isBlank) AInfo.year = static_cast<std::uint16_t>(AInfo.year - LibraryFirstYear + ACardYearBase);
  return CardNumber(AInfo, static_cast<std::int64_t>(AInfo.lockNo));
}

std::string CardCycleWarning(int ACardYearBase, TDateTime ANow) {
  const TDateTimeFields now = DecodeDateTime(ANow);
  const TDateTime today = EncodeDate(now.Year, now.Month, now.Day);
  const int next = ACardYearBase + CycleYears;
  if (now.Year < ACardYearBase || now.Year >= next)
    return FormatTexts(Consts::CardCycleOutside, {DateToStr(today), CycleText(ACardYearBase)});
  const auto daysLeft = static_cast<std::int64_t>(EncodeDate(next, 1, 1) - today + 0.5);
  if (daysLeft > CycleEndWarningDays) return "";
  return FormatTexts(Consts::CardCycleEnding, {CycleText(ACardYearBase), std::to_string(next - 1) + "-12-31",
                                               std::to_string(daysLeft), std::to_string(next)});
}

std::int64_t CardNumber(const GuestCardInfo& AInfo, std::int64_t ALockNo) {
  return StrToInt64(CardSerialDigits(AInfo.year, AInfo.month, AInfo.day, AInfo.hour, AInfo.seqInHour)) + ALockNo;
}

std::string SettingsProblem(const std::string& APortName, const std::string& AAgentNum,
                            const std::string& ACardYearBase) {
  std::string problems;
  auto add = [&](const std::string& AProblem) { problems += (problems.empty() ? "" : "；") + AProblem; };
  if (TrimBlanks(APortName).empty())
    add(Consts::PortNameEmpty);
  else if (APortName.size() > MaxPortNameBytes)
    add(FormatText(Consts::PortNameTooLong, std::to_string(APortName.size())));
  try {
    StrToInt64(AAgentNum);
  } catch (const EConvertError&) {
    add(FormatText(Consts::AgentNumNotANumber, AAgentNum));
  }
  if (!TOption::ParseCardYearBase(ACardYearBase)) add(FormatText(Consts::CardYearBaseUnusable, ACardYearBase));
  return problems;
}

std::string MissingDevice(const std::string& APortName) {
  const std::string name = TrimBlanks(APortName);
  if (name.empty() || name.find("://") != std::string::npos) return "";
  return MissingPortDevice(name);
}

TProbeResult ProbeEncoder(const std::string& APortName, int ACardYearBase) {
  GuestCardInfo info{};
  if (ReadGuestCardInfo(APortName.c_str(), &info) < 0) {
    const std::int32_t error = GetLastErrno();
    const bool answered = error == CRONDEL_ENOCARD || error == CRONDEL_EFORMAT;
    return {false, LastErrorText(), answered};
  }
  if (info.isBlank) return {true, BlankCardProbeLine, true};
  return {true, std::to_string(ReadCardNumber(info, ACardYearBase)), true};
}

std::string LastErrorText() {
  char buffer[127] = {};
  StrErrno(GetLastErrno(), buffer, sizeof buffer);
  buffer[sizeof buffer - 1] = '\0';
  return GbkToUtf8(buffer);
}

std::string LastCallFailure() {
  // The library's own text for these names a card, which may well be there.
  const std::int32_t error = GetLastErrno();
  if (error == CRONDEL_EWRITE_TIMEOUT || error == CRONDEL_EREAD_TIMEOUT) return Consts::EncoderSilent;
  return LastErrorText();
}

TStayInCycle StayInCycle(TDateTime ACheckIn, TDateTime ACheckOut, int ACardYearBase) {
  const TDateTime first = EncodeDate(ACardYearBase, 1, 1);
  const TDateTime next = EncodeDate(ACardYearBase + CycleYears, 1, 1);
  const TDateTime lastSecond = next - 1.0 / 86400;
  if (ACheckOut >= next)
    return {ACheckIn + (lastSecond - ACheckOut), lastSecond,
            FormatTexts(Consts::TestStayAfterCycle, {DateToStr(ACheckOut), CycleText(ACardYearBase)})};
  if (ACheckIn < first)
    return {first, ACheckOut + (first - ACheckIn),
            FormatTexts(Consts::TestStayBeforeCycle, {DateToStr(ACheckIn), CycleText(ACardYearBase)})};
  return {ACheckIn, ACheckOut, {}};
}

}  // namespace Q518

std::vector<std::string> DoorlockSettingsWarnings(const TOption& ASettings) {
  // Lines of the file in the other encoding first: a misread line can make any of the others.
  std::vector<std::string> warnings = ASettings.TextWarnings();
  const std::string port = ASettings.PortName();
  const std::string problem = Q518::SettingsProblem(port, ASettings.AgentNum(), ASettings.CardYearBaseText());
  if (!problem.empty()) warnings.push_back(Consts::DoorlockSettingsWarning + problem);
  if (const std::string device = Q518::MissingDevice(port); !device.empty())
    warnings.push_back(FormatText(Consts::PortNameNamesNoDevice, port) + device);
  const auto rejected = ASettings.LockMapRejected();
  if (!rejected.empty()) {
    std::string lines;
    for (const auto& entry : rejected) lines += (lines.empty() ? "" : "；") + entry;
    warnings.push_back(Consts::LockMapLinesRejected + lines);
  }
  if (const auto wait = ASettings.EncoderWaitProblem(); !wait.empty())
    warnings.push_back(Consts::EncoderWaitUnusable + wait);
  return warnings;
}

std::vector<std::string> WarnOfUnusableDoorlockSettings(const TOption& ASettings, TInfoMemo& AMemo) {
  auto warnings = DoorlockSettingsWarnings(ASettings);
  for (const auto& warning : warnings) {
    WriteLog(warning.c_str());
    AMemo.AddLine(warning);
  }
  return warnings;
}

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

TOption::TCardSettings TQ518Doorlock::CardSettings() const {
  TOption::TCardSettings settings = FSettings.CardSettings();
  if (!FPortName.empty()) settings.PortName = FPortName;
  return settings;
}

bool TQ518Doorlock::IssueCard(const std::string&, const std::string&, const std::string&, const std::string& ARoomCode,
                              const std::string&, TDateTime AStartDate, TDateTime, TDateTime AEndDate, TDateTime,
                              bool AIsCopy, std::int64_t& ACardNo) {
  // Everything is converted and checked before the library is called: bad input and records the
  // card cannot hold never reach the encoder, and nothing can fail once the card is written.
  // The settings this call needs, read once and together.
  const TOption::TCardSettings settings = CardSettings();
  const auto agentNum = AgentNumFromSettings(settings.AgentNum);
  const std::optional<int> yearBase = TOption::ParseCardYearBase(settings.CardYearBaseText);
  if (!yearBase) {
    Failed(Consts::DriverIssueFailed, FormatText(Consts::CardYearBaseUnusable, settings.CardYearBaseText));
    return false;
  }
  // With a room-to-lock map, the card gets the room's lock code (and the card number is made from
  // it); a room the map does not know gets no card.
  Q518::TCardPlan plan;
  if (FSettings.LockMapInUse()) {
    const auto lockCode = FSettings.LockNumberOf(ARoomCode);
    if (!lockCode) {
      Failed(Consts::DriverIssueFailed, FormatText(Consts::CardRefusedUnmappedRoom, ARoomCode));
      return false;
    }
    plan = Q518::PlanMappedGuestCard(*lockCode, ARoomCode, AStartDate, AEndDate, AIsCopy, *yearBase);
  } else {
    try {
      plan = Q518::PlanGuestCard(ARoomCode, AStartDate, AEndDate, AIsCopy, *yearBase);
    } catch (const EConvertError&) {
      throw EConvertError(FormatText(Consts::RoomCodeUnusable, ARoomCode));
    }
  }
  if (!plan.Refusal.empty()) {
    Failed(Consts::DriverIssueFailed, plan.Refusal);
    return false;
  }
  if (CreateGuestCard(settings.PortName.c_str(), agentNum.data(), &plan.Info) < 0) {
    Failed(Consts::DriverIssueFailed, Q518::LastCallFailure());
    return false;
  }
  Beep();
  ACardNo = plan.CardNo;
  Log(Consts::DriverIssued, std::to_string(ACardNo));
  return true;
}

bool TQ518Doorlock::ReadCard(std::int64_t& ACardNo) {
  // The card's year is known only within the locks' cycle.
  const TOption::TCardSettings settings = CardSettings();
  const std::optional<int> yearBase = TOption::ParseCardYearBase(settings.CardYearBaseText);
  if (!yearBase) {
    Failed(Consts::DriverReadFailed, FormatText(Consts::CardYearBaseUnusable, settings.CardYearBaseText));
    return false;
  }
  GuestCardInfo info{};
  if (ReadGuestCardInfo(settings.PortName.c_str(), &info) < 0) {
    Failed(Consts::DriverReadFailed, Q518::LastCallFailure());
    return false;
  }
  Beep();
  ACardNo = Q518::ReadCardNumber(info, *yearBase);
  Log(Consts::DriverRead, std::to_string(ACardNo));
  return true;
}

bool TQ518Doorlock::EraseCard() {
  const TOption::TCardSettings settings = CardSettings();
  const auto agentNum = AgentNumFromSettings(settings.AgentNum);
  if (DestroyGuestCard(settings.PortName.c_str(), agentNum.data()) < 0) {
    Failed(Consts::DriverEraseFailed, Q518::LastCallFailure());
    return false;
  }
  Beep();
  WriteLog(Consts::DriverErased);
  return true;
}
