// The issue records of Client.db as CSV, for audits: RFC 4180, UTF-8, a header row naming the
// columns, one row per record.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

// The columns of an issue record, in the export's order; the header row names them.
inline constexpr std::array<const char*, 11> IssueRecordColumns = {
    "RegisterId",   "CardNo", "RoomNo",    "CardType",     "LastCheckInTime", "CheckInTime",
    "CheckOutTime", "IsCopy", "GuestName", "OpratingTime", "Encoder"};

// IssueRecordColumns as the select list of a Client.db's records: a file the host has not opened
// since records named their encoder has no Encoder column yet, and gives NULL for it.
std::string IssueRecordSelection(SQLite::Database& ADatabase);

// One field of a CSV row: as it is, or in double quotes (quotes inside doubled) when it holds a
// comma, a double quote, a CR or an LF.
std::string CsvField(const std::string& AText);
// Writes AFields as one CSV row ended by CR LF.
void WriteCsvRow(std::ostream& AOut, const std::vector<std::string>& AFields);

// A day as the export's range takes it: "YYYY-MM-DD" exactly, a real date. Nothing otherwise.
std::optional<std::string> ExportDay(const std::string& AText);

// Which issue records: those whose OpratingTime falls on a day from From to To (both included;
// an end not given is open) and, with Room, of that room key alone.
struct TRecordRange {
  std::optional<std::string> From, To, Room;
};
// Each record's fields, in the order of IssueRecordColumns; a NULL (an encoder not named) is
// empty. The reader says whether it wants the next one.
using TRecordRow = std::function<bool(const std::vector<std::string>& AFields)>;

// Hands the T_IssueCardRecord rows of ARange to ARow, ordered by OpratingTime, until it says
// stop. Opens the database read-only; throws what SQLite throws (a missing file, a missing table).
void ReadIssueRecords(const std::string& ADatabasePath, const TRecordRange& ARange, const TRecordRow& ARow);
// The header row, then the rows of ARange as CSV rows ended by CR LF.
void ExportIssueRecords(const std::string& ADatabasePath, const TRecordRange& ARange, std::ostream& AOut);
// The rows of a reader as the export writes them: the header row, then one CSV row each.
void ExportRows(const std::function<void(const TRecordRow&)>& AReader, std::ostream& AOut);
