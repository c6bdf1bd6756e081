// The door-lock interface's own records in Client.db, the store of one host: each room's current
// card start, and every card issue attempt. Failures are logged and swallowed; callers carry on.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "RecordStore.h"

namespace SQLite {
class Database;
}

class TDoorlockRecordManager final : public TRecordStore {
public:
  // Opens nothing.
  TDoorlockRecordManager();
  ~TDoorlockRecordManager();
  TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
  TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

  // Opens the existing database at ADatabasePath (never creates it or its tables) in write-ahead
  // logging with full syncs: a commit is durable with one sync of the log, and readers never wait
  // for the writer. A file of the rollback-journal layout is switched over here, its rows kept
  // (the mode stays with the file); one that cannot be switched now works as before, which is
  // logged. A failure to open is logged and the store stays closed: every later operation then
  // logs its own failure.
  void Open(const std::string& ADatabasePath);
  bool IsOpen() const;

  TRoomStart GetLastCheckInTime(const std::string& ARoomNo) override;
  // Read and insert in one write transaction: other programs on the same file wait for it.
  TRoomStart StartForCopy(const std::string& ARoomNo, TDateTime ACandidate) override;
  // Adds a T_Room row and logs "新建房间" + the room key.
  void InsertRoom(const std::string& ARoomNo, TDateTime ATime);
  void UpdateLastCheckInTime(const std::string& ARoomNo, TDateTime ATime) override;
  void SaveIssueRecord(const std::string& ARegisterId, const std::string& ACardNo, const std::string& ARoomNo,
                       std::int32_t ACardType, TDateTime ALastCheckInTime, TDateTime ACheckInTime,
                       TDateTime ACheckOutTime, bool AIsCopy, const std::string& AGuestName,
                       TDateTime AOpratingTime) override;
  // The room's start and the record in one write transaction: one durable commit.
  void SaveIssue(const std::string& ARoomNo, std::optional<TDateTime> ANewStart,
                 const std::optional<TIssueRecord>& ARecord) override;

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

// Creates ADatabasePath with the two tables (kept as they are when they exist), in write-ahead
// logging unless another program holds the file open in the old mode. Throws on failure.
void CreateRecordDatabase(const std::string& ADatabasePath);

// The process-wide store; null outside the host's lifetime.
extern TDoorlockRecordManager* DoorlockRecordManager;
