/*
 * Keeps the door-lock records in a shared PostgreSQL database behind a local SQLite outbox.
 * UpdateLastCheckInTime and SaveIssueRecord only append an outbox row and wake the writer thread.
 * The writer, and Open and ReadStart before their own work, drain the outbox oldest first through
 * Flush; an entry the database refuses for its content moves to the Refused table so it never
 * blocks the rest. FConnLock guards the connection and is taken before FOutboxLock, while
 * FStateLock guards only the reachability told to the operator. Free functions create the tables,
 * copy a Client.db into the store and export records as CSV.
 */
#include "PgRecordStore.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <libpq-fe.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Consts.h"
#include "LogFile.h"
#include "OperatorNotice.h"
#include "RecordExport.h"
#include "Text.h"

namespace {

// How long a connection attempt, and a silent database, may take before the store counts as
// away; how often the writer tries again meanwhile.
constexpr const char* ConnectTimeoutSeconds = "2";
// Passed to libpq as text; a URI that sets connect_timeout or tcp_user_timeout itself overrides
// these.
constexpr const char* TcpUserTimeoutMs = "5000";
// Also the longest the writer sleeps between rounds when nothing wakes it.
constexpr auto RetryInterval = std::chrono::seconds(1);

using TParam = std::optional<std::string>;

struct TResultDeleter {
  void operator()(PGresult* AResult) const { PQclear(AResult); }
};
using TResult = std::unique_ptr<PGresult, TResultDeleter>;

struct TConnDeleter {
  void operator()(PGconn* AConn) const { PQfinish(AConn); }
};
using TConn = std::unique_ptr<PGconn, TConnDeleter>;

// libpq messages end with a newline; trimming keeps log and notice lines to one line.
std::string Trimmed(std::string AText) {
  while (!AText.empty() && (AText.back() == '\n' || AText.back() == ' ')) AText.pop_back();
  return AText;
}

// A connection to AUri, or nullptr with AError set. The URI's own settings win over ours.
TConn ConnectTo(const std::string& AUri, std::string& AError) {
  const char* keys[] = {"connect_timeout",  "tcp_user_timeout", "client_encoding",
                        "application_name", "dbname",           nullptr};
  const char* values[] = {ConnectTimeoutSeconds, TcpUserTimeoutMs, "UTF8", "velmor", AUri.c_str(), nullptr};
  // The final 1 lets the dbname entry hold a whole connection URI.
  TConn conn(PQconnectdbParams(keys, values, 1));
  // libpq returns null only when it cannot allocate the connection object.
  if (!conn) {
    AError = "out of memory";
    return nullptr;
  }
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    AError = Trimmed(PQerrorMessage(conn.get()));
    return nullptr;
  }
  return conn;
}

