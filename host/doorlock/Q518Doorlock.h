// The door-lock driver of the delivered build: guest cards on the Q518 encoder through Crondel,
// with the port name and agent number of the door-lock settings its caller hands it, read afresh
// at every call.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <crondel.h>

#include "BaseDoorlock.h"
#include "Option.h"

class TQ518Doorlock final : public TBaseDoorlock {
public:
  // ASettings: the door-lock settings, changed by the settings dialog while the driver works; they
  // outlive the driver. APortName: the encoder's port, for an encoder beyond the first; empty: the
  // settings' PortName.
  explicit TQ518Doorlock(const TOption& ASettings, std::string APortName = {})
      : FSettings(ASettings), FPortName(std::move(APortName)) {}

  // Shows the door-lock settings dialog through the hook the console installs (none headless).
  void ShowOptions() override;
  bool OpenPort() override { return true; }  // the library opens the port for each card call
  void Beep() override {}
  bool ClosePort() override { return true; }
  bool IssueCard(const std::string& ARegisterId, const std::string& ABuildingCode, const std::string& AFloorCode,
                 const std::string& ARoomCode, const std::string& AGuestName, TDateTime AStartDate,
                 TDateTime AStartTime, TDateTime AEndDate, TDateTime AEndTime, bool AIsCopy,
                 std::int64_t& ACardNo) override;
  bool ReadCard(std::int64_t& ACardNo) override;
  bool EraseCard() override;

  // The settings dialog, installed by the console; empty means ShowOptions does nothing.
  static void SetOptionsDialog(std::function<void()> AShow);

private:
  // The settings of one call, read together, with this encoder's port.
  TOption::TCardSettings CardSettings() const;

  const TOption& FSettings;
  const std::string FPortName;
};

// The pieces of the driver's work, for the driver's own tests.
namespace Q518 {
// A guest card keeps the lock code in bits 20-31 of the lock number (bits 16-19 would land in the
// card's flag nibble and spoil the card for good): lock code n is the lock number n × 1048576.
constexpr std::uint32_t LockCodeStep = 1u << 20;
// The 4-byte agent number, least significant byte first.
std::array<std::uint8_t, 4> AgentNumBytes(const std::string& AAgentNum);

// The card IssueCard would write, worked out in full before anything reaches the encoder.
struct TCardPlan {
  GuestCardInfo Info{};
  std::int64_t CardNo = 0;  // the number the card will carry
  // Empty when the card can hold the record; otherwise why not (the text after "发卡失败：").
  std::string Refusal;
};
// The locks keep the year in four bits and run on a sixteen-year cycle that starts at
// ACardYearBase (2000, 2016, 2032…): a card's start and end lie in that cycle, and the year goes to
// the library, which writes year - 2000 in the four bits, moved into 2000-2015; the four bits are
// thus the year modulo 16 in every cycle. The plan's Info is what the library gets; its CardNo is
// made from the real year.
//
// Raises EConvertError when the room code is not a decimal number, or lies outside the 32-bit
// range the card number is made with. A record the card cannot hold (a room code that is no lock
// number or lock 0, a start or end year outside the cycle, a stay beyond 63 days) comes back with
// its Refusal set.
TCardPlan PlanGuestCard(const std::string& ARoomCode, TDateTime AStartDate, TDateTime AEndDate, bool AIsCopy,
                        int ACardYearBase = 2000);
// The card for a room of the room-to-lock map: lock code ALockCode (1-4095) is the lock number
// ALockCode × 1048576, and the card number adds that lock number. The other checks are as above.
TCardPlan PlanMappedGuestCard(std::int64_t ALockCode, const std::string& ARoomCode, TDateTime AStartDate,
                              TDateTime AEndDate, bool AIsCopy, int ACardYearBase = 2000);
// The number of a card the library read (its year in 2000-2015), its year taken in the cycle of
// ACardYearBase.
std::int64_t ReadCardNumber(GuestCardInfo AInfo, int ACardYearBase);
// A warning for the operator when ANow lies outside the cycle of ACardYearBase, or its end is 60
// days away or less; empty otherwise.
std::string CardCycleWarning(int ACardYearBase, TDateTime ANow);
// The card number: the digits of year, month, day, hour and sequence, plus the lock number.
std::int64_t CardNumber(const GuestCardInfo& AInfo, std::int64_t ALockNo);
// The text of the library's last error, converted from GBK.
std::string LastErrorText();
// Why the library's last call failed, as the driver's log line says it: the encoder's silence
// (error 3 or 4, no answer to a write or a read) as such, any other error by the library's text.
std::string LastCallFailure();
// A stay moved whole, when its start or end year lies outside the cycle of ACardYearBase, into
// the years a card can hold: to end on the cycle's last second when it lies after them, to start
// on the cycle's first day when before. Why, for the operator, when it was moved; empty when the
// stay fits as it is.
struct TStayInCycle {
  TDateTime CheckIn = 0;
  TDateTime CheckOut = 0;
  std::string Why;
};
TStayInCycle StayInCycle(TDateTime ACheckIn, TDateTime ACheckOut, int ACardYearBase);
// One read of the card on the encoder at APortName, for installers: the line to show (the card
// number, "blank card", or the library's error text), whether the encoder answered with a card,
// and whether it answered at all (no card on it, or one it cannot read, is an answer too).
inline constexpr const char* BlankCardProbeLine = "blank card";
struct TProbeResult {
  bool CardAnswered = false;
  std::string Line;
  bool EncoderAnswered = false;
};
TProbeResult ProbeEncoder(const std::string& APortName, int ACardYearBase = 2000);
// The device a local port name leads to when there is no such device ("COMn" is looked for as the
// library takes it); empty when there is one, or the name is a network port or names none. The
// device is looked for, never opened.
std::string MissingDevice(const std::string& APortName);
// What makes the door-lock settings unusable for card calls; empty when they are usable.
std::string SettingsProblem(const std::string& APortName, const std::string& AAgentNum,
                            const std::string& ACardYearBase = "2000");
}  // namespace Q518

class TInfoMemo;
// The warnings the door-lock settings call for: lines of Option.ini in the other encoding than it
// is read in (TOption::TextWarnings), PortName, AgentNum or CardYearBase that cannot
// serve a card call, a PortName that names no device there is (looked for, never opened), lines
// of [LockMap] left out, an unusable EncoderWaitSeconds. Empty when there is nothing to say.
std::vector<std::string> DoorlockSettingsWarnings(const TOption& ASettings);
// At start-up: each of those warnings, in the log and on the panel; they are given back.
std::vector<std::string> WarnOfUnusableDoorlockSettings(const TOption& ASettings, TInfoMemo& AMemo);
