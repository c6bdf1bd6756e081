// The door-lock driver contract: seven operations, each failing by default, filled by one lock system.
#pragma once

#include <cstdint>
#include <string>

#include "DateTime.h"

class TBaseDoorlock {
public:
  virtual ~TBaseDoorlock() = default;

  // Shows the driver's own settings dialog (the console installs it).
  virtual void ShowOptions() {}
  // Makes the lock system ready / releases it.
  virtual bool OpenPort() { return false; }
  // Makes the device sound.
  virtual void Beep() {}
  virtual bool ClosePort() { return false; }
  // Writes a guest card; ACardNo comes in as the caller's value and is set when a card is issued.
  // A failure of the lock system is the result false; a driver may raise on its own bad input.
  virtual bool IssueCard(const std::string& ARegisterId, const std::string& ABuildingCode,
                         const std::string& AFloorCode, const std::string& ARoomCode, const std::string& AGuestName,
                         TDateTime AStartDate, TDateTime AStartTime, TDateTime AEndDate, TDateTime AEndTime,
                         bool AIsCopy, std::int64_t& ACardNo) {
    (void)ARegisterId, (void)ABuildingCode, (void)AFloorCode, (void)ARoomCode, (void)AGuestName;
    (void)AStartDate, (void)AStartTime, (void)AEndDate, (void)AEndTime, (void)AIsCopy, (void)ACardNo;
    return false;
  }
  // Reads the card on the device; ACardNo is set only on success.
  virtual bool ReadCard(std::int64_t& ACardNo) {
    (void)ACardNo;
    return false;
  }
  virtual bool EraseCard() { return false; }
};

// The installed driver; null while none is. Owned by the program entry.
extern TBaseDoorlock* Doorlock;
