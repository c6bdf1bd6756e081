#include "DoorlockRecordManager.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "Consts.h"
#include "LogFile.h"
#include "OperatorNotice.h"
#include "OutboxWriter.h"
#include "SqliteSchema.h"
#include "Text.h"
#include "UniqueFd.h"

TDoorlockRecordManager* DoorlockRecordManager = nullptr;

namespace {

// A database held by another program waits this long before a request's write fails and waits in
// the outbox: short enough that a guest at the desk does not notice, long enough to ride out a
// brief lock.
constexpr int BusyTimeoutMs = 2000;
// The writer of what waits tries often and does not wait long: a store that is back takes it
// within a few seconds.
constexpr int DeliveryBusyTimeoutMs = 100;
constexpr std::chrono::milliseconds FirstRetry{500}, LongestRetry{4000};

// The writer's busy time-out while it lives, the requests' again afterwards.
struct TShortBusyWait {
  explicit TShortBusyWait(SQLite::Database& ADatabase) : Database(ADatabase) {
    Database.setBusyTimeout(DeliveryBusyTimeoutMs);
  }
  ~TShortBusyWait() { Database.setBusyTimeout(BusyTimeoutMs); }
  TShortBusyWait(const TShortBusyWait&) = delete;
  TShortBusyWait& operator=(const TShortBusyWait&) = delete;
  SQLite::Database& Database;
};

// Write-ahead logging: the database file's own mode from then on. "wal" when it is in force.
std::string UseWriteAheadLog(SQLite::Database& ADatabase) {
  SQLite::Statement mode(ADatabase, "pragma journal_mode=wal");
  return mode.executeStep() ? mode.getColumn(0).getString() : "";
}

// Date-time texts are of one fixed form, so the later of two is the greater.
TRoomStart Later(const TRoomStart& AStored, TDateTime AWaiting) {
  if (AStored.Kind == TRoomStart::Known && AStored.Time >= AWaiting) return AStored;
  return {TRoomStart::Known, AWaiting};
}

TRoomStart ReadRoomStart(SQLite::Database& db, const std::string& ARoomNo) {
  SQLite::Statement query(db, "select LastCheckInTime from T_Room where RoomNo=:RoomNo");
  query.bind(":RoomNo", ARoomNo);
  if (!query.executeStep()) return {TRoomStart::NoRoom, 0};  // no row: the room's first card
  if (query.getColumn(0).isNull()) throw std::runtime_error(FormatText(Consts::RoomStartEmpty, ARoomNo));
  return {TRoomStart::Known, StoreTextToDateTime(query.getColumn(0).getString())};
}

void AddRoom(SQLite::Database& db, const std::string& ARoomNo, const std::string& ATime) {
  SQLite::Statement insert(db, "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)");
  insert.bind(":RoomNo", ARoomNo);
  insert.bind(":LastCheckInTime", ATime);
  insert.exec();
}

bool HasRoom(SQLite::Database& db, const std::string& ARoomNo) {
  SQLite::Statement query(db, "select 1 from T_Room where RoomNo=?");
  query.bind(1, ARoomNo);
  return query.executeStep();
}

constexpr const char* RecordColumns =
    "RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime,"
    " Encoder";
constexpr std::size_t CardTypeColumn = 3, IsCopyColumn = 7;
// ?1..?11, one for each of RecordColumns.
constexpr const char* RecordParameters = "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11";

// A Client.db of the layout before records named their encoder gains the column, its rows NULL in
// it. A file without the table is left as it is: its writes fail and wait, as before.
void AddEncoderColumn(SQLite::Database& db) {
  if (HasColumn(db, "T_IssueCardRecord", "RoomNo") && !HasColumn(db, "T_IssueCardRecord", "Encoder"))
    db.exec("alter table T_IssueCardRecord add column Encoder text");
}

// Binds the eleven values of a record to ?1..?11; the card type and the copy flag as numbers.
void BindRecord(SQLite::Statement& AStatement, const std::vector<TStoreValue>& AValues) {
  for (std::size_t i = 0; i < AValues.size(); ++i) {
    const int at = static_cast<int>(i) + 1;
    if (!AValues[i])
      AStatement.bind(at);
    else if (i == CardTypeColumn || i == IsCopyColumn)
      AStatement.bind(at, std::stoi(*AValues[i]));
    else
      AStatement.bind(at, *AValues[i]);
  }
}

// Writes AEntry; true when it added the room. In the request (ALate false) a start is set as
// given. Delivered late, a start never moves the room's back, and a record that is already there
// (delivered before a stop cut its removal from the outbox short) is not added again.
bool WriteEntry(SQLite::Database& db, const TOutboxEntry& AEntry, bool ALate) {
  if (AEntry.Kind == TOutboxEntry::Room) {
    const std::string& time = *AEntry.Values[1];
    SQLite::Statement update(db, ALate ? "update T_Room set LastCheckInTime=?1 where RoomNo=?2 and "
                                         "(LastCheckInTime is null or LastCheckInTime < ?1)"
                                       : "update T_Room set LastCheckInTime=?1 where RoomNo=?2");
    update.bind(1, time);
    update.bind(2, AEntry.RoomNo());
    if (update.exec() > 0 || (ALate && HasRoom(db, AEntry.RoomNo()))) return false;
    AddRoom(db, AEntry.RoomNo(), time);
    return true;
  }
  if (ALate) {
    SQLite::Statement there(
        db, std::string("select 1 from T_IssueCardRecord where (") + RecordColumns + ") is (" + RecordParameters + ")");
    BindRecord(there, AEntry.Values);
    if (there.executeStep()) return false;
  }
  SQLite::Statement insert(
      db, std::string("insert into T_IssueCardRecord(") + RecordColumns + ") Values(" + RecordParameters + ")");
  BindRecord(insert, AEntry.Values);
  insert.exec();
  return false;
}

// A text as a literal of the sqlite3 shell.
std::string Literal(const TStoreValue& AValue) {
  if (!AValue) return "null";
  std::string quoted = "'";
  for (const char c : *AValue) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// What AEntry would write, as statements of the sqlite3 shell on one line.
std::string AsStatements(const TOutboxEntry& AEntry) {
  if (AEntry.Kind == TOutboxEntry::Room) {
    const std::string room = Literal(AEntry.Values[0]), time = Literal(AEntry.Values[1]);
    return "update T_Room set LastCheckInTime=" + time + " where RoomNo=" + room +
           " and (LastCheckInTime is null or LastCheckInTime < " + time +
           "); insert into T_Room(RoomNo, LastCheckInTime) select " + room + ", " + time +
           " where not exists (select 1 from T_Room where RoomNo=" + room + ");";
  }
  std::string values;
  for (std::size_t i = 0; i < AEntry.Values.size(); ++i) {
    if (i) values += ", ";
    values += i == CardTypeColumn || i == IsCopyColumn ? AEntry.Values[i].value_or("null") : Literal(AEntry.Values[i]);
  }
  return std::string("insert into T_IssueCardRecord(") + RecordColumns + ") values(" + values + ");";
}

void LogRoomsAdded(const std::vector<std::string>& ARooms) {
  for (const auto& room : ARooms) WriteLog((std::string(Consts::RoomCreated) + room).c_str());
}

}  // namespace

TDoorlockRecordManager::TDoorlockRecordManager() = default;

TDoorlockRecordManager::~TDoorlockRecordManager() {
  if (!FClosed) Close(std::cerr);
}

bool TDoorlockRecordManager::OpenLocked(bool AQuiet) {
  try {
    // Read-write, never create: a missing file is the installer's to provide (velmor --init-db).
    auto database = std::make_unique<SQLite::Database>(FDatabasePath, SQLite::OPEN_READWRITE | SQLite::OPEN_FULLMUTEX,
                                                       BusyTimeoutMs);
    // Reading the schema here makes a file that is no database fail now, not at the first request.
    database->exec("select count(*) from sqlite_master");
    // One sync of the write-ahead log makes each commit durable; a store that another program
    // keeps from switching (it holds the file open in the old mode) goes on in the mode it has.
    if (const std::string mode = UseWriteAheadLog(*database); mode != "wal" && !AQuiet)
      WriteLog(FormatText(FormatText(Consts::RecordStoreJournalKept, FDatabasePath), mode).c_str());
    database->exec("pragma synchronous=full");
    LimitPageCache(*database);
    // Records name their encoder. A file that cannot take the column now (read-only, held by
    // another program) is read all the same; its writes wait, and each reopen tries again.
    try {
      AddEncoderColumn(*database);
    } catch (const std::exception& e) {
      if (!AQuiet) WriteLog((FormatText(Consts::RecordStoreEncoderColumnMissing, FDatabasePath) + e.what()).c_str());
    }
    FDatabase = std::move(database);
    return true;
  } catch (const std::exception& e) {
    // The database layer's text, and which file it was about.
    const std::string line = std::string(e.what()) + ": " + FDatabasePath;
    if (!AQuiet || line != FLastFailure) WriteLog(line.c_str());
    FLastFailure = line;
    return false;
  }
}

void TDoorlockRecordManager::Open(const std::string& ADatabasePath, const std::string& AOutboxPath) {
  {
    std::lock_guard lock(FLock);
    FDatabasePath = ADatabasePath;
    FOutboxPath = AOutboxPath;
    FDatabase.reset();
    OpenLocked(false);
    // What an earlier run left goes first.
    if (!FOutboxPath.empty() && std::filesystem::exists(FOutboxPath))
      if (TOutbox* outbox = OutboxLocked()) FWaiting = outbox->Waiting();
    if (FWaiting > 0) {
      FBacklogSaid = true;
      SayLocked(FormatText(FormatText(Consts::RecordStoreBacklog, FDatabasePath), std::to_string(FWaiting)) +
                Consts::RecordStoreLeftOver);
    }
  }
  FWriter = std::make_unique<TOutboxWriter>(TOutboxWriter::TCalls{
                                                [this] { return Waiting() > 0; },
                                                [this](const std::stop_token& AStop) {
                                                  while (!AStop.stop_requested() && DeliverOne()) {
                                                  }
                                                },
                                                [this](const std::exception& AError) { DeliveryFailed(AError); },
                                                [] {},
                                            },
                                            FirstRetry, LongestRetry);
  FWriter->Start();
  FWriter->Wake();
}

bool TDoorlockRecordManager::IsOpen() const {
  std::lock_guard lock(FLock);
  return FDatabase != nullptr;
}

template <class TWork>
bool TDoorlockRecordManager::Run(TWork&& AWork) {
  std::lock_guard lock(FLock);
  try {
    if (!FDatabase) throw std::runtime_error(FormatText(Consts::DatabaseNotOpen, FDatabasePath));
    AWork(*FDatabase);
    return true;
  } catch (const std::exception& e) {
    WriteLog(e.what());
    return false;
  }
}

TOutbox* TDoorlockRecordManager::OutboxLocked() {
  if (!FOutbox && !FOutboxPath.empty()) {
    try {
      FOutbox = std::make_unique<TOutbox>(FOutboxPath);
    } catch (const std::exception& e) {
      OutboxFailedLocked(e);
    }
  }
  return FOutbox.get();
}

void TDoorlockRecordManager::OutboxFailedLocked(const std::exception& AError) {
  if (!FOutboxFailure.empty()) return;
  FOutboxFailure = AError.what();
  SayLocked(FormatText(Consts::RecordStoreInMemory, FOutboxPath) + AError.what());
}

void TDoorlockRecordManager::SayLocked(const std::string& ALine) {
  WriteLog(ALine.c_str());
  NoticeOperator(ALine);
}

void TDoorlockRecordManager::QueueLocked(const std::vector<TOutboxEntry>& AEntries, const std::string& AReason) {
  for (const TOutboxEntry& entry : AEntries) {
    bool kept = false;
    if (TOutbox* outbox = OutboxLocked()) {
      try {
        outbox->Add(entry);
        kept = true;
      } catch (const std::exception& e) {
        OutboxFailedLocked(e);
      }
    }
    if (!kept) FInMemory.push_back(entry);
    ++FWaiting;
  }
  if (!FBacklogSaid) {
    FBacklogSaid = true;
    FLastFailure = AReason;
    SayLocked(FormatText(FormatText(Consts::RecordStoreBacklog, FDatabasePath), std::to_string(FWaiting)) + AReason);
  }
}

void TDoorlockRecordManager::Save(const std::vector<TOutboxEntry>& AEntries) {
  std::vector<std::string> added;
  {
    std::lock_guard lock(FLock);
    if (FWaiting > 0) {
      // Behind what waits: the writer delivers it in order.
      QueueLocked(AEntries, FLastFailure);
      return;
    }
    try {
      if (!FDatabase) throw std::runtime_error(FormatText(Consts::DatabaseNotOpen, FDatabasePath));
      // Both or neither: a fault between the two leaves the room's start as it was.
      SQLite::Transaction transaction(*FDatabase, SQLite::TransactionBehavior::IMMEDIATE);
      for (const TOutboxEntry& entry : AEntries)
        if (WriteEntry(*FDatabase, entry, false)) added.push_back(entry.RoomNo());
      transaction.commit();
    } catch (const std::exception& e) {
      WriteLog(e.what());
      added.clear();
      FReopen = true;
      QueueLocked(AEntries, e.what());
      return;
    }
  }
  LogRoomsAdded(added);
}

std::optional<TDateTime> TDoorlockRecordManager::WaitingStartLocked(const std::string& ARoomNo) {
  if (FWaiting == 0) return std::nullopt;
  std::optional<std::string> latest;
  const auto take = [&](const std::string& ATime) {
    if (!latest || ATime > *latest) latest = ATime;
  };
  if (FOutbox) {
    try {
      if (const auto waiting = FOutbox->LatestWaitingStart(ARoomNo)) take(*waiting);
    } catch (const std::exception& e) {
      WriteLog(e.what());
    }
  }
  for (const TOutboxEntry& entry : FInMemory)
    if (entry.Kind == TOutboxEntry::Room && entry.RoomNo() == ARoomNo) take(*entry.Values[1]);
  if (!latest) return std::nullopt;
  return StoreTextToDateTime(*latest);
}

TRoomStart TDoorlockRecordManager::GetLastCheckInTime(const std::string& ARoomNo) {
  std::optional<TDateTime> waiting;
  {
    std::lock_guard lock(FLock);
    waiting = WaitingStartLocked(ARoomNo);
  }
  TRoomStart result;
  const bool ran = Run([&](SQLite::Database& db) { result = ReadRoomStart(db, ARoomNo); });
  if (!ran) result = {TRoomStart::Unreadable, 0};
  return waiting ? Later(result, *waiting) : result;
}

TRoomStart TDoorlockRecordManager::StartForCopy(const std::string& ARoomNo, TDateTime ACandidate) {
  // Most copies are of a room the store knows: read without taking the write lock.
  TRoomStart result = GetLastCheckInTime(ARoomNo);
  if (result.Kind != TRoomStart::NoRoom) return result;
  bool inserted = false;
  {
    std::lock_guard lock(FLock);
    std::string reason = FLastFailure;
    if (FWaiting == 0) {
      try {
        if (!FDatabase) throw std::runtime_error(FormatText(Consts::DatabaseNotOpen, FDatabasePath));
        // An immediate transaction takes the write lock before the read, so no other program can
        // add the room between the two; leaving without commit() rolls it back.
        SQLite::Transaction transaction(*FDatabase, SQLite::TransactionBehavior::IMMEDIATE);
        result = ReadRoomStart(*FDatabase, ARoomNo);
        if (result.Kind == TRoomStart::NoRoom) {
          AddRoom(*FDatabase, ARoomNo, DateTimeToStoreText(ACandidate));
          result = {TRoomStart::Known, ACandidate};
          inserted = true;
        }
        transaction.commit();
      } catch (const std::exception& e) {
        WriteLog(e.what());
        FReopen = true;
        reason = e.what();
        result = {TRoomStart::NoRoom, 0};
      }
    }
    // The room's first start waits with the rest; delivered late, it never moves a later one back.
    if (result.Kind == TRoomStart::NoRoom) {
      QueueLocked({TOutboxEntry::ForStart(ARoomNo, ACandidate)}, reason);
      result = {TRoomStart::Known, ACandidate};
    }
  }
  if (inserted) LogRoomsAdded({ARoomNo});
  return result;
}

void TDoorlockRecordManager::InsertRoom(const std::string& ARoomNo, TDateTime ATime) {
  const bool inserted = Run([&](SQLite::Database& db) { AddRoom(db, ARoomNo, DateTimeToStoreText(ATime)); });
  if (inserted) LogRoomsAdded({ARoomNo});
}

void TDoorlockRecordManager::UpdateLastCheckInTime(const std::string& ARoomNo, TDateTime ATime) {
  Save({TOutboxEntry::ForStart(ARoomNo, ATime)});
}

void TDoorlockRecordManager::SaveIssueRecord(const std::string& ARegisterId, const std::string& ACardNo,
                                             const std::string& ARoomNo, std::int32_t ACardType,
                                             TDateTime ALastCheckInTime, TDateTime ACheckInTime,
                                             TDateTime ACheckOutTime, bool AIsCopy, const std::string& AGuestName,
                                             TDateTime AOpratingTime) {
  Save({TOutboxEntry::ForRecord({ARegisterId, ACardNo, ARoomNo, ACardType, ALastCheckInTime, ACheckInTime,
                                 ACheckOutTime, AIsCopy, AGuestName, AOpratingTime, ""})});
}

void TDoorlockRecordManager::SaveIssue(const std::string& ARoomNo, std::optional<TDateTime> ANewStart,
                                       const std::optional<TIssueRecord>& ARecord) {
  std::vector<TOutboxEntry> entries;
  if (ANewStart) entries.push_back(TOutboxEntry::ForStart(ARoomNo, *ANewStart));
  if (ARecord) entries.push_back(TOutboxEntry::ForRecord(*ARecord));
  if (!entries.empty()) Save(entries);
}

std::size_t TDoorlockRecordManager::Waiting() const { return FWaiting; }

bool TDoorlockRecordManager::WaitUntilNoneWaiting(std::chrono::milliseconds AWait) {
  std::unique_lock lock(FLock);
  return FNoneWaiting.wait_for(lock, AWait, [this] { return FWaiting == 0; });
}

std::string TDoorlockRecordManager::StateText() const {
  const std::size_t waiting = Waiting();
  return waiting ? FormatText(Consts::RecordStoreStateWaiting, std::to_string(waiting)) : "";
}

bool TDoorlockRecordManager::DeliverOne() {
  std::vector<std::string> added;
  {
    std::lock_guard lock(FLock);
    if (FWaiting == 0) return false;
    // A file opened read-only, or one that was replaced, is opened anew after a failure.
    if (FReopen || !FDatabase) {
      if (!OpenLocked(true) && !FDatabase) throw std::runtime_error(FormatText(Consts::DatabaseNotOpen, FDatabasePath));
      FReopen = false;
    }
    std::optional<TOutboxEntry> entry;
    if (FOutbox) entry = FOutbox->Oldest(false);
    const bool fromMemory = !entry;
    if (fromMemory) {
      if (FInMemory.empty()) {
        FWaiting = 0;  // the outbox was emptied by another hand
      } else {
        entry = FInMemory.front();
      }
    }
    if (entry) {
      // The writer does not wait long for another program's lock: it tries again soon anyway, and
      // requests wait for the store's lock meanwhile.
      const TShortBusyWait shortWait(*FDatabase);
      SQLite::Transaction transaction(*FDatabase, SQLite::TransactionBehavior::IMMEDIATE);
      if (WriteEntry(*FDatabase, *entry, true)) added.push_back(entry->RoomNo());
      transaction.commit();
      if (fromMemory)
        FInMemory.pop_front();
      else
        FOutbox->Remove(entry->Id);
      --FWaiting;
      ++FDelivered;
    }
    if (FWaiting == 0 && FBacklogSaid) {
      FBacklogSaid = false;
      FLastFailure.clear();
      FOutboxFailure.clear();
      SayLocked(FormatText(FormatText(Consts::RecordStoreCaughtUp, FDatabasePath), std::to_string(FDelivered)));
      FDelivered = 0;
    }
    if (FWaiting == 0) FNoneWaiting.notify_all();
  }
  LogRoomsAdded(added);
  return true;
}

void TDoorlockRecordManager::DeliveryFailed(const std::exception& AError) {
  std::lock_guard lock(FLock);
  FReopen = true;
  if (AError.what() != FLastFailure) {
    FLastFailure = AError.what();
    WriteLog(AError.what());
  }
  // What waits in memory moves to the outbox as soon as the outbox takes it: it outlives a stop.
  while (!FInMemory.empty() && !FOutboxPath.empty()) {
    TOutbox* outbox = OutboxLocked();
    if (!outbox) break;
    try {
      outbox->Add(FInMemory.front());
    } catch (const std::exception&) {
      break;
    }
    FInMemory.pop_front();
  }
}

void TDoorlockRecordManager::Close(std::ostream& AUnsaved) {
  FWriter.reset();
  if (!FDatabasePath.empty()) {
    try {
      while (DeliverOne()) {
      }
    } catch (const std::exception& e) {
      DeliveryFailed(e);
    }
  }
  std::lock_guard lock(FLock);
  if (!FInMemory.empty()) {
    const std::string header =
        FormatText(FormatText(Consts::RecordStoreUnsaved, std::to_string(FInMemory.size())), FDatabasePath);
    WriteLog(header.c_str());
    AUnsaved << header << "\n";
    for (const TOutboxEntry& entry : FInMemory) {
      AUnsaved << AsStatements(entry) << "\n";
      WriteLog(AsStatements(entry).c_str());
    }
    AUnsaved.flush();
    FInMemory.clear();
  }
  FDatabase.reset();
  FOutbox.reset();
  FClosed = true;
}

void CreateRecordDatabase(const std::string& ADatabasePath) {
  // The store holds guests' names: the owner and an administrators' group alone.
  velmor::CreateFileWithMode(ADatabasePath.c_str(), velmor::GroupReadableFileMode);
  SQLite::Database db(ADatabasePath, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  SQLite::Transaction transaction(db);
  // No key on RoomNo: rows may come from elsewhere, and a room listed twice must still work.
  db.exec(
      "create table if not exists T_Room ("
      " RoomNo text not null,"
      " LastCheckInTime text)");
  db.exec("create index if not exists T_Room_RoomNo on T_Room(RoomNo)");
  db.exec(
      "create table if not exists T_IssueCardRecord ("
      " RegisterId text,"
      " CardNo text,"
      " RoomNo text,"
      " CardType integer,"
      " LastCheckInTime text,"
      " CheckInTime text,"
      " CheckOutTime text,"
      " IsCopy integer check (IsCopy in (0, 1)),"
      " GuestName text,"
      " OpratingTime text,"
      " Encoder text)");
  AddEncoderColumn(db);
  transaction.commit();
  // Write-ahead logging is the file's own mode: set once, kept by every later open. A store that
  // another program holds open in the old mode stays in it for now (the service runs this before
  // every start, which must not fail for it); the host's open tries again and logs it.
  UseWriteAheadLog(db);
}
