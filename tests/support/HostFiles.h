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

// The log's entries, time stamps removed and converted from GBK (an entry may span lines).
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
    entries.push_back(text.substr(marks[i].first, stop - marks[i].first));
  }
  return entries;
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

}  // namespace velmor_test
