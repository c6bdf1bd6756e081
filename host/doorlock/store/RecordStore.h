// What the door-lock interface keeps of its cards: each room's current card start, and every card
// issue attempt. Two stores keep it behind these operations: Client.db in the data folder
// (TDoorlockRecordManager) and a PostgreSQL database that several hosts share (TPgRecordStore).
// Failures are logged and swallowed; callers carry on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "DateTime.h"

// What the store knows of the start of a room's current card.
struct TRoomStart {
  enum TKind {
    Known,       // Time holds it
    NoRoom,      // the store has no row for the room: its first card
    Unreadable,  // the store failed, or the room's row holds no usable time (logged)
  };
  TKind Kind = NoRoom;
  TDateTime Time = 0;
};

// One card issue attempt, as T_IssueCardRecord keeps it.
struct TIssueRecord {
  std::string RegisterId, CardNo, RoomNo;
  std::int32_t CardType = 1;
  TDateTime LastCheckInTime = 0;  // 0: not known, stored as NULL
  TDateTime CheckInTime = 0, CheckOutTime = 0;
  bool IsCopy = false;
  std::string GuestName;
  TDateTime OpratingTime = 0;
  // The listen port of the encoder that made the card ("8887"), where the host drives more than
  // one; empty: not named (stored as NULL).
  std::string Encoder;
};

class TRecordStore {
public:
  virtual ~TRecordStore() = default;

  // The stored start of the room's current card. Only a room without a row is NoRoom; a failed
  // lookup, or a row without a time, is Unreadable, so that it is never taken for a first card.
  virtual TRoomStart GetLastCheckInTime(const std::string& ARoomNo) = 0;
  // The start a copy of the room's card carries, read and, for a room the store has no row for,
  // set to ACandidate, in one step for every host that shares the store: Known with the stored
  // start or with ACandidate (then stored, and logged "新建房间" + the room key); Unreadable as
  // GetLastCheckInTime.
  virtual TRoomStart StartForCopy(const std::string& ARoomNo, TDateTime ACandidate) = 0;
  // Sets the room's stored start (every row of the room); adds the room when it has none.
  virtual void UpdateLastCheckInTime(const std::string& ARoomNo, TDateTime ATime) = 0;
  // Adds one T_IssueCardRecord row, naming no encoder. A last check-in time of 0 (not known) is
  // stored as NULL.
  virtual void SaveIssueRecord(const std::string& ARegisterId, const std::string& ACardNo, const std::string& ARoomNo,
                               std::int32_t ACardType, TDateTime ALastCheckInTime, TDateTime ACheckInTime,
                               TDateTime ACheckOutTime, bool AIsCopy, const std::string& AGuestName,
                               TDateTime AOpratingTime) = 0;
  // What an issue leaves once the encoder is done: the room's new start (ANewStart, a new card's)
  // and the issue record (ARecord), each when given. A store that can writes both in one
  // transaction, so that a fault leaves both or neither; by default they are written in turn,
  // the record through SaveIssueRecord (without its encoder).
  virtual void SaveIssue(const std::string& ARoomNo, std::optional<TDateTime> ANewStart,
                         const std::optional<TIssueRecord>& ARecord) {
    if (ANewStart) UpdateLastCheckInTime(ARoomNo, *ANewStart);
    if (ARecord)
      SaveIssueRecord(ARecord->RegisterId, ARecord->CardNo, ARecord->RoomNo, ARecord->CardType,
                      ARecord->LastCheckInTime, ARecord->CheckInTime, ARecord->CheckOutTime, ARecord->IsCopy,
                      ARecord->GuestName, ARecord->OpratingTime);
  }
  // One line on the store's state for the console's status bar; empty when there is nothing to
  // say (the store of one host).
  virtual std::string StateText() const { return ""; }
  // For the web console and monitoring: whether the store is shared by several hosts, whether it
  // answered the last time it was asked, and how many writes wait to reach it.
  struct THealth {
    bool Shared = false;
    bool Reachable = true;
    std::size_t Waiting = 0;
  };
  virtual THealth Health() const { return {}; }
};
