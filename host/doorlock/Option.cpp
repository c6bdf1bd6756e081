/*
 * Reads the door-lock settings from the ini file into a snapshot guarded by FLock and hands out
 * copies of it. Load parses every value into locals first (port, agent, year-base text,
 * room-to-lock map, extra encoders, encoder wait) and then stores them all under one lock, so a
 * reader sees either the whole old set or the whole new one. Lines that fail their checks are kept
 * as written text for the caller to report. Only port and agent change afterwards, and Save writes
 * just those two back.
 */
#include "Option.h"

#include <algorithm>

#include "IniFile.h"
#include "Numbers.h"

namespace {
constexpr const char* Section = "DoorlockOption";
constexpr const char* LockMapSection = "LockMap";
constexpr const char* EncodersSection = "Encoders";
}  // namespace

TOption* Option = nullptr;

TOption::TOption(std::string AIniPath) : IniPath(std::move(AIniPath)) {}

void TOption::Load() {
  // Nothing is stored until the end, so a throw from CheckReadable or any read leaves the previous
  // settings whole, and readers wait only for the final swap.
  const TIniFile ini(IniPath);
  ini.CheckReadable();
  auto textWarnings = ini.TextWarnings();
  auto port = ini.ReadString(Section, "PortName").value_or(DefaultPortName);
  auto agent = ini.ReadString(Section, "AgentNum").value_or(DefaultAgentNum);
  // Kept as text: CardYearBase parses it on each call, and Load never checks it.
  auto yearBase = ini.ReadString(Section, "CardYearBase").value_or(std::to_string(DefaultCardYearBase));
  // A lock number is decimal digits alone; anything else, or a number beyond the card's lock
  // codes, leaves its room out of the map, so that it is refused rather than given a wrong lock.
  const auto lines = ini.ReadSection(LockMapSection);
  std::map<std::string, std::int64_t> map;
  std::vector<std::string> rejected;
  for (const auto& [room, value] : lines) {
    const auto number = ReadDecimalInt64(value);
    // Example: "101=5" maps room 101 to lock 5, while "102=0" and "103=4096" fall outside 1-4095
    // and go to rejected.
    if (number && *number >= FirstLockNumber && *number <= LastLockNumber)
      map.emplace(room, *number);
    else
      rejected.push_back(room + "=" + value);
  }
  // An encoder line needs a listen port of 1-65535 that no earlier line took, and a port name.
  std::vector<TEncoderLine> encoders;
  std::vector<std::string> encodersRejected;
  for (const auto& [listen, name] : ini.ReadSectionLines(EncodersSection)) {
    const auto number = ReadDecimalInt64(listen);
    // Only accepted lines take a port. If "9001=" is rejected for its blank name, a later
    // "9001=COM3" is still accepted, and a "9001=COM4" after that is rejected as taken.
    const bool taken = number && std::any_of(encoders.begin(), encoders.end(),
                                             [&](const TEncoderLine& e) { return e.ListenPort == *number; });
    if (number && *number >= 1 && *number <= 65535 && !taken && name.find_first_not_of(" \t") != std::string::npos)
      encoders.push_back({static_cast<std::uint16_t>(*number), name});
    else
      encodersRejected.push_back(listen + "=" + name);
  }
  int wait = DefaultEncoderWaitSeconds;
  std::string waitProblem;
  // A missing or blank value keeps the default silently. Only a non-blank value that is not a
  // number from 1 to 3600 sets the problem text, and the default is used then too.
  if (const auto text = ini.ReadString(Section, "EncoderWaitSeconds");
      text && text->find_first_not_of(" \t") != std::string::npos) {
    const auto number = ReadDecimalInt64(*text);
    if (number && *number >= 1 && *number <= 3600)
      wait = static_cast<int>(*number);
    else
      waitProblem = "EncoderWaitSeconds=" + *text;
  }
  std::lock_guard lock(FLock);
  FTextWarnings = std::move(textWarnings);
  FEncoders = std::move(encoders);
  FEncodersRejected = std::move(encodersRejected);
  FEncoderWaitSeconds = wait;
  FEncoderWaitProblem = std::move(waitProblem);
  FPortName = std::move(port);
  FAgentNum = std::move(agent);
  FCardYearBase = std::move(yearBase);
  // In use whenever the section has any line. A map whose every line was rejected still counts as
  // in use, and LockNumberOf then finds no room.
  FLockMapInUse = !lines.empty();
  FLockMap = std::move(map);
  FLockMapRejected = std::move(rejected);
}

