#include "PgStoreOperations.h"

#include "Consts.h"
#include "Text.h"

namespace PgStore {

namespace {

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
    " OpratingTime timestamp(3),"
    " Encoder text)",
    // A store made before records named their encoder gains the column; its rows are NULL in it.
    "alter table T_IssueCardRecord add column if not exists Encoder text",
    // The hosts' own book of what they have written: an entry whose commit was answered or not is
    // never written twice.
    "create table if not exists T_Delivered ("
    " EntryId text primary key,"
    " DeliveredAt timestamp(3) not null default localtimestamp)",
};

// Marks AEntryId delivered inside the caller's transaction; false when it already was. A second
// host delivering the same entry at once waits here for the first one's commit.
bool MarkDelivered(TPgConnection& AConn, const std::string& AEntryId) {
  return AConn.Exec("insert into T_Delivered(EntryId) values($1) on conflict do nothing", {AEntryId}).Affected() == 1;
}

}  // namespace

const char* const InsertRecord =
    "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime,"
    " IsCopy, GuestName, OpratingTime, Encoder) values($1, $2, $3, $4::integer, $5::timestamp(3), $6::timestamp(3),"
    " $7::timestamp(3), $8::integer, $9, $10::timestamp(3), $11)";

void CreateTables(TPgConnection& AConn) {
  TPgTransaction transaction(AConn);
  for (const char* sql : TableDefinitions) AConn.Exec(sql);
  transaction.Commit();
}

void LockRoom(TPgConnection& AConn, const std::string& ARoomNo) {
  AConn.Exec("select pg_advisory_xact_lock(hashtext($1))", {"velmor room " + ARoomNo});
}

TStartWrite WriteStart(TPgConnection& AConn, const std::string& AEntryId, const std::string& ARoomNo,
                       const std::string& ATime) {
  TPgTransaction transaction(AConn);
  if (!MarkDelivered(AConn, AEntryId)) {
    transaction.Commit();
    return TStartWrite::AlreadyDelivered;
  }
  LockRoom(AConn, ARoomNo);
  // A lock refuses a card older than the latest it has seen, so the latest start is the one every
  // copy must carry: a start that arrives late, or from a desk whose clock is behind, never moves
  // the room back.
  TStartWrite outcome = TStartWrite::Moved;
  if (AConn
          .Exec("update T_Room set LastCheckInTime=$2::timestamp(3) where RoomNo=$1 and"
                " (LastCheckInTime is null or LastCheckInTime < $2::timestamp(3))",
                {ARoomNo, ATime})
          .Affected() == 0) {
    outcome = AConn.Exec(
                       "insert into T_Room(RoomNo, LastCheckInTime) select $1, $2::timestamp(3)"
                       " where not exists (select 1 from T_Room where RoomNo=$1)",
                       {ARoomNo, ATime})
                          .Affected() == 1
                  ? TStartWrite::RoomAdded
                  : TStartWrite::KeptLater;
  }
  transaction.Commit();
  return outcome;
}

bool WriteRecord(TPgConnection& AConn, const std::string& AEntryId, const TRecordValues& AValues) {
  TPgTransaction transaction(AConn);
  const bool fresh = MarkDelivered(AConn, AEntryId);
  if (fresh) AConn.Exec(InsertRecord, AValues);
  transaction.Commit();
  return fresh;
}

TRoomStart ReadStart(TPgConnection& AConn, const std::string& ARoomNo, const TDateTime* ACandidate, bool& ARoomAdded) {
  ARoomAdded = false;
  TPgTransaction transaction(AConn);
  LockRoom(AConn, ARoomNo);
  // A room listed twice carries its latest start.
  const TPgResult row = AConn.Exec((std::string("select count(*), to_char(max(LastCheckInTime), ") + TimeFormat +
                                    "), count(LastCheckInTime) from T_Room where RoomNo=$1")
                                       .c_str(),
                                   {ARoomNo});
  TRoomStart result{TRoomStart::NoRoom, 0};
  if (row.Value(0, 0) != "0") {
    // Rows without a time cannot say which card is the room's current one.
    if (row.Value(0, 2) == "0") throw std::runtime_error(FormatText(Consts::RoomStartEmpty, ARoomNo));
    result = {TRoomStart::Known, StoreTextToDateTime(row.Value(0, 1))};
  } else if (ACandidate) {
    AConn.Exec("insert into T_Room(RoomNo, LastCheckInTime) values($1, $2::timestamp(3))",
               {ARoomNo, DateTimeToStoreText(*ACandidate)});
    result = {TRoomStart::Known, *ACandidate};
    ARoomAdded = true;
  }
  transaction.Commit();
  return result;
}

}  // namespace PgStore