// Runs ASql with text parameters (nullopt is NULL); throws with the database's message.
TResult Exec(PGconn* AConn, const char* ASql, const std::vector<TParam>& AParams = {}) {
  std::vector<const char*> values;
  for (const auto& p : AParams) values.push_back(p ? p->c_str() : nullptr);
  // Every parameter is sent as text and every result comes back as text; the casts in the SQL give
  // the parameters their types.
  TResult result(
      PQexecParams(AConn, ASql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
  // A null result counts as a failure, and its message then comes from the connection.
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    throw std::runtime_error(Trimmed(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(AConn)));
  return result;
}

std::size_t AffectedRows(const TResult& AResult) {
  const char* n = PQcmdTuples(AResult.get());
  // PQcmdTuples gives "" for a command without a count, read here as 0; for "UPDATE 3" it gives
  // "3".
  return n && *n ? static_cast<std::size_t>(std::stoul(n)) : 0;
}

// One transaction: committed when AWork returns, rolled back when it throws.
template <class TWork>
void InTransaction(PGconn* AConn, TWork&& AWork) {
  Exec(AConn, "begin");
  try {
    AWork();
    Exec(AConn, "commit");
  } catch (...) {
    // A lost connection cannot be rolled back from here, and the server drops the open transaction
    // with it. The rollback's own result is discarded so that the first error is the one rethrown.
    if (PQstatus(AConn) == CONNECTION_OK) PQclear(PQexec(AConn, "rollback"));
    throw;
  }
}

// Hosts that work on the same room take turns: a lock per room for the rest of the transaction.
void LockRoom(PGconn* AConn, const std::string& ARoomNo) {
  // The lock is released at commit or rollback. Two room numbers whose hashes collide also wait
  // for each other.
  Exec(AConn, "select pg_advisory_xact_lock(hashtext($1))", {"velmor room " + ARoomNo});
}

// Each statement only creates what is absent, so existing tables and their rows stay as they are.
constexpr const char* TableDefinitions[] = {
    // No key on RoomNo: rows may come from elsewhere, and a room listed twice must still work.
    "create table if not exists T_Room ("
    " RoomNo text not null,"
    " LastCheckInTime timestamp(3))",
    "create index if not exists T_Room_RoomNo on T_Room(RoomNo)",
    "create table if not exists T_IssueCardRecord ("
    " RegisterId text,"
    " CardNo text,"
    " RoomNo text,"
    " CardType integer,"
    " LastCheckInTime timestamp(3),"
    " CheckInTime timestamp(3),"
    " CheckOutTime timestamp(3),"
    " IsCopy integer check (IsCopy in (0, 1)),"
    " GuestName text,"
    " OpratingTime timestamp(3))",
};

// Kept with its quotes so it can be spliced into SQL as a to_char literal; its milliseconds match
// timestamp(3).
constexpr const char* StoreTimeFormat = "'YYYY-MM-DD HH24:MI:SS.MS'";

TParam TimeParam(TDateTime AValue) { return AValue == 0 ? TParam{} : TParam{DateTimeToStoreText(AValue)}; }

// Sets the start on every row of the room and adds one row when there is none. The room lock keeps
// two hosts from both inserting the same room.
void SetRoomStart(PGconn* AConn, const std::string& ARoomNo, const std::string& ATime) {
  InTransaction(AConn, [&] {
    LockRoom(AConn, ARoomNo);
    const TResult updated =
        Exec(AConn, "update T_Room set LastCheckInTime=$2::timestamp(3) where RoomNo=$1", {ARoomNo, ATime});
    if (AffectedRows(updated) == 0) {
      Exec(AConn, "insert into T_Room(RoomNo, LastCheckInTime) values($1, $2::timestamp(3))", {ARoomNo, ATime});
      WriteLog((std::string(Consts::RoomCreated) + ARoomNo).c_str());
    }
  });
}

constexpr const char* InsertRecord =
    "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime,"
    " IsCopy, GuestName, OpratingTime) values($1, $2, $3, $4::integer, $5::timestamp(3), $6::timestamp(3),"
    " $7::timestamp(3), $8::integer, $9, $10::timestamp(3))";

// The outbox's columns after Id. A column's place in "select *" (Id is 0) is also its parameter's
// number in the insert below (Kind is 1).
constexpr const char* OutboxColumns =
    "Kind integer not null, RoomNo text, RegisterId text, CardNo text, CardType integer, LastCheckInTime text,"
    " CheckInTime text, CheckOutTime text, IsCopy integer, GuestName text, OpratingTime text";
// A room's start: its room and time.
constexpr int RoomColumn = 2, RoomTimeColumn = 6;
// An issue record, in the order of InsertRecord's parameters.
constexpr int RecordColumns[] = {3, 4, 2, 5, 6, 7, 8, 9, 10, 11};

std::string FirstLine(const std::string& AText) { return AText.substr(0, AText.find('\n')); }

}  // namespace

// All tables and the index are created in one transaction, so a failure leaves none of them newly
// made.
void CreatePgRecordTables(const std::string& AUri) {
  std::string error;
  const TConn conn = ConnectTo(AUri, error);
  if (!conn) throw std::runtime_error(RedactedDatabaseUri(AUri) + ": " + error);
  InTransaction(conn.get(), [&] {
    for (const char* sql : TableDefinitions) Exec(conn.get(), sql);
  });
}

TStoreCopy CopyRecordsToPg(const std::string& ASqlitePath, const std::string& AUri) {
  SQLite::Database source(ASqlitePath, SQLite::OPEN_READONLY);
  std::string error;
  const TConn conn = ConnectTo(AUri, error);
  if (!conn) throw std::runtime_error(RedactedDatabaseUri(AUri) + ": " + error);
  TStoreCopy copied;
  // The whole copy is one transaction: any failure rolls back every room and record copied so far.
  // The room locks taken stay held until it commits.
  InTransaction(conn.get(), [&] {
    SQLite::Statement rooms(source, "select RoomNo, LastCheckInTime from T_Room order by rowid");
    while (rooms.executeStep()) {
      const std::string room = rooms.getColumn(0).getString();
      const TParam time = rooms.getColumn(1).isNull() ? TParam{} : TParam{rooms.getColumn(1).getString()};
      LockRoom(conn.get(), room);
      // A room already in the store keeps its time; only absent rooms are added.
      const TResult added = Exec(conn.get(),
                                 "insert into T_Room(RoomNo, LastCheckInTime) select $1, $2::timestamp(3)"
                                 " where not exists (select 1 from T_Room where RoomNo=$1)",
                                 {room, time});
      (AffectedRows(added) ? copied.Rooms : copied.RoomsPresent) += 1;
    }
    // Identical rows counted once each side: only what Client.db holds more often is copied.
    SQLite::Statement records(source,
                              "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime,"
                              " IsCopy, GuestName, OpratingTime, count(*) from T_IssueCardRecord"
                              " group by 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 order by min(rowid)");
    while (records.executeStep()) {
      std::vector<TParam> row;
      for (int i = 0; i < 10; ++i) {
        const SQLite::Column column = records.getColumn(i);
        row.push_back(column.isNull() ? TParam{} : TParam{column.getString()});
      }
      // How many times Client.db holds this exact row.
      const std::size_t wanted = static_cast<std::size_t>(records.getColumn(10).getInt64());
      // "is not distinct from" lets a NULL column match NULL.
      const TResult present = Exec(
          conn.get(),
          "select count(*) from T_IssueCardRecord where RegisterId is not distinct from $1 and CardNo is not distinct"
          " from $2 and RoomNo is not distinct from $3 and CardType is not distinct from $4::integer and"
          " LastCheckInTime is not distinct from $5::timestamp(3) and CheckInTime is not distinct from"
          " $6::timestamp(3) and CheckOutTime is not distinct from $7::timestamp(3) and IsCopy is not distinct from"
          " $8::integer and GuestName is not distinct from $9 and OpratingTime is not distinct from $10::timestamp(3)",
          row);
      // Example: a row held 3 times in Client.db and once in the store adds 1 to RecordsPresent
      // and inserts 2. If the store holds it 5 times, it adds 3 and inserts none, so a second run
      // of the copy inserts nothing.
      const std::size_t there = static_cast<std::size_t>(std::stoul(PQgetvalue(present.get(), 0, 0)));
      copied.RecordsPresent += std::min(there, wanted);
      for (std::size_t i = there; i < wanted; ++i) {
        Exec(conn.get(), InsertRecord, row);
        ++copied.Records;
      }
    }
  });
  return copied;
}

void ExportPgIssueRecords(const std::string& AUri, const std::optional<std::string>& AFrom,
                          const std::optional<std::string>& ATo, std::ostream& AOut) {
  std::string error;
  const TConn conn = ConnectTo(AUri, error);
  if (!conn) throw std::runtime_error(RedactedDatabaseUri(AUri) + ": " + error);
  std::string sql = "select ";
  for (std::size_t i = 0; i < IssueRecordColumns.size(); ++i) {
    const std::string column = IssueRecordColumns[i];
    // Every column whose name contains Time is formatted as StoreTimeFormat; the others come as
    // stored.
    const bool time = column.find("Time") != std::string::npos;
    sql += (i ? ", " : "") + (time ? "to_char(" + column + ", " + StoreTimeFormat + ")" : column);
  }
  // A day's records: from its midnight to the next one's.
  sql +=
      " from T_IssueCardRecord where ($1::date is null or OpratingTime >= $1::date) and ($2::date is null or"
      " OpratingTime < $2::date + 1) order by OpratingTime";
  // A missing bound leaves that side of the range open.
  const TResult rows =
      Exec(conn.get(), sql.c_str(), {AFrom ? TParam{*AFrom} : TParam{}, ATo ? TParam{*ATo} : TParam{}});
  std::vector<std::string> fields(IssueRecordColumns.begin(), IssueRecordColumns.end());
  // The header row is written even when no record matches.
  WriteCsvRow(AOut, fields);
  for (int r = 0; r < PQntuples(rows.get()); ++r) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const int c = static_cast<int>(i);
      // A NULL field is written as an empty one.
      fields[i] = PQgetisnull(rows.get(), r, c) ? std::string() : PQgetvalue(rows.get(), r, c);
    }
    WriteCsvRow(AOut, fields);
  }
}

