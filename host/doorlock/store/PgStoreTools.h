// What the command line does with the shared record store: create its tables, copy Client.db into
// it, export its issue records, and show or requeue the local outbox. Each throws
// std::runtime_error with a text that shows no password.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

#include "RecordExport.h"

// Creates the store's tables in the database of ASetting; tables that exist are kept as they are.
void CreatePgRecordTables(const std::string& ASetting);

// What CopyRecordsToPg did: rows copied, and rows found already there.
struct TStoreCopy {
  std::size_t Rooms = 0, RoomsPresent = 0;
  std::size_t Records = 0, RecordsPresent = 0;
};
// Copies the rows of the SQLite store at ASqlitePath into the database of ASetting. A room the
// database already has keeps its start there; an issue record is copied as many times as
// Client.db holds it more often than the database, so running the copy twice copies nothing
// twice; its encoder is copied with it (NULL from a Client.db without the column). All or nothing.
TStoreCopy CopyRecordsToPg(const std::string& ASqlitePath, const std::string& ASetting);

// Hands the issue records of the database of ASetting to ARow as ReadIssueRecords does Client.db's:
// the same columns, date-time text, range and order.
void ReadPgIssueRecords(const std::string& ASetting, const TRecordRange& ARange, const TRecordRow& ARow);
// Writes them as ExportIssueRecords writes Client.db's.
void ExportPgIssueRecords(const std::string& ASetting, const TRecordRange& ARange, std::ostream& AOut);
