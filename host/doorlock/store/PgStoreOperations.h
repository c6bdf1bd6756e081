// The statements of the shared record store, each on a connection given by the caller: the tables,
// a room's start (which only ever moves forward) and issue records, each write marked delivered
// under its entry id in the same transaction so that no write lands twice.
#pragma once

#include <string>
#include <vector>

#include "DateTime.h"
#include "PgConnection.h"
#include "RecordStore.h"

namespace PgStore {

// The text form of the store's date-times, as Client.db keeps them.
inline constexpr const char* TimeFormat = "'YYYY-MM-DD HH24:MI:SS.MS'";

// The issue record's eleven columns, in the order of T_IssueCardRecord; NULL where unknown.
using TRecordValues = std::vector<TPgParam>;

// Creates T_Room, T_IssueCardRecord and T_Delivered; tables that exist are kept as they are, but
// for the Encoder column an earlier T_IssueCardRecord gains.
void CreateTables(TPgConnection& AConn);

// Hosts that work on the same room take turns: a lock per room for the rest of the transaction.
void LockRoom(TPgConnection& AConn, const std::string& ARoomNo);

// What writing a room's start did.
enum class TStartWrite {
  AlreadyDelivered,  // this entry was written before: nothing done
  Moved,             // the room's start is now the given one
  RoomAdded,         // the room had no row: added with the given start
  KeptLater,         // the room already holds a later start: kept
};
// Sets the room's start to ATime ("YYYY-MM-DD HH:MM:SS.SSS") unless it holds a later one, under
// the room's lock, and marks AEntryId delivered, in one transaction. Throws EPgError.
TStartWrite WriteStart(TPgConnection& AConn, const std::string& AEntryId, const std::string& ARoomNo,
                       const std::string& ATime);

// Adds the issue record and marks AEntryId delivered in one transaction; false when the entry was
// written before. Throws EPgError.
bool WriteRecord(TPgConnection& AConn, const std::string& AEntryId, const TRecordValues& AValues);

// The room's latest stored start under its lock. A room without a row is NoRoom, or, given
// ACandidate, is added with it (ARoomAdded set) and Known. A row without a time throws
// std::runtime_error; the store's failures throw EPgError.
TRoomStart ReadStart(TPgConnection& AConn, const std::string& ARoomNo, const TDateTime* ACandidate, bool& ARoomAdded);

// The insert of one issue record with its eleven parameters.
extern const char* const InsertRecord;

}  // namespace PgStore
