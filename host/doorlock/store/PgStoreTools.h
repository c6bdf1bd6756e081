// What the command line does with the shared record store: create its tables, copy Client.db into
// it, export its issue records, and show or requeue the local outbox. Each throws
// std::runtime_error with a text that shows no password.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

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

// Writes the issue records of the database of ASetting as ExportIssueRecords writes Client.db's:
// the same header, columns, date-time text, day range (both ends included), room and order.
void ExportPgIssueRecords(const std::string& ASetting, const std::optional<std::string>& AFrom,
                          const std::optional<std::string>& ATo, std::ostream& AOut,
                          const std::optional<std::string>& ARoom = std::nullopt);