// One outbox row: a room's new start (Kind Room) or an issue record (Kind Record).
struct TPgRecordStore::TEntry {
  enum TKind { Record = 0, Room = 1 };
  std::int64_t Id = 0;
  TKind Kind = Record;
  std::vector<TParam> Values;  // Room: RoomNo, time; Record: the ten columns of InsertRecord
};

TPgRecordStore::TPgRecordStore(std::string AUri, std::string AOutboxPath)
    : FUri(std::move(AUri)), FOutboxPath(std::move(AOutboxPath)) {}

TPgRecordStore::~TPgRecordStore() {
  // The writer is stopped and joined before the connection is closed, since the writer flushes
  // over that connection.
  if (FWriter.joinable()) {
    FWriter.request_stop();
    FWriter.join();
  }
  std::lock_guard lock(FConnLock);
  if (FConn) PQfinish(FConn);
}

void TPgRecordStore::Open() {
  {
    std::lock_guard lock(FOutboxLock);
    // Creates the outbox when it is absent, and waits up to 2000 ms while the file is busy.
    FOutbox = std::make_unique<SQLite::Database>(FOutboxPath, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 2000);
    // Refused has the outbox's columns plus Reason, so Flush can copy a row across with select *.
    FOutbox->exec(std::string("create table if not exists Outbox (Id integer primary key autoincrement, ") +
                  OutboxColumns + ")");
    // An entry the database refused for its content: kept here, never lost, never retried.
    FOutbox->exec(std::string("create table if not exists Refused (Id integer primary key, ") + OutboxColumns +
                  ", Reason text)");
    // FPending mirrors the outbox's row count, so entries left by an earlier run are counted from
    // the start.
    FPending = static_cast<std::size_t>(FOutbox->execAndGet("select count(*) from Outbox").getInt64());
  }
  {
    std::lock_guard lock(FConnLock);
    if (Connect()) Flush();  // what an earlier run left goes first
  }
  // Started last, after the first flush; from here on, a failed connect is retried by the writer
  // each round while entries wait.
  FWriter = std::jthread([this](std::stop_token stop) { Writer(stop); });
}

