/*
 * Keeps writes that wait in a local SQLite file with two tables: Outbox, read in the order of its
 * autoincrement Id, and Refused, which adds a reason. A TOutboxEntry holds a kind, a random
 * EntryId and optional text values (two for a room start, eleven for an issue record); Bind
 * spreads them over the thirteen shared columns and Read gathers them back in the same order. Rows
 * are found again by EntryId, not by the integer Id, so an entry read by Oldest can later be
 * removed or refused. Each TOutbox method holds FLock around its statements on the one connection.
 * ShowOutbox prints both tables and can put refused entries back in line.
 */
#include "Outbox.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <random>

#include "Consts.h"
#include "SqliteSchema.h"
#include "Text.h"
#include "UniqueFd.h"

namespace {

// Columns after Id, in the order Add binds them (?2 is RoomNo, ?6 a room's start).
constexpr const char* EntryColumns =
    "Kind, RoomNo, RegisterId, CardNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName,"
    " OpratingTime, EntryId, Encoder";
// Insert makes one placeholder per column from this count, and the Reason that follows the entry
// columns is bound or read at the next place (?14, result column 13).
constexpr int EntryColumnCount = 13;
// Only the first eleven entry columns; the constructor appends EntryId and Encoder, which an older
// file also gains through alter table.
constexpr const char* ColumnDefinitions =
    "Kind integer not null, RoomNo text, RegisterId text, CardNo text, CardType integer, LastCheckInTime text,"
    " CheckInTime text, CheckOutTime text, IsCopy integer, GuestName text, OpratingTime text";
// Where a record's eleven columns (in T_IssueCardRecord's order) stand among EntryColumns, from 1.
constexpr int RecordColumns[] = {3, 4, 2, 5, 6, 7, 8, 9, 10, 11, 13};
// Places in EntryColumns, from 1. Column 6 also holds a record's own LastCheckInTime, so a query
// for room starts must filter on Kind as well. IdColumn is EntryId, not the table's integer Id.
constexpr int RoomColumn = 2, RoomTimeColumn = 6, IdColumn = 12;

std::unique_ptr<SQLite::Database> OpenFile(const std::string& APath) {
  try {
    // Records hold guests' names: the owner and an administrators' group alone.
    velmor::CreateFileWithMode(APath.c_str(), velmor::GroupReadableFileMode);
    // The third argument is SQLiteCpp's busy time-out in milliseconds.
    auto database = std::make_unique<SQLite::Database>(APath, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 2000);
    LimitPageCache(*database);
    return database;
  } catch (const std::exception& e) {
    // The path goes in the message ahead of the library's own text, so a log line tells which
    // outbox failed.
    throw std::runtime_error(FormatText(Consts::OutboxUnopenable, APath) + e.what());
  }
}

// Binds AEntry to the placeholders ?1..?13 of EntryColumns.
void Bind(SQLite::Statement& AStatement, const TOutboxEntry& AEntry) {
  // Read casts this integer back to the enum, so the enum's values are what the file holds.
  AStatement.bind(1, static_cast<int>(AEntry.Kind));
  // A missing value binds NULL, not empty text.
  auto bind = [&](int AColumn, const TStoreValue& AValue) {
    if (AValue)
      AStatement.bind(AColumn, *AValue);
    else
      AStatement.bind(AColumn);
  };
  // A room entry binds only these two. The record columns, Encoder included, stay NULL because
  // SQLite treats unbound parameters as NULL.
  if (AEntry.Kind == TOutboxEntry::Room) {
    bind(RoomColumn, AEntry.Values[0]);
    bind(RoomTimeColumn, AEntry.Values[1]);
  } else {
    // Values must number eleven, as ForRecord builds them. Value i goes to RecordColumns[i]: for
    // example RegisterId (i=0) goes to ?3, RoomNo (i=2) to ?2 and Encoder (i=10) to ?13.
    for (std::size_t i = 0; i < AEntry.Values.size(); ++i) bind(RecordColumns[i], AEntry.Values[i]);
  }
  AStatement.bind(IdColumn, AEntry.Id);
}

// The entry of a row whose first column is EntryColumns' first.
TOutboxEntry Read(SQLite::Statement& ARow, int AFirst = 0) {
  // Maps a 1-based column of EntryColumns to the row's 0-based column. NULL comes back as an empty
  // optional, mirroring Bind.
  auto value = [&](int AColumn) {
    const SQLite::Column column = ARow.getColumn(AFirst + AColumn - 1);
    return column.isNull() ? TStoreValue{} : TStoreValue{column.getString()};
  };
  TOutboxEntry entry;
  entry.Kind = static_cast<TOutboxEntry::TKind>(ARow.getColumn(AFirst).getInt());
  if (entry.Kind == TOutboxEntry::Room) {
    // A NULL room or start comes back as empty text, so both values of a room entry always hold
    // text for RoomNo() and Values[1] to read.
    entry.Values = {value(RoomColumn).value_or(""), value(RoomTimeColumn).value_or("")};
  } else {
    // Walks RecordColumns in order, so values return in T_IssueCardRecord's order, with NULLs kept
    // as empty optionals.
    for (const int column : RecordColumns) entry.Values.push_back(value(column));
  }
  entry.Id = value(IdColumn).value_or("");
  return entry;
}

// AExtraColumn is appended straight after the column list, so it must begin with ", ". For
// example, Insert("Refused", ", Reason") names fourteen columns and has placeholders ?1 to ?14.
std::string Insert(const char* ATable, const char* AExtraColumn = "") {
  std::string values;
  for (int i = 1; i <= EntryColumnCount + (*AExtraColumn ? 1 : 0); ++i)
    values += (i > 1 ? ", ?" : "?") + std::to_string(i);
  return std::string("insert into ") + ATable + "(" + EntryColumns + AExtraColumn + ") values(" + values + ")";
}

}  // namespace

