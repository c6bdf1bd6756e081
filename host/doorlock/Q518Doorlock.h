// The door-lock driver of the delivered build: guest cards on the Q518 encoder through Crondel,
// with the port name and agent number of the door-lock settings read afresh at every call.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "BaseDoorlock.h"

struct GuestCardInfo;

class TQ518Doorlock final : public TBaseDoorlock {
public:
  // Shows the door-lock settings dialog through the hook the console installs (none headless).
  void ShowOptions() override;
  bool OpenPort() override { return true; }   // the library opens the port for each card call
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
};

// The pieces of the driver's work, for the driver's own tests.
namespace Q518 {
// AText read as a decimal 64-bit integer; EConvertError naming the text otherwise.
std::int64_t StrToInt64(const std::string& AText);
// The 4-byte agent number, least significant byte first.
std::array<std::uint8_t, 4> AgentNumBytes(const std::string& AAgentNum);
// The guest-card record IssueCard hands to the library.
GuestCardInfo CardInfoFor(const std::string& ARoomCode, TDateTime AStartDate, TDateTime AEndDate, bool AIsCopy);
// The card number: the digits of year, month, day, hour and sequence, plus the lock number.
std::int64_t CardNumber(const GuestCardInfo& AInfo, std::int64_t ALockNo);
// The text of the library's last error, converted from GBK.
std::string LastErrorText();
}  // namespace Q518