bool TPgRecordStore::Reachable() const {
  std::lock_guard lock(FStateLock);
  return FReachable;
}

// Three states: reachable with an empty outbox, reachable with entries still queued (with their
// count), and away (with the count).
std::string TPgRecordStore::StateText() const {
  const std::size_t pending = Pending();
  if (Reachable())
    return pending ? FormatText(Consts::SharedStoreStateCatchingUp, std::to_string(pending))
                   : Consts::SharedStoreStateUp;
  return FormatText(Consts::SharedStoreStateDown, std::to_string(pending));
}

std::size_t TPgRecordStore::Pending() const {
  std::lock_guard lock(FOutboxLock);
  return FPending;
}

void TPgRecordStore::SetReachable(bool AReachable, const std::string& AReason) {
  {
    std::lock_guard lock(FStateLock);
    // Speaks only on a change, plus once for the first state known, so a writer retrying each
    // second while away logs a single line.
    if (FStateSaid && FReachable == AReachable) return;
    FStateSaid = true;
    FReachable = AReachable;
  }
  const std::string uri = RedactedDatabaseUri(FUri);
  const std::string line = AReachable ? FormatText(Consts::SharedStoreReachable, uri)
                                      : FormatText(Consts::SharedStoreAway, uri) + FirstLine(AReason);
  WriteLog(line.c_str());
  NoticeOperator(line);
}

// The caller holds FConnLock. A connection that went bad is closed and replaced, and a failed
// attempt marks the store away.
bool TPgRecordStore::Connect() {
  if (FConn && PQstatus(FConn) == CONNECTION_OK) return true;
  if (FConn) {
    PQfinish(FConn);
    FConn = nullptr;
  }
  std::string error;
  TConn conn = ConnectTo(FUri, error);
  if (!conn) {
    SetReachable(false, error);
    return false;
  }
  FConn = conn.release();
  SetReachable(true, "");
  return true;
}