// Joins four 32-bit draws from std::random_device, each as eight hex digits. This gives 32
// characters, the same shape as the constructor's lower(hex(randomblob(16))).
std::string TOutboxEntry::NewId() {
  std::random_device random;
  std::string id;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    id += part;
  }
  return id;
}

TOutboxEntry TOutboxEntry::ForStart(const std::string& ARoomNo, TDateTime AStart) {
  return {NewId(), Room, {ARoomNo, DateTimeToStoreText(AStart)}};
}

// CardType and IsCopy become decimal text, which BindRecord turns back into numbers. An empty
// Encoder is stored as NULL, while other empty strings stay text.
TOutboxEntry TOutboxEntry::ForRecord(const TIssueRecord& ARecord) {
  // A time of 0 is not known: NULL.
  const auto time = [](TDateTime AValue) {
    return AValue == 0 ? TStoreValue{} : TStoreValue{DateTimeToStoreText(AValue)};
  };
  return {NewId(),
          Record,
          {ARecord.RegisterId, ARecord.CardNo, ARecord.RoomNo, std::to_string(ARecord.CardType),
           time(ARecord.LastCheckInTime), time(ARecord.CheckInTime), time(ARecord.CheckOutTime),
           std::string(ARecord.IsCopy ? "1" : "0"), ARecord.GuestName, time(ARecord.OpratingTime),
           ARecord.Encoder.empty() ? TStoreValue{} : TStoreValue{ARecord.Encoder}}};
}

std::string TOutboxEntry::Describe() const {
  // Values[1] is the start for a room entry but the card number for a record.
  return Kind == Room ? FormatText(Consts::SharedStoreRoomEntry, RoomNo()) + Values[1].value_or("")
                      : FormatText(Consts::SharedStoreRecordEntry, RoomNo()) + Values[1].value_or("");
}

TOutbox::~TOutbox() = default;

TOutbox::TOutbox(const std::string& APath) : FDb(OpenFile(APath)) {
  // If any step fails, the transaction is left without commit and SQLiteCpp rolls it back, so a
  // file is never left half-converted.
  try {
    SQLite::Transaction transaction(*FDb, SQLite::TransactionBehavior::IMMEDIATE);
    FDb->exec(std::string("create table if not exists Outbox (Id integer primary key autoincrement, ") +
              ColumnDefinitions + ", EntryId text, Encoder text)");
    FDb->exec(std::string("create table if not exists Refused (Id integer primary key, ") + ColumnDefinitions +
              ", Reason text, EntryId text, Encoder text)");
    // Entries kept by an earlier version have no id yet: each gets one now, once. Nor do they name
    // an encoder: theirs stays NULL.
    for (const char* table : {"Outbox", "Refused"}) {
      for (const char* column : {"EntryId", "Encoder"})
        if (!HasColumn(*FDb, table, column))
          FDb->exec(std::string("alter table ") + table + " add column " + column + " text");
      FDb->exec(std::string("update ") + table + " set EntryId=lower(hex(randomblob(16))) where EntryId is null");
    }
    transaction.commit();
  } catch (const std::exception& e) {
    throw std::runtime_error(FormatText(Consts::OutboxUnopenable, APath) + e.what());
  }
}

// The autoincrement Id sets the order in which Oldest returns entries, and SQLite never reuses an
// Id after deletion.
void TOutbox::Add(const TOutboxEntry& AEntry) {
  std::lock_guard lock(FLock);
  SQLite::Statement add(*FDb, Insert("Outbox"));
  Bind(add, AEntry);
  add.exec();
}

void TOutbox::AddRefused(const TOutboxEntry& AEntry, const std::string& AReason) {
  std::lock_guard lock(FLock);
  SQLite::Statement add(*FDb, Insert("Refused", ", Reason"));
  Bind(add, AEntry);
  add.bind(EntryColumnCount + 1, AReason);
  add.exec();
}

// AStartsOnly keeps only rows of Kind 1. The row stays in the table until Remove or Refuse takes
// it away.
std::optional<TOutboxEntry> TOutbox::Oldest(bool AStartsOnly) {
  std::lock_guard lock(FLock);
  SQLite::Statement next(*FDb, std::string("select ") + EntryColumns + " from Outbox" +
                                   (AStartsOnly ? " where Kind=1" : "") + " order by Id limit 1");
  if (!next.executeStep()) return std::nullopt;
  return Read(next);
}

