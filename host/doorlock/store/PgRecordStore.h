// The card records in a PostgreSQL database that the hosts of several front desks share, so that
// a copy made at one desk carries the start of the room's current card wherever it was made.
//
// Every write goes to the store in the request, before the host answers: a copy made anywhere
// after a new card's answer reads that card's start. Only what the store cannot take now (it is
// away, read-only, its tables are missing…) waits in a small SQLite outbox in the data folder; a
// writer thread delivers it as soon as the store takes it again, each entry exactly once, and a
// start delivered late never moves a room's start back. A copy's start is read from the store
// itself, after this desk's own waiting starts, and cannot be had while the store is away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "Outbox.h"
#include "OutboxWriter.h"
#include "PgConnection.h"
#include "RecordStore.h"

class TPgRecordStore final : public TRecordStore {
public:
  // ASetting: the Database setting; AOutboxPath: the outbox file, created when missing. Opens
  // nothing.
  TPgRecordStore(std::string ASetting, std::string AOutboxPath);
  ~TPgRecordStore() override;
  TPgRecordStore(const TPgRecordStore&) = delete;
  TPgRecordStore& operator=(const TPgRecordStore&) = delete;

  // Opens the outbox, connects, and starts the writer, which delivers first what an earlier run
  // left. A store that does not answer is said on the panel. Throws only when the outbox cannot be
  // opened (naming it and why): then nothing could be kept safe.
  void Open();

  TRoomStart GetLastCheckInTime(const std::string& ARoomNo) override;
  TRoomStart StartForCopy(const std::string& ARoomNo, TDateTime ACandidate) override;
  void UpdateLastCheckInTime(const std::string& ARoomNo, TDateTime ATime) override;
  void SaveIssueRecord(const std::string& ARegisterId, const std::string& ACardNo, const std::string& ARoomNo,
                       std::int32_t ACardType, TDateTime ALastCheckInTime, TDateTime ACheckInTime,
                       TDateTime ACheckOutTime, bool AIsCopy, const std::string& AGuestName,
                       TDateTime AOpratingTime) override;
  // The start, then the record with its encoder, each written (or queued) on its own.
  void SaveIssue(const std::string& ARoomNo, std::optional<TDateTime> ANewStart,
                 const std::optional<TIssueRecord>& ARecord) override;

  // "共享记录库：已连接", or that it cannot be reached and how many entries wait.
  std::string StateText() const override;
  // Whether the store answered the last time it was asked.
  bool Reachable() const;
  // Entries in the outbox, not yet in the store.
  std::size_t Pending() const;
  THealth Health() const override { return {true, Reachable(), Pending()}; }

private:
  // Runs AWork on the requests' connection, connecting first when there is none. When the store
  // fails under an established connection for any reason but the entry's content, once more on a
  // new one: a connection the server dropped is replaced, not reported. Throws the last failure.
  template <class TWork>
  auto OnConnection(TWork&& AWork);
  // Writes AEntry in the request; what the store cannot take now waits in the outbox.
  void Write(const TOutboxEntry& AEntry);
  // Writes one entry on AConn (logging a room it adds); throws EPgError.
  void WriteEntry(TPgConnection& AConn, const TOutboxEntry& AEntry);
  // Delivers the waiting entries (room starts only, with AStartsOnly), oldest first; those refused
  // for their content move aside. Throws EPgError when the store stops taking them.
  void DeliverWaiting(TPgConnection& AConn, bool AStartsOnly, const std::stop_token& AStop = {});
  void Queue(const TOutboxEntry& AEntry);
  void Refused(const TOutboxEntry& AEntry, const std::string& AReason, bool AWaiting);
  TRoomStart ReadStart(const std::string& ARoomNo, const TDateTime* ACandidate);
  // What the panel and the log are told: each change of state once.
  void SetReachable(bool AReachable, const std::string& AReason);
  void SayFailure(const std::exception& AError);

  const std::string FSetting;
  const std::string FShownSetting;  // without its password
  const std::string FOutboxPath;
  const bool FKillAfterDelivery;  // a test's hook: killed between a delivery's commit and its removal
  std::unique_ptr<TOutbox> FOutbox;

  std::mutex FConnLock;  // the requests' connection; taken before FDeliverLock
  std::unique_ptr<TPgConnection> FConn;
  std::mutex FDeliverLock;                     // one delivery of a waiting entry at a time, by the writer or a copy
  std::unique_ptr<TPgConnection> FWriterConn;  // the writer thread's own

  mutable std::mutex FStateLock;
  bool FReachable = false;
  bool FStateSaid = false;
  std::string FNotTakingSaid;        // the last "cannot take it now" reason said
  std::set<std::string> FRoomsSaid;  // rooms whose waiting start has been said

  std::unique_ptr<TOutboxWriter> FWriter;  // last: stopped and joined before anything above goes
};
