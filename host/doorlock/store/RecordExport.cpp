/*
 * Reads Client.db's issue records through SQLite and writes them as CSV. IssueRecordSelection
 * builds the select list. ReadIssueRecords filters and orders the rows and hands each row's text
 * fields to a callback until the callback says stop. ExportRows writes the header from
 * IssueRecordColumns, then one quoted-as-needed row for each record its reader hands over.
 */
#include "RecordExport.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "DateTime.h"
#include "SqliteSchema.h"

std::string IssueRecordSelection(SQLite::Database& ADatabase) {
  // Without the column, "null as Encoder" keeps all eleven positions, so the column indexes match
  // IssueRecordColumns.
  const bool encoder = HasColumn(ADatabase, "T_IssueCardRecord", "Encoder");
  std::string list;
  for (const std::string column : IssueRecordColumns)
    list += (list.empty() ? "" : ", ") + (column == "Encoder" && !encoder ? "null as Encoder" : column);
  return list;
}

std::string CsvField(const std::string& AText) {
  // Text such as He said "hi" becomes "He said ""hi""".
  if (AText.find_first_of(",\"\r\n") == std::string::npos) return AText;
  std::string quoted = "\"";
  for (const char c : AText) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

void WriteCsvRow(std::ostream& AOut, const std::vector<std::string>& AFields) {
  for (std::size_t i = 0; i < AFields.size(); ++i) AOut << (i ? "," : "") << CsvField(AFields[i]);
  AOut << "\r\n";
}

std::optional<std::string> ExportDay(const std::string& AText) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The layout is checked first, so stoi only ever sees digits. EncodeDate then rejects a day that
  // does not exist, such as month 13, and that day gives nullopt.
  if (AText.size() != 10 || AText[4] != '-' || AText[7] != '-') return std::nullopt;
  for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (!digit(AText[i])) return std::nullopt;
  try {
    EncodeDate(std::stoi(AText.substr(0, 4)), std::stoi(AText.substr(5, 2)), std::stoi(AText.substr(8, 2)));
  } catch (const EConvertError&) {
    return std::nullopt;
  }
  return AText;
}

void ReadIssueRecords(const std::string& ADatabasePath, const TRecordRange& ARange, const TRecordRow& ARow) {
  SQLite::Database db(ADatabasePath, SQLite::OPEN_READONLY);
  // The store keeps "yyyy-MM-dd hh:mm:ss.zzz": its first ten characters are the day.
  std::string sql = "select " + IssueRecordSelection(db) + " from T_IssueCardRecord where 1";
  // The stored text has a fixed width, so comparing its first ten characters as text orders days
  // correctly.
  if (ARange.From) sql += " and substr(OpratingTime, 1, 10) >= :From";
  if (ARange.To) sql += " and substr(OpratingTime, 1, 10) <= :To";
  if (ARange.Room) sql += " and RoomNo = :Room";
  // rowid breaks ties between equal OpratingTime values, so records sharing a time keep their
  // insertion order.
  sql += " order by OpratingTime, rowid";
  SQLite::Statement query(db, sql);
  if (ARange.From) query.bind(":From", *ARange.From);
  if (ARange.To) query.bind(":To", *ARange.To);
  if (ARange.Room) query.bind(":Room", *ARange.Room);

  std::vector<std::string> fields(IssueRecordColumns.size());
  while (query.executeStep()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const SQLite::Column column = query.getColumn(static_cast<int>(i));
      fields[i] = column.isNull() ? std::string() : column.getString();
    }
    if (!ARow(fields)) return;
  }
}

void ExportRows(const std::function<void(const TRecordRow&)>& AReader, std::ostream& AOut) {
  WriteCsvRow(AOut, std::vector<std::string>(IssueRecordColumns.begin(), IssueRecordColumns.end()));
  // This reader always returns true, so every row in the range is written.
  AReader([&AOut](const std::vector<std::string>& AFields) {
    WriteCsvRow(AOut, AFields);
    return true;
  });
}

void ExportIssueRecords(const std::string& ADatabasePath, const TRecordRange& ARange, std::ostream& AOut) {
  ExportRows([&](const TRecordRow& ARow) { ReadIssueRecords(ADatabasePath, ARange, ARow); }, AOut);
}