// An EntryId that is no longer there matches no row, and the delete does nothing.
void TOutbox::Remove(const std::string& AId) {
  std::lock_guard lock(FLock);
  SQLite::Statement done(*FDb, "delete from Outbox where EntryId=?");
  done.bind(1, AId);
  done.exec();
}

// The copy and the delete share one transaction, so the entry ends up in exactly one of the two
// tables. Only AEntry.Id is used, since the copied values come from the stored row. Refused
// assigns its own Id.
void TOutbox::Refuse(const TOutboxEntry& AEntry, const std::string& AReason) {
  std::lock_guard lock(FLock);
  SQLite::Transaction transaction(*FDb, SQLite::TransactionBehavior::IMMEDIATE);
  SQLite::Statement keep(*FDb, std::string("insert into Refused(") + EntryColumns + ", Reason) select " + EntryColumns +
                                   ", ? from Outbox where EntryId=?");
  keep.bind(1, AReason);
  keep.bind(2, AEntry.Id);
  keep.exec();
  SQLite::Statement done(*FDb, "delete from Outbox where EntryId=?");
  done.bind(1, AEntry.Id);
  done.exec();
  transaction.commit();
}

std::optional<std::string> TOutbox::LatestWaitingStart(const std::string& ARoomNo) {
  std::lock_guard lock(FLock);
  // The times are text of one fixed form, so the latest is the greatest.
  SQLite::Statement latest(*FDb, "select max(LastCheckInTime) from Outbox where Kind=1 and RoomNo=?");
  latest.bind(1, ARoomNo);
  // max over no rows yields NULL, which becomes nullopt.
  if (!latest.executeStep() || latest.getColumn(0).isNull()) return std::nullopt;
  return latest.getColumn(0).getString();
}

// ASql must yield one integer in its first row.
std::size_t TOutbox::Count(const char* ASql) {
  std::lock_guard lock(FLock);
  return static_cast<std::size_t>(FDb->execAndGet(ASql).getInt64());
}

std::size_t TOutbox::Waiting() { return Count("select count(*) from Outbox"); }

std::size_t TOutbox::WaitingStarts() { return Count("select count(*) from Outbox where Kind=1"); }

std::size_t TOutbox::Refused() { return Count("select count(*) from Refused"); }

// The refused rows go to the end of the line, after anything already waiting, in their refused
// order. Their reasons are dropped. The count is the number of rows the insert changed.
std::size_t TOutbox::RetryRefused() {
  std::lock_guard lock(FLock);
  SQLite::Transaction transaction(*FDb, SQLite::TransactionBehavior::IMMEDIATE);
  const int moved = FDb->exec(std::string("insert into Outbox(") + EntryColumns + ") select " + EntryColumns +
                              " from Refused order by Id");
  FDb->exec("delete from Refused");
  transaction.commit();
  return static_cast<std::size_t>(moved);
}

void TOutbox::List(std::ostream& AOut) {
  std::lock_guard lock(FLock);
  for (const char* table : {"Outbox", "Refused"}) {
    const bool refused = std::string(table) == "Refused";
    // Outbox selects '' where Refused has Reason, so rows from both tables have the same shape.
    SQLite::Statement rows(*FDb, std::string("select ") + EntryColumns + (refused ? ", Reason" : ", ''") + " from " +
                                     table + " order by Id");
    while (rows.executeStep()) {
      const TOutboxEntry entry = Read(rows);
      AOut << (refused ? "refused " : "waiting ") << entry.Id << "  ";
      if (entry.Kind == TOutboxEntry::Room) {
        AOut << "room " << entry.RoomNo() << " start " << entry.Values[1].value_or("");
      } else {
        // For a record, Values[1] is the card number and Values[9] the operating time.
        AOut << "record room " << entry.RoomNo() << " card " << entry.Values[1].value_or("") << " issued "
             << entry.Values[9].value_or("");
      }
      if (refused) AOut << "  refused: " << rows.getColumn(EntryColumnCount).getString();
      AOut << "\n";
    }
  }
}

void ShowOutbox(const std::string& AOutboxPath, bool ARetry, std::ostream& AOut) {
  // The existence check keeps the command from creating a file, which TOutbox's OpenFile would do.
  if (!std::filesystem::exists(AOutboxPath)) {
    AOut << AOutboxPath << ": no outbox, nothing waits" << std::endl;
    return;
  }
  TOutbox outbox(AOutboxPath);
  // The retry runs before the counts are read, so the counts printed already include the moved
  // entries.
  if (ARetry) AOut << "Put " << outbox.RetryRefused() << " refused entries back in line" << std::endl;
  AOut << AOutboxPath << ": " << outbox.Waiting() << " waiting, " << outbox.Refused() << " refused" << std::endl;
  outbox.List(AOut);
  AOut.flush();
}