bool TOption::LockMapInUse() const {
  std::lock_guard lock(FLock);
  return FLockMapInUse;
}

std::optional<std::int64_t> TOption::LockNumberOf(const std::string& ARoomCode) const {
  std::lock_guard lock(FLock);
  const auto found = FLockMap.find(ARoomCode);
  if (found == FLockMap.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> TOption::LockMapRejected() const {
  std::lock_guard lock(FLock);
  return FLockMapRejected;
}

std::vector<TOption::TEncoderLine> TOption::Encoders() const {
  std::lock_guard lock(FLock);
  return FEncoders;
}

std::vector<std::string> TOption::TextWarnings() const {
  std::lock_guard lock(FLock);
  return FTextWarnings;
}

std::vector<std::string> TOption::EncodersRejected() const {
  std::lock_guard lock(FLock);
  return FEncodersRejected;
}

int TOption::EncoderWaitSeconds() const {
  std::lock_guard lock(FLock);
  return FEncoderWaitSeconds;
}

std::string TOption::EncoderWaitProblem() const {
  std::lock_guard lock(FLock);
  return FEncoderWaitProblem;
}

void TOption::Save() {
  TIniFile ini(IniPath);
  // Only these two keys are written; the lock map, encoders, wait and year base are never written
  // back.
  ini.WriteString(Section, "PortName", PortName());
  ini.WriteString(Section, "AgentNum", AgentNum());
  ini.UpdateFile();
}

std::string TOption::PortName() const {
  std::lock_guard lock(FLock);
  return FPortName;
}

std::string TOption::AgentNum() const {
  std::lock_guard lock(FLock);
  return FAgentNum;
}

void TOption::SetPortName(std::string AValue) {
  std::lock_guard lock(FLock);
  FPortName = std::move(AValue);
}

void TOption::SetAgentNum(std::string AValue) {
  std::lock_guard lock(FLock);
  FAgentNum = std::move(AValue);
}

std::optional<int> TOption::CardYearBase() const { return ParseCardYearBase(CardYearBaseText()); }

std::optional<int> TOption::ParseCardYearBase(const std::string& AText) {
  // An empty value is a missing one, as for the other settings.
  if (AText.find_first_not_of(" \t") == std::string::npos) return DefaultCardYearBase;
  const auto value = ReadDecimalInt64(AText);
  // Every cycle starts at a multiple of 16 from 2000, so the card's four bits are the year modulo
  // 16 in each of them; the card number has room for four digits of year.
  if (!value || *value < DefaultCardYearBase || *value > 9984 || (*value - DefaultCardYearBase) % 16 != 0)
    return std::nullopt;
  // Example: 2016 and 2032 pass, but 2010 gives nothing because (2010-2000)%16 is 10. 9984 is the
  // last base, since 9984+15 = 9999 is the last four-digit year.
  return static_cast<int>(*value);
}

std::string TOption::CardYearBaseText() const {
  std::lock_guard lock(FLock);
  return FCardYearBase;
}

// All three are read under one lock, unlike calling PortName, AgentNum and CardYearBaseText in
// turn.
TOption::TCardSettings TOption::CardSettings() const {
  std::lock_guard lock(FLock);
  return {FPortName, FAgentNum, FCardYearBase};
}

void TOption::SetCardSettings(std::string APortName, std::string AAgentNum) {
  std::lock_guard lock(FLock);
  FPortName = std::move(APortName);
  FAgentNum = std::move(AAgentNum);
}