// Sends entries one at a time and returns true once the outbox is empty, false when the store is
// away; an outbox error throws to the caller, who must hold FConnLock.
bool TPgRecordStore::Flush() {
  for (;;) {
    TEntry entry;
    {
      std::lock_guard lock(FOutboxLock);
      if (!FOutbox || FPending == 0) return true;
      // Oldest first, so room starts and records reach the database in the order they were
      // appended.
      SQLite::Statement next(*FOutbox, "select * from Outbox order by Id limit 1");
      if (!next.executeStep()) {
        FPending = 0;
        return true;
      }
      entry.Id = next.getColumn(0).getInt64();
      entry.Kind = static_cast<TEntry::TKind>(next.getColumn(1).getInt());
      if (entry.Kind == TEntry::Room) {
        // Append always binds both of these columns for a room entry.
        entry.Values = {next.getColumn(RoomColumn).getString(), next.getColumn(RoomTimeColumn).getString()};
      } else {
        for (const int column : RecordColumns) {
          const SQLite::Column value = next.getColumn(column);
          entry.Values.push_back(value.isNull() ? TParam{} : TParam{value.getString()});
        }
      }
    }
    // The outbox lock is released for the network work, so a slow database does not hold up
    // Append.
    if (!Connect()) return false;
    std::string refused;
    try {
      if (entry.Kind == TEntry::Room)
        SetRoomStart(FConn, *entry.Values[0], *entry.Values[1]);
      else
        Exec(FConn, InsertRecord, entry.Values);
    } catch (const std::exception& e) {
      // A dropped connection leaves the entry queued and ends the flush with false.
      if (PQstatus(FConn) != CONNECTION_OK) {
        SetReachable(false, e.what());
        return false;
      }
      refused = e.what();  // the database is there and said no to this entry
    }
    std::lock_guard lock(FOutboxLock);
    if (!refused.empty()) {
      WriteLog(FormatText(Consts::SharedStoreRefused, FirstLine(refused)).c_str());
      // The refused row is copied with its reason before the delete below, so it leaves the queue
      // without being lost.
      SQLite::Statement keep(*FOutbox, "insert into Refused select *, ? from Outbox where Id=?");
      keep.bind(1, refused);
      keep.bind(2, entry.Id);
      keep.exec();
    }
    SQLite::Statement done(*FOutbox, "delete from Outbox where Id=?");
    done.bind(1, entry.Id);
    done.exec();
    --FPending;
  }
}

void TPgRecordStore::Writer(std::stop_token AStop) {
  while (!AStop.stop_requested()) {
    {
      std::unique_lock lock(FOutboxLock);
      // Wakes when Append sets FWake, when stop is requested, or after RetryInterval, so queued
      // entries are retried each second while the store is away.
      FWakeUp.wait_for(lock, AStop, RetryInterval, [this] { return FWake; });
      FWake = false;
      if (FPending == 0 || AStop.stop_requested()) continue;
    }
    try {
      // The outbox lock was dropped before FConnLock is taken, which keeps the order FConnLock
      // then FOutboxLock that Flush and ReadStart use.
      std::lock_guard lock(FConnLock);
      Flush();
    } catch (const std::exception& e) {
      WriteLog(e.what());  // the outbox itself failed; tried again on the next round
    }
  }
}

