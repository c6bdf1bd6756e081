// The door-lock interface's own records in Client.db, the store of one host: each room's current
// card start, and every card issue attempt.
//
// What Client.db cannot take when it is written (another program holds it past the busy time-out,
// the file is read-only or damaged, the disk is full) is never dropped: it waits in the local
// outbox (Outbox.db beside it), or in memory when the outbox cannot be written either, and a writer
// thread delivers it, oldest first, as soon as Client.db takes it again; a start delivered late
// never moves a room's start back. While anything waits, later writes queue behind it, and a copy
// reads the room's start from what waits as well as from the file, so it carries the start of the
// guest's card. Failures are logged; callers carry on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Outbox.h"
#include "RecordStore.h"

namespace SQLite {
class Database;
}
class TOutboxWriter;

class TDoorlockRecordManager final : public TRecordStore {
public:
  // Opens nothing.
  TDoorlockRecordManager();
  // Close(std::cerr), unless closed already.
  ~TDoorlockRecordManager() override;
  TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
  TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

  // Opens the existing database at ADatabasePath (never creates it or its tables) in write-ahead
  // logging with full syncs: a commit is durable with one sync of the log, and readers never wait
  // for the writer. A file of the rollback-journal layout is switched over here, its rows kept
  // (the mode stays with the file); one that cannot be switched now works as before, which is
  // logged. Its T_IssueCardRecord gains the Encoder column here too, when it lacks it (old rows
  // NULL in it). A failure to open is logged and the store stays closed: what is written then waits.
  // AOutboxPath: where what waits is kept across a stop (created when first needed); empty: in
  // memory alone. Starts the writer, which delivers first what an earlier run left there.
  void Open(const std::string& ADatabasePath, const std::string& AOutboxPath = "");
  bool IsOpen() const;

  // The stored start, or a later one of the room's that waits to be written.
  TRoomStart GetLastCheckInTime(const std::string& ARoomNo) override;
  // As GetLastCheckInTime; a room known nowhere gets ACandidate in a write transaction that
  // reads again first, so that no other program adds the room between the two.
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

  // How many writes wait, when any do; empty otherwise.
  std::string StateText() const override;
  std::size_t Waiting() const;
  THealth Health() const override { return {false, true, Waiting()}; }
  // Waits until nothing waits, at most AWait. False when something still does.
  bool WaitUntilNoneWaiting(std::chrono::milliseconds AWait);
  // Stops the writer, tries once more to deliver, moves what is left in memory to the outbox if it
  // can, and writes whatever is still only in memory to AUnsaved in full, as statements for the
  // sqlite3 shell. The store is closed afterwards.
  void Close(std::ostream& AUnsaved);

private:
  // Runs AWork on the open database under the store's lock; logs whatever it raises (each
  // reason once while writes wait). False when it raised.
  template <class TWork>
  bool Run(TWork&& AWork);
  // Writes AEntries, one request's, in one transaction; what Client.db cannot take, or all of it
  // while earlier writes wait, is queued.
  void Save(const std::vector<TOutboxEntry>& AEntries);
  void QueueLocked(const std::vector<TOutboxEntry>& AEntries, const std::string& AReason);
  // The latest start of ARoomNo among the waiting writes. FLock held.
  std::optional<TDateTime> WaitingStartLocked(const std::string& ARoomNo);
  // Delivers the oldest waiting write; false when none waits. Throws when Client.db does not take
  // it. Called by the writer alone.
  bool DeliverOne();
  void DeliveryFailed(const std::exception& AError);
  // Logs ALine and tells the operator. FLock held.
  void SayLocked(const std::string& ALine);
  // Opens FDatabasePath into FDatabase; a failure is logged (AQuiet: unless it is the last one).
  bool OpenLocked(bool AQuiet);
  // The outbox, opened when first needed; null when there is none or it cannot be opened (said).
  TOutbox* OutboxLocked();
  // The outbox cannot be written: said once, until nothing waits any more.
  void OutboxFailedLocked(const std::exception& AError);

  mutable std::mutex FLock;
  std::condition_variable FNoneWaiting;
  std::string FDatabasePath, FOutboxPath;
  std::unique_ptr<SQLite::Database> FDatabase;
  std::unique_ptr<TOutbox> FOutbox;    // opened when first needed
  std::string FOutboxFailure;          // why it cannot be written, once said
  std::deque<TOutboxEntry> FInMemory;  // what the outbox could not take either
  // In the outbox and in memory; changed under FLock, read without it too (the web console's
  // status and health check must not wait out a write that waits for the database).
  std::atomic<std::size_t> FWaiting = 0;
  std::size_t FDelivered = 0;  // since writes began to wait
  bool FBacklogSaid = false;   // that writes wait, until none do
  std::string FLastFailure;    // the last failure logged while writes wait
  bool FReopen = false;        // the writer opens the file anew before its next try
  bool FClosed = false;
  std::unique_ptr<TOutboxWriter> FWriter;  // last: stopped and joined before anything above goes
};

// Creates ADatabasePath with the two tables (kept as they are when they exist, but for the Encoder
// column an earlier T_IssueCardRecord gains), in write-ahead
// logging unless another program holds the file open in the old mode. Throws on failure.
void CreateRecordDatabase(const std::string& ADatabasePath);

// The process-wide store; null outside the host's lifetime.
extern TDoorlockRecordManager* DoorlockRecordManager;
