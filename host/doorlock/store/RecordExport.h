// The issue records of Client.db as CSV, for audits: RFC 4180, UTF-8, a header row naming the
// columns, one row per record.
#pragma once

#include <array>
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

// Writes the T_IssueCardRecord rows whose OpratingTime falls on a day from AFrom to ATo (both
// included; an end not given is open), ordered by OpratingTime, as CSV rows ended by CR LF. A NULL
// (an encoder not named) is an empty field. With ARoom, only the records of that room key. Opens the database
// read-only; throws what SQLite throws (a missing file, a missing table).
void ExportIssueRecords(const std::string& ADatabasePath, const std::optional<std::string>& AFrom,
                        const std::optional<std::string>& ATo, std::ostream& AOut,
                        const std::optional<std::string>& ARoom = std::nullopt);
