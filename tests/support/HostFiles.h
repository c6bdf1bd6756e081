// Reading what the host leaves behind: the entries of its daily log, rows of Client.db, and the
// lines it shows on its panel.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "CodePage.h"
#include "InfoMemo.h"
#include "TestSupport.h"

namespace velmor_test {

// A panel nobody reads.
class TNullMemo final : public TInfoMemo {
public:
  void AddLine(const std::string&) override {}
};

// The Option.ini of a door-lock host listening on APort that drives the encoder at ADevice with
// agent number 258; AExtra: more [DoorlockOption] lines, each ended by CR LF.
inline std::string DoorlockIni(unsigned APort, const std::string& ADevice, const std::string& AExtra = "") {
  return "[SysOption]\r\nWebPortNo=0\r\nDoorlockPortNo=" + std::to_string(APort) +
         "\r\n[DoorlockOption]\r\nPortName=" + ADevice + "\r\nAgentNum=258\r\n" + AExtra;
}

// A text as the log carries it: every line break in it (CR LF, a lone CR or LF) is a CR LF, which
// ReadLogEntries gives back without the tab that indents the line after it.
inline std::string AsLogged(const std::string& AText) {
  std::string out;
  for (std::size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] != '\r' && AText[i] != '\n') {
      out += AText[i];
      continue;
    }
    if (AText[i] == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
    out += "\r\n";
  }
  return out;
}

// The log's entries, time stamps removed and converted from GBK (an entry may span lines; the
// tab that indents each line after an entry's first is taken off).
inline std::vector<std::string> ReadLogEntries(const std::string& ALogPath) {
  const std::string text = GbkToUtf8(ReadFile(ALogPath));
  static const std::regex stamp("(^|\r\n)\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} ");
  std::vector<std::pair<std::size_t, std::size_t>> marks;  // entry start, stamp start
  for (std::sregex_iterator it(text.begin(), text.end(), stamp), end; it != end; ++it)
    marks.emplace_back(static_cast<std::size_t>(it->position() + it->length()),
                       static_cast<std::size_t>(it->position()));
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const std::size_t stop = i + 1 < marks.size() ? marks[i + 1].second : text.size() - 2;  // the last CR LF
    // Continuation lines are indented in the file; the entry is what was logged.
    std::string entry = text.substr(marks[i].first, stop - marks[i].first);
    for (std::size_t at = entry.find("\r\n\t"); at != std::string::npos; at = entry.find("\r\n\t", at + 2))
      entry.erase(at + 2, 1);
    entries.push_back(entry);
  }
  return entries;
}

// A Client.db as an earlier version made it at APath (records without an encoder, in the rollback
// journal), holding what AInserts add.
inline void WriteEarlierClientDb(const std::string& APath, const std::vector<std::string>& AInserts) {
  SQLite::Database old(APath, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  old.exec("create table T_Room (RoomNo text not null, LastCheckInTime text)");
  old.exec(
      "create table T_IssueCardRecord (RegisterId text, CardNo text, RoomNo text, CardType integer,"
      " LastCheckInTime text, CheckInTime text, CheckOutTime text, IsCopy integer, GuestName text,"
      " OpratingTime text)");
  for (const std::string& insert : AInserts) old.exec(insert);
}

// An outbox as an earlier version left it at APath: its records without an encoder and, without
// AEntryIds, its entries without ids too; holding what AInserts add.
inline void WriteEarlierOutbox(const std::string& APath, bool AEntryIds, const std::vector<std::string>& AInserts) {
  SQLite::Database old(APath, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  const std::string columns =
      "Kind integer not null, RoomNo text, RegisterId text, CardNo text, CardType integer, LastCheckInTime text,"
      " CheckInTime text, CheckOutTime text, IsCopy integer, GuestName text, OpratingTime text";
  const std::string ids = AEntryIds ? ", EntryId text" : "";
  old.exec("create table Outbox (Id integer primary key autoincrement, " + columns + ids + ")");
  old.exec("create table Refused (Id integer primary key, " + columns + ", Reason text" + ids + ")");
  for (const std::string& insert : AInserts) old.exec(insert);
}

// Rows of a query on a database file, each row's columns joined by '|' (NULL as "NULL").
inline std::vector<std::string> QueryRows(const std::string& ADatabasePath, const std::string& ASql) {
  SQLite::Database db(ADatabasePath, SQLite::OPEN_READONLY);
  SQLite::Statement query(db, ASql);
  std::vector<std::string> rows;
  while (query.executeStep()) {
    std::string row;
    for (int c = 0; c < query.getColumnCount(); ++c) {
      if (c) row += '|';
      row += query.getColumn(c).isNull() ? "NULL" : query.getColumn(c).getString();
    }
    rows.push_back(row);
  }
  return rows;
}

// A panel that keeps every line the host shows on it.
struct TPanelLines final : TInfoMemo {
  std::vector<std::string> Lines;
  void AddLine(const std::string& ALine) override { Lines.push_back(ALine); }
};

// An IssueCard request with the eleven positions; element names are the hotel system's usual ones.
inline std::string IssueRequest(const std::string& ARoomCode, const std::string& ACheckInDate,
                                const std::string& ACheckInTime, const std::string& ACheckOutDate,
                                const std::string& ACheckOutTime, const std::string& ACopy,
                                const std::string& AGuest = "张三", const std::string& ARegisterId = "R001") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DoorRequest type=\"IssueCard\"><RequestID>1</RequestID>"
         "<RegisterID>" +
         ARegisterId +
         "</RegisterID><BuildingCode>00</BuildingCode><FloorCode>01</FloorCode>"
         "<RoomCode>" +
         ARoomCode + "</RoomCode><GuestName>" + AGuest +
         "</GuestName>"
         "<CheckInDate>" +
         ACheckInDate + "</CheckInDate><CheckInTime>" + ACheckInTime +
         "</CheckInTime>"
         "<CheckOutDate>" +
         ACheckOutDate + "</CheckOutDate><CheckOutTime>" + ACheckOutTime +
         "</CheckOutTime>"
         "<IsCopy>" +
         ACopy + "</IsCopy></DoorRequest>";
}

}  // namespace velmor_test
