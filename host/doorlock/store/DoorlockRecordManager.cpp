#include "DoorlockRecordManager.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <stdexcept>

#include "Consts.h"
#include "LogFile.h"
#include "OperatorNotice.h"
#include "Text.h"
#include "UniqueFd.h"

TDoorlockRecordManager* DoorlockRecordManager = nullptr;

namespace {

// A database held by another program waits this long before the operation fails and is logged:
// short enough that a guest at the desk does not notice, long enough to ride out a brief lock.
constexpr int BusyTimeoutMs = 2000;

// Date-times are kept as text "yyyy-MM-dd hh:mm:ss.zzz", which sorts and reads back exactly.
void BindTime(SQLite::Statement& AStatement, const char* AName, TDateTime AValue) {
  AStatement.bind(AName, DateTimeToStoreText(AValue));
}

// Write-ahead logging: the database file's own mode from then on. "wal" when it is in force.
std::string UseWriteAheadLog(SQLite::Database& ADatabase) {
  SQLite::Statement mode(ADatabase, "pragma journal_mode=wal");
  return mode.executeStep() ? mode.getColumn(0).getString() : "";
}

}  // namespace

TDoorlockRecordManager::TDoorlockRecordManager() = default;
TDoorlockRecordManager::~TDoorlockRecordManager() = default;

void TDoorlockRecordManager::Open(const std::string& ADatabasePath) {
  std::lock_guard lock(FLock);
  FDatabasePath = ADatabasePath;
  FDatabase.reset();
  try {
    // Read-write, never create: a missing file is the installer's to provide (velmor --init-db).
    auto database = std::make_unique<SQLite::Database>(ADatabasePath, SQLite::OPEN_READWRITE | SQLite::OPEN_FULLMUTEX,
                                                       BusyTimeoutMs);
    // Reading the schema here makes a file that is no database fail now, not at the first request.
    database->exec("select count(*) from sqlite_master");
    // One sync of the write-ahead log makes each commit durable; a store that another program
    // keeps from switching (it holds the file open in the old mode) goes on in the mode it has.
    if (const std::string mode = UseWriteAheadLog(*database); mode != "wal")
      WriteLog(FormatText(FormatText(Consts::RecordStoreJournalKept, ADatabasePath), mode).c_str());
    database->exec("pragma synchronous=full");
    FDatabase = std::move(database);
  } catch (const std::exception& e) {
    // The database layer's text, and which file it was about.
    WriteLog((std::string(e.what()) + ": " + ADatabasePath).c_str());
  }
}

bool TDoorlockRecordManager::IsOpen() const {
  std::lock_guard lock(FLock);
  return FDatabase != nullptr;
}

template <class TWork>
bool TDoorlockRecordManager::Run(TWork&& AWork, bool AWrites) {
  std::lock_guard lock(FLock);
  try {
    if (!FDatabase) throw std::runtime_error(FormatText(Consts::DatabaseNotOpen, FDatabasePath));
    AWork(*FDatabase);
    return true;
  } catch (const std::exception& e) {
    WriteLog(e.what());
    if (AWrites && !FWriteFailureSaid) {
      FWriteFailureSaid = true;
      NoticeOperator(FormatText(Consts::RecordStoreUnwritable, FDatabasePath) + e.what());
    }
    return false;
  }
}

namespace {

TRoomStart ReadRoomStart(SQLite::Database& db, const std::string& ARoomNo) {
  SQLite::Statement query(db, "select LastCheckInTime from T_Room where RoomNo=:RoomNo");
  query.bind(":RoomNo", ARoomNo);
  if (!query.executeStep()) return {TRoomStart::NoRoom, 0};  // no row: the room's first card
  if (query.getColumn(0).isNull()) throw std::runtime_error(FormatText(Consts::RoomStartEmpty, ARoomNo));
  return {TRoomStart::Known, StoreTextToDateTime(query.getColumn(0).getString())};
}

void AddRoom(SQLite::Database& db, const std::string& ARoomNo, TDateTime ATime) {
  SQLite::Statement insert(db, "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)");
  insert.bind(":RoomNo", ARoomNo);
  BindTime(insert, ":LastCheckInTime", ATime);
  insert.exec();
}

// Sets the start on every row of the room; the number of rows changed (0: the room has none).
int SetRoomStart(SQLite::Database& db, const std::string& ARoomNo, TDateTime ATime) {
  SQLite::Statement update(db, "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo");
  BindTime(update, ":LastCheckInTime", ATime);
  update.bind(":RoomNo", ARoomNo);
  return update.exec();
}

void AddRecord(SQLite::Database& db, const TIssueRecord& ARecord) {
  SQLite::Statement insert(
      db,
      "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
      "CheckOutTime, IsCopy, GuestName, OpratingTime)\r\n"
      " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, :CheckOutTime, :IsCopy, "
      ":GuestName, :OpratingTime)");
  insert.bind(":RegisterId", ARecord.RegisterId);
  insert.bind(":CardNo", ARecord.CardNo);
  insert.bind(":RoomNo", ARecord.RoomNo);
  insert.bind(":CardType", ARecord.CardType);
  if (ARecord.LastCheckInTime == 0)
    insert.bind(":LastCheckInTime");
  else
    BindTime(insert, ":LastCheckInTime", ARecord.LastCheckInTime);
  BindTime(insert, ":CheckInTime", ARecord.CheckInTime);
  BindTime(insert, ":CheckOutTime", ARecord.CheckOutTime);
  insert.bind(":IsCopy", ARecord.IsCopy ? 1 : 0);
  insert.bind(":GuestName", ARecord.GuestName);
  BindTime(insert, ":OpratingTime", ARecord.OpratingTime);
  insert.exec();
}

}  // namespace

