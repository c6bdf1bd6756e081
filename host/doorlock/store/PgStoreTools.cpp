/*
 * Runs the command line's work against the shared store, each step on its own connection made
 * through ConnectTo, so a failed connect is rethrown as std::runtime_error that names the setting
 * without its password. CopyRecordsToPg reads a Client.db file read-only and writes its rooms and
 * its issue records inside one transaction, and counts what it copied and what it found already
 * there. ReadPgIssueRecords hands back the same columns and date-time text as the SQLite reader,
 * so ExportRows writes CSV the same way from either store.
 */
#include "PgStoreTools.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "Outbox.h"
#include "PgConnection.h"
#include "PgStoreOperations.h"
#include "RecordExport.h"

namespace {

// A connection for a tool: a failure names the store (without its password).
TPgConnection ConnectTo(const std::string& ASetting) {
  // Only the connect itself is wrapped here; statements run later on the connection are not caught
  // by this function.
  try {
    return TPgConnection(ASetting);
  } catch (const EPgError& e) {
    throw std::runtime_error(RedactedDatabaseSetting(ASetting) + ": " + e.what());
  }
}

}  // namespace

void CreatePgRecordTables(const std::string& ASetting) {
  TPgConnection conn = ConnectTo(ASetting);
  PgStore::CreateTables(conn);
}

TStoreCopy CopyRecordsToPg(const std::string& ASqlitePath, const std::string& ASetting) {
  SQLite::Database source(ASqlitePath, SQLite::OPEN_READONLY);
  TPgConnection conn = ConnectTo(ASetting);
  TStoreCopy copied;
  TPgTransaction transaction(conn);
  // Rooms come in Client.db's insertion order. Each room's advisory lock lasts until the single
  // commit, so a host writing that room's start waits for the whole copy. A room the store already
  // has keeps its start and is counted in RoomsPresent, and a NULL time stays NULL.
  SQLite::Statement rooms(source, "select RoomNo, LastCheckInTime from T_Room order by rowid");
  while (rooms.executeStep()) {
    const std::string room = rooms.getColumn(0).getString();
    const TPgParam time = rooms.getColumn(1).isNull() ? TPgParam{} : TPgParam{rooms.getColumn(1).getString()};
    PgStore::LockRoom(conn, room);
    const TPgResult added = conn.Exec(
        "insert into T_Room(RoomNo, LastCheckInTime) select $1, $2::timestamp(3)"
        " where not exists (select 1 from T_Room where RoomNo=$1)",
        {room, time});
    (added.Affected() ? copied.Rooms : copied.RoomsPresent) += 1;
  }
  // Identical rows counted once each side: only what Client.db holds more often is copied.
  constexpr int Columns = static_cast<int>(IssueRecordColumns.size());
  // Identical records are grouped, with count(*) giving how many times Client.db holds each one.
  SQLite::Statement records(source, "select " + IssueRecordSelection(source) +
                                        ", count(*) from T_IssueCardRecord"
                                        " group by 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 order by min(rowid)");
  while (records.executeStep()) {
    std::vector<TPgParam> row;
    for (int i = 0; i < Columns; ++i) {
      const SQLite::Column column = records.getColumn(i);
      row.push_back(column.isNull() ? TPgParam{} : TPgParam{column.getString()});
    }
    const std::size_t wanted = static_cast<std::size_t>(records.getColumn(Columns).getInt64());
    // "is not distinct from" treats NULL as equal to NULL, so a record with no encoder still
    // matches a stored record whose Encoder is NULL.
    const TPgResult present = conn.Exec(
        "select count(*) from T_IssueCardRecord where RegisterId is not distinct from $1 and CardNo is not distinct"
        " from $2 and RoomNo is not distinct from $3 and CardType is not distinct from $4::integer and"
        " LastCheckInTime is not distinct from $5::timestamp(3) and CheckInTime is not distinct from"
        " $6::timestamp(3) and CheckOutTime is not distinct from $7::timestamp(3) and IsCopy is not distinct from"
        " $8::integer and GuestName is not distinct from $9 and OpratingTime is not distinct from $10::timestamp(3)"
        " and Encoder is not distinct from $11",
        row);
    const std::size_t there = static_cast<std::size_t>(std::stoul(present.Value(0, 0)));
    copied.RecordsPresent += std::min(there, wanted);
    // Only the shortfall is inserted. For example, wanted 3 and there 1 gives two inserts and adds
    // 1 to RecordsPresent; with there 4, nothing is inserted and 3 is added.
    for (std::size_t i = there; i < wanted; ++i) {
      conn.Exec(PgStore::InsertRecord, row);
      ++copied.Records;
    }
  }
  // This is the only commit, so the rooms and the records land together.
  transaction.Commit();
  return copied;
}

void ReadPgIssueRecords(const std::string& ASetting, const TRecordRange& ARange, const TRecordRow& ARow) {
  TPgConnection conn = ConnectTo(ASetting);
  std::string sql = "select ";
  for (std::size_t i = 0; i < IssueRecordColumns.size(); ++i) {
    const std::string column = IssueRecordColumns[i];
    // The four columns whose names contain "Time" go through to_char with TimeFormat, which gives
    // Client.db's text form; all other columns are read as the driver returns them.
    const bool time = column.find("Time") != std::string::npos;
    sql += (i ? ", " : "") + (time ? "to_char(" + column + ", " + PgStore::TimeFormat + ")" : column);
  }
  // A day's records: from its midnight to the next one's.
  sql +=
      " from T_IssueCardRecord where ($1::date is null or OpratingTime >= $1::date) and ($2::date is null or"
      " OpratingTime < $2::date + 1) and ($3::text is null or RoomNo = $3::text) order by OpratingTime";
  // A range part that is not given is bound as NULL, which removes that filter.
  const auto param = [](const std::optional<std::string>& AValue) { return AValue ? TPgParam{*AValue} : TPgParam{}; };
  const TPgResult rows = conn.Exec(sql.c_str(), {param(ARange.From), param(ARange.To), param(ARange.Room)});
  std::vector<std::string> fields(IssueRecordColumns.size());
  for (int r = 0; r < rows.Rows(); ++r) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const int c = static_cast<int>(i);
      fields[i] = rows.IsNull(r, c) ? std::string() : rows.Value(r, c);
    }
    // A reader that returns false stops the loop, and no further rows are handed to it.
    if (!ARow(fields)) return;
  }
}

void ExportPgIssueRecords(const std::string& ASetting, const TRecordRange& ARange, std::ostream& AOut) {
  ExportRows([&](const TRecordRow& ARow) { ReadPgIssueRecords(ASetting, ARange, ARow); }, AOut);
}
