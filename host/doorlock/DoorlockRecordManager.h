// The door-lock interface's own records in Client.db: each room's current card start, and every
// card issue attempt. Failures are logged and swallowed; callers carry on.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "DateTime.h"

namespace SQLite {
class Database;
}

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

class TDoorlockRecordManager {
public:
  // Opens nothing.
  TDoorlockRecordManager();
  ~TDoorlockRecordManager();
  TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
  TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

  // Opens the existing database at ADatabasePath (never creates it or its tables). A failure is
  // logged and the store stays closed: every later operation then logs its own failure.
  void Open(const std::string& ADatabasePath);
  bool IsOpen() const;

  // The stored start of the room's current card. Only a room without a row is NoRoom; a failed
  // lookup, or a row without a time, is Unreadable, so that it is never taken for a first card.
  TRoomStart GetLastCheckInTime(const std::string& ARoomNo);
  // Adds a T_Room row and logs "新建房间" + the room key.
  void InsertRoom(const std::string& ARoomNo, TDateTime ATime);
  // Sets the room's stored start (every row of the room); adds the room when it has none.
  void UpdateLastCheckInTime(const std::string& ARoomNo, TDateTime ATime);
  // Adds one T_IssueCardRecord row. A last check-in time of 0 (not known) is stored as NULL.
  void SaveIssueRecord(const std::string& ARegisterId, const std::string& ACardNo, const std::string& ARoomNo,
                       std::int32_t ACardType, TDateTime ALastCheckInTime, TDateTime ACheckInTime,
                       TDateTime ACheckOutTime, bool AIsCopy, const std::string& AGuestName, TDateTime AOpratingTime);

  std::string DatabasePath() const;

private:
  // Runs AWork on the open database under the store's lock; logs whatever it raises. The first
  // failure of a write (AWrites) is also said to the operator: a record is being lost.
  template <class TWork>
  bool Run(TWork&& AWork, bool AWrites = false);

  mutable std::mutex FLock;
  std::string FDatabasePath;
  std::unique_ptr<SQLite::Database> FDatabase;
  bool FWriteFailureSaid = false;  // under FLock
};

// Creates ADatabasePath with the two tables (kept as they are when they exist). Throws on failure.
void CreateRecordDatabase(const std::string& ADatabasePath);

// The process-wide store; null outside the host's lifetime.
extern TDoorlockRecordManager* DoorlockRecordManager;
