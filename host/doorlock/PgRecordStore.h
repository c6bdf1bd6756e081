// The card records in a PostgreSQL database that the hosts of several front desks share, so that
// a copy made at one desk carries the start of the room's card made at another.
//
// Issue records and room starts never wait for the database: they go to a small SQLite outbox in
// the data folder first, and a writer thread moves them to PostgreSQL in the order they came,
// whenever the database answers (and first thing at start). A copy's start is read from the
// database itself, after whatever the outbox still holds, and fails when the database is away.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "DatabaseUri.h"
#include "RecordStore.h"

struct pg_conn;
namespace SQLite {
class Database;
}

// Creates the two tables in the database of AUri; tables that exist are kept as they are.
// Throws std::runtime_error (its text shows no password) on failure.
void CreatePgRecordTables(const std::string& AUri);

// What CopyRecordsToPg did: rows copied, and rows found already there.
struct TStoreCopy {
  std::size_t Rooms = 0, RoomsPresent = 0;
  std::size_t Records = 0, RecordsPresent = 0;
};
// Copies the rows of the SQLite store at ASqlitePath into the database of AUri. A room the
// database already has keeps its start there; an issue record is copied as many times as
// Client.db holds it more often than the database, so running the copy twice copies nothing
// twice. All or nothing. Throws std::runtime_error on failure.
TStoreCopy CopyRecordsToPg(const std::string& ASqlitePath, const std::string& AUri);

// Writes the issue records of the database of AUri as ExportIssueRecords writes Client.db's: the
// same header, columns, date-time text, day range (both ends included) and order. Throws
// std::runtime_error (its text shows no password) on failure.
void ExportPgIssueRecords(const std::string& AUri, const std::optional<std::string>& AFrom,
                          const std::optional<std::string>& ATo, std::ostream& AOut);

class TPgRecordStore final : public TRecordStore {
public:
  // AUri: the Database setting; AOutboxPath: the outbox file, created when missing. Opens nothing.
  TPgRecordStore(std::string AUri, std::string AOutboxPath);
  ~TPgRecordStore() override;
  TPgRecordStore(const TPgRecordStore&) = delete;
  TPgRecordStore& operator=(const TPgRecordStore&) = delete;

  // Opens the outbox, connects, writes what the outbox holds, then starts the writer. A database
  // that does not answer is said on the panel and tried again every second. Throws only when the
  // outbox itself cannot be opened: then no record could be kept safe.
  void Open();

  TRoomStart GetLastCheckInTime(const std::string& ARoomNo) override;
  TRoomStart StartForCopy(const std::string& ARoomNo, TDateTime ACandidate) override;
  void UpdateLastCheckInTime(const std::string& ARoomNo, TDateTime ATime) override;
  void SaveIssueRecord(const std::string& ARegisterId, const std::string& ACardNo, const std::string& ARoomNo,
                       std::int32_t ACardType, TDateTime ALastCheckInTime, TDateTime ACheckInTime,
                       TDateTime ACheckOutTime, bool AIsCopy, const std::string& AGuestName,
                       TDateTime AOpratingTime) override;

  // "共享记录库：已连接", or that it cannot be reached and how many entries wait.
  std::string StateText() const override;
  // Whether the database answered the last time it was asked.
  bool Reachable() const;
  // Entries in the outbox, not yet in the database.
  std::size_t Pending() const;

private:
  struct TEntry;
  void Append(const TEntry& AEntry);
  void Writer(std::stop_token AStop);
  // Under FConnLock: connects when not connected; false (and said) when the database is away.
  bool Connect();
  // Under FConnLock: moves the outbox to the database, oldest first; false when it stopped short.
  bool Flush();
  void SetReachable(bool AReachable, const std::string& AReason);
  TRoomStart ReadStart(const std::string& ARoomNo, const TDateTime* ACandidate);

  const std::string FUri;
  const std::string FOutboxPath;

  std::mutex FConnLock;  // the connection; taken before FOutboxLock when both are needed
  pg_conn* FConn = nullptr;

  mutable std::mutex FOutboxLock;
  std::unique_ptr<SQLite::Database> FOutbox;
  std::size_t FPending = 0;
  bool FWake = false;
  std::condition_variable_any FWakeUp;

  mutable std::mutex FStateLock;
  bool FReachable = false;
  bool FStateSaid = false;

  std::jthread FWriter;  // last: stopped and joined before anything above goes
};