void TPgRecordStore::Append(const TEntry& AEntry) {
  try {
    std::lock_guard lock(FOutboxLock);
    // Any failure here is logged and told to the operator, and the entry is dropped; the caller
    // carries on without an error.
    if (!FOutbox) throw std::runtime_error(FormatText(Consts::DatabaseNotOpen, FOutboxPath));
    SQLite::Statement add(*FOutbox,
                          "insert into Outbox(Kind, RoomNo, RegisterId, CardNo, CardType, LastCheckInTime, CheckInTime,"
                          " CheckOutTime, IsCopy, GuestName, OpratingTime) values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    add.bind(1, static_cast<int>(AEntry.Kind));
    // A room entry fills only RoomNo and LastCheckInTime; the other columns stay NULL.
    if (AEntry.Kind == TEntry::Room) {
      add.bind(RoomColumn, *AEntry.Values[0]);
      add.bind(RoomTimeColumn, *AEntry.Values[1]);
    } else {
      // Value i goes to column RecordColumns[i], and nullopt is bound as NULL.
      for (std::size_t i = 0; i < AEntry.Values.size(); ++i) {
        if (AEntry.Values[i])
          add.bind(RecordColumns[i], *AEntry.Values[i]);
        else
          add.bind(RecordColumns[i]);
      }
    }
    add.exec();
    ++FPending;
    FWake = true;
  } catch (const std::exception& e) {
    WriteLog(e.what());
    NoticeOperator(FormatText(Consts::RecordStoreUnwritable, FOutboxPath) + e.what());
    return;
  }
  // Notified after the lock is released, so the writer can take the lock at once.
  FWakeUp.notify_one();
}

void TPgRecordStore::UpdateLastCheckInTime(const std::string& ARoomNo, TDateTime ATime) {
  // The start is converted even when it is 0, unlike record times, which TimeParam turns into
  // NULL.
  Append({0, TEntry::Room, {ARoomNo, DateTimeToStoreText(ATime)}});
}

void TPgRecordStore::SaveIssueRecord(const std::string& ARegisterId, const std::string& ACardNo,
                                     const std::string& ARoomNo, std::int32_t ACardType, TDateTime ALastCheckInTime,
                                     TDateTime ACheckInTime, TDateTime ACheckOutTime, bool AIsCopy,
                                     const std::string& AGuestName, TDateTime AOpratingTime) {
  // CardType goes as decimal text and IsCopy as "1" or "0"; InsertRecord casts both back.
  Append(
      {0,
       TEntry::Record,
       {ARegisterId, ACardNo, ARoomNo, std::to_string(ACardType), TimeParam(ALastCheckInTime), TimeParam(ACheckInTime),
        TimeParam(ACheckOutTime), std::string(AIsCopy ? "1" : "0"), AGuestName, TimeParam(AOpratingTime)}});
}

TRoomStart TPgRecordStore::ReadStart(const std::string& ARoomNo, const TDateTime* ACandidate) {
  // FConnLock is held across the flush and the read, so the writer cannot send anything between
  // them.
  std::lock_guard lock(FConnLock);
  try {
    // The room's start may still be on its way: the outbox goes first.
    if (!Connect() || !Flush())
      throw std::runtime_error(FormatText(Consts::SharedStoreAwayShort, RedactedDatabaseUri(FUri)));
    TRoomStart result;
    bool inserted = false;
    // The lookup and the insert run under the room lock in one transaction. Two hosts asking for
    // the same new room with a candidate therefore insert it once, and the second sees the first's
    // row.
    InTransaction(FConn, [&] {
      LockRoom(FConn, ARoomNo);
      // With more than one row for the room, any one of them is read; SetRoomStart gives them all
      // the same time.
      const TResult row = Exec(
          FConn,
          (std::string("select to_char(LastCheckInTime, ") + StoreTimeFormat + ") from T_Room where RoomNo=$1 limit 1")
              .c_str(),
          {ARoomNo});
      if (PQntuples(row.get()) == 0) {
        result = {TRoomStart::NoRoom, 0};
        if (ACandidate) {
          Exec(FConn, "insert into T_Room(RoomNo, LastCheckInTime) values($1, $2::timestamp(3))",
               {ARoomNo, DateTimeToStoreText(*ACandidate)});
          result = {TRoomStart::Known, *ACandidate};
          inserted = true;
        }
      } else if (PQgetisnull(row.get(), 0, 0)) {
        // Throwing rolls the transaction back, and the catch below returns Unreadable.
        throw std::runtime_error(FormatText(Consts::RoomStartEmpty, ARoomNo));
      } else {
        result = {TRoomStart::Known, StoreTextToDateTime(PQgetvalue(row.get(), 0, 0))};
      }
    });
    // Logged only after the commit, so only a room truly added is logged.
    if (inserted) WriteLog((std::string(Consts::RoomCreated) + ARoomNo).c_str());
    return result;
  } catch (const std::exception& e) {
    // A failure marks the store away only when the connection itself is gone. Every failure gives
    // Unreadable, never NoRoom.
    if (FConn && PQstatus(FConn) != CONNECTION_OK) SetReachable(false, e.what());
    WriteLog(e.what());
    return {TRoomStart::Unreadable, 0};
  }
}

TRoomStart TPgRecordStore::GetLastCheckInTime(const std::string& ARoomNo) { return ReadStart(ARoomNo, nullptr); }

// Example: for a room without a row, the candidate is stored as its start and returned as Known.
// For a room with a row, the stored time is returned and the candidate goes unused.
TRoomStart TPgRecordStore::StartForCopy(const std::string& ARoomNo, TDateTime ACandidate) {
  return ReadStart(ARoomNo, &ACandidate);
}