TRoomStart TDoorlockRecordManager::GetLastCheckInTime(const std::string& ARoomNo) {
  TRoomStart result;
  const bool ran = Run([&](SQLite::Database& db) { result = ReadRoomStart(db, ARoomNo); });
  if (!ran) result = {TRoomStart::Unreadable, 0};
  return result;
}

TRoomStart TDoorlockRecordManager::StartForCopy(const std::string& ARoomNo, TDateTime ACandidate) {
  TRoomStart result;
  bool inserted = false;
  const bool ran = Run([&](SQLite::Database& db) {
    // An immediate transaction takes the write lock before the read, so no other program can add
    // the room between the two; leaving without commit() rolls it back.
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    result = ReadRoomStart(db, ARoomNo);
    if (result.Kind == TRoomStart::NoRoom) {
      AddRoom(db, ARoomNo, ACandidate);
      result = {TRoomStart::Known, ACandidate};
      inserted = true;
    }
    transaction.commit();
  });
  if (!ran) return {TRoomStart::Unreadable, 0};
  if (inserted) WriteLog((std::string(Consts::RoomCreated) + ARoomNo).c_str());
  return result;
}

void TDoorlockRecordManager::InsertRoom(const std::string& ARoomNo, TDateTime ATime) {
  const bool inserted = Run([&](SQLite::Database& db) { AddRoom(db, ARoomNo, ATime); }, true);
  if (inserted) WriteLog((std::string(Consts::RoomCreated) + ARoomNo).c_str());
}

void TDoorlockRecordManager::UpdateLastCheckInTime(const std::string& ARoomNo, TDateTime ATime) {
  int changed = -1;
  Run([&](SQLite::Database& db) { changed = SetRoomStart(db, ARoomNo, ATime); }, true);
  // A failed update does not go on to insert.
  if (changed == 0) InsertRoom(ARoomNo, ATime);
}

void TDoorlockRecordManager::SaveIssueRecord(const std::string& ARegisterId, const std::string& ACardNo,
                                             const std::string& ARoomNo, std::int32_t ACardType,
                                             TDateTime ALastCheckInTime, TDateTime ACheckInTime,
                                             TDateTime ACheckOutTime, bool AIsCopy, const std::string& AGuestName,
                                             TDateTime AOpratingTime) {
  const TIssueRecord record{ARegisterId,  ACardNo,       ARoomNo, ACardType,  ALastCheckInTime,
                            ACheckInTime, ACheckOutTime, AIsCopy, AGuestName, AOpratingTime};
  Run([&](SQLite::Database& db) { AddRecord(db, record); }, true);
}

void TDoorlockRecordManager::SaveIssue(const std::string& ARoomNo, std::optional<TDateTime> ANewStart,
                                       const std::optional<TIssueRecord>& ARecord) {
  if (!ANewStart && !ARecord) return;
  bool roomAdded = false;
  const bool saved = Run(
      [&](SQLite::Database& db) {
        // Both or neither: a fault between the two leaves the room's start as it was.
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        if (ANewStart && SetRoomStart(db, ARoomNo, *ANewStart) == 0) {
          AddRoom(db, ARoomNo, *ANewStart);
          roomAdded = true;
        }
        if (ARecord) AddRecord(db, *ARecord);
        transaction.commit();
      },
      true);
  if (saved && roomAdded) WriteLog((std::string(Consts::RoomCreated) + ARoomNo).c_str());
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
      " OpratingTime text)");
  transaction.commit();
  // Write-ahead logging is the file's own mode: set once, kept by every later open. A store that
  // another program holds open in the old mode stays in it for now (the service runs this before
  // every start, which must not fail for it); the host's open tries again and logs it.
  UseWriteAheadLog(db);
}
