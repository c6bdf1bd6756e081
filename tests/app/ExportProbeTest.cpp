// The program's one-shot tools, run as an installer or an auditor runs them: --export-records
// over a real Client.db, and --probe-encoder against the simulated encoder.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <Q518Simulator.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DoorlockRecordManager.h"
#include "TestSupport.h"

using velmor_test::TTempDir;
using velmor_test::WriteFile;
using TChild = velmor_test::TVelmor;

namespace {

using TRows = std::vector<std::vector<std::string>>;

// An RFC 4180 reader of its own, written from the RFC rather than from the exporter: fields split
// by commas, records by CR LF; a quoted field may hold commas, CR, LF and doubled quotes.
// Fails the test on anything the RFC does not allow.
TRows ReadCsv(const std::string& AText) {
  TRows rows;
  std::vector<std::string> row;
  std::string field;
  std::size_t i = 0;
  bool fieldStarted = false;
  while (i < AText.size()) {
    const char c = AText[i];
    if (!fieldStarted && c == '"') {
      ++i;
      for (;;) {
        if (i >= AText.size()) {
          ADD_FAILURE() << "unterminated quoted field";
          return rows;
        }
        if (AText[i] == '"') {
          if (i + 1 < AText.size() && AText[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += AText[i++];
      }
      fieldStarted = true;
      if (i < AText.size() && AText[i] != ',' && AText[i] != '\r') ADD_FAILURE() << "text after a closing quote";
      continue;
    }
    if (c == ',') {
      row.push_back(std::exchange(field, ""));
      fieldStarted = false;
      ++i;
    } else if (c == '\r') {
      if (i + 1 >= AText.size() || AText[i + 1] != '\n') ADD_FAILURE() << "CR without LF at " << i;
      row.push_back(std::exchange(field, ""));
      rows.push_back(std::exchange(row, {}));
      fieldStarted = false;
      i += 2;
    } else {
      if (c == '"' || c == '\n') ADD_FAILURE() << "bare quote or LF in an unquoted field at " << i;
      field += c;
      fieldStarted = true;
      ++i;
    }
  }
  if (fieldStarted || !row.empty()) ADD_FAILURE() << "last record not ended by CR LF";
  return rows;
}

const std::vector<std::string> Header = {"RegisterId",      "CardNo",       "RoomNo",       "CardType",
                                         "LastCheckInTime", "CheckInTime",  "CheckOutTime", "IsCopy",
                                         "GuestName",       "OpratingTime", "Encoder"};

// The store's rows, in the order of their operating times (inserted out of order).
const TRows StoreRows = {
    {"R1", "201008261401", "00010101", "1", "", "2026-02-28 14:00:00.000", "2026-03-01 12:00:00.000", "0",
     "Smith, John", "2026-02-28 23:59:59.999", "8887"},
    {"R2", "201008261402", "00010102", "1", "2026-03-01 00:00:00.000", "2026-03-01 00:00:00.000",
     "2026-03-02 12:00:00.000", "1", "He said \"hi\", twice: \"\"", "2026-03-01 00:00:00.000", ""},
    {"R3", "0", "00010103", "1", "", "2026-03-01 14:00:00.000", "2026-03-02 12:00:00.000", "0", "two\nlines",
     "2026-03-01 23:59:59.999", "8888"},
    {"R4", "201008261404", "00010104", "1", "", "2026-03-02 14:00:00.000", "2026-03-03 12:00:00.000", "0",
     "CR\r\nLF 张三 𠮷 \"", "2026-03-02 12:00:00.000", ""},
    {"R5", "201008261405", "00010105", "1", "", "2026-03-03 00:00:00.000", "2026-03-04 12:00:00.000", "0", "",
     "2026-03-03 00:00:00.000", "8887"},
};

// A data folder whose Client.db holds StoreRows (R5's guest name and every empty LastCheckInTime
// and Encoder as NULL), inserted last row first.
void MakeStore(const TTempDir& ADir) {
  const std::string path = ADir.File("Client.db");
  CreateRecordDatabase(path);
  SQLite::Database db(path, SQLite::OPEN_READWRITE);
  for (auto row = StoreRows.rbegin(); row != StoreRows.rend(); ++row) {
    SQLite::Statement insert(db, "insert into T_IssueCardRecord values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (int c = 0; c < 11; ++c) {
      const std::string& value = (*row)[static_cast<std::size_t>(c)];
      if (value.empty() && (c == 4 || c == 8 || c == 10))
        insert.bind(c + 1);
      else if (c == 3 || c == 7)
        insert.bind(c + 1, std::stoi(value));
      else
        insert.bind(c + 1, value);
    }
    insert.exec();
  }
}

TRows WithHeader(std::initializer_list<std::size_t> ARows) {
  TRows rows = {Header};
  for (const std::size_t r : ARows) rows.push_back(StoreRows[r]);
  return rows;
}

}  // namespace

TEST(ExportRecords, RowsOfTheRangeWithBothEndsIncludedSurviveACsvReader) {
  TTempDir dir;
  MakeStore(dir);
  struct Case {
    std::vector<std::string> range;
    TRows expected;
  };
  const Case cases[] = {
      {{}, WithHeader({0, 1, 2, 3, 4})},
      {{"--from", "2026-03-01", "--to", "2026-03-02"}, WithHeader({1, 2, 3})},
      {{"--from", "2026-03-01", "--to", "2026-03-01"}, WithHeader({1, 2})},
      {{"--from", "2026-03-02"}, WithHeader({3, 4})},
      {{"--to", "2026-02-28"}, WithHeader({0})},
      {{"--from", "2027-01-01"}, WithHeader({})},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--export-records", "--data-dir", dir.Path()};
    args.insert(args.end(), c.range.begin(), c.range.end());
    TChild tool(args);
    const std::string out = tool.ReadAllOut();
    EXPECT_EQ(tool.Wait(), 0) << testing::PrintToString(c.range);
    EXPECT_EQ(ReadCsv(out), c.expected) << testing::PrintToString(c.range) << "\n" << out;
    EXPECT_EQ(tool.ReadAllErr(), "");
  }
}

TEST(ExportRecords, QuotesOnlyTheFieldsThatNeedItAndEndsEveryRecordWithCrLf) {
  TTempDir dir;
  MakeStore(dir);
  TChild tool({"--export-records", "--from", "2026-02-28", "--to", "2026-03-01", "--data-dir", dir.Path()});
  EXPECT_EQ(tool.ReadAllOut(),
            "RegisterId,CardNo,RoomNo,CardType,LastCheckInTime,CheckInTime,CheckOutTime,IsCopy,GuestName,"
            "OpratingTime,Encoder\r\n"
            "R1,201008261401,00010101,1,,2026-02-28 14:00:00.000,2026-03-01 12:00:00.000,0,\"Smith, John\","
            "2026-02-28 23:59:59.999,8887\r\n"
            "R2,201008261402,00010102,1,2026-03-01 00:00:00.000,2026-03-01 00:00:00.000,2026-03-02 12:00:00.000,1,"
            "\"He said \"\"hi\"\", twice: \"\"\"\"\",2026-03-01 00:00:00.000,\r\n"
            "R3,0,00010103,1,,2026-03-01 14:00:00.000,2026-03-02 12:00:00.000,0,\"two\nlines\","
            "2026-03-01 23:59:59.999,8888\r\n");
  EXPECT_EQ(tool.Wait(), 0);
}

TEST(ExportRecords, BadDatesAndAMissingStoreExitNonZeroWithOneLine) {
  TTempDir dir;
  MakeStore(dir);
  TTempDir empty;
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--export-records", "--from", "2026-3-01", "--data-dir", dir.Path()},
       "velmor: --from 2026-3-01 is not a date YYYY-MM-DD\n"},
      {{"--export-records", "--to", "2026-02-30", "--data-dir", dir.Path()},
       "velmor: --to 2026-02-30 is not a date YYYY-MM-DD\n"},
      {{"--export-records", "--from", "2026-03-02", "--to", "2026-03-01", "--data-dir", dir.Path()},
       "velmor: --from 2026-03-02 is after --to 2026-03-01\n"},
      {{"--export-records", "--data-dir", empty.Path()}, "velmor: " + empty.File("Client.db") + " does not exist\n"},
  };
  for (const auto& c : cases) {
    TChild tool(c.args);
    EXPECT_EQ(tool.ReadAllOut(), "") << c.error;
    EXPECT_EQ(tool.ReadAllErr(), c.error);
    EXPECT_NE(tool.Wait(), 0) << c.error;
  }
  // A range without --export-records is a usage error, not an export.
  TChild stray({"--from", "2026-03-01", "--data-dir", dir.Path()});
  EXPECT_EQ(stray.ReadAllOut().find("RegisterId"), std::string::npos);
  EXPECT_NE(stray.Wait(), 0);
}

namespace {

// A data folder whose settings point the encoder's port at APort.
void WriteSettings(const TTempDir& ADir, const std::string& APort, const std::string& AMore = "") {
  WriteFile(ADir.File("Option.ini"), "[DoorlockOption]\r\nPortName=" + APort + "\r\nAgentNum=258\r\n" + AMore);
}

// A guest card: lock 3, 2011-03-04 05:00, sixth card of the hour.
q518sim::Card GuestCard() {
  q518sim::Card card = q518sim::Card::Blank(0x5A3C);
  card.block1 = {0x5A, 0x3C, 0x30, 0x00};
  card.block2 = {0x87, 0x46, 0x21, 0xB3};
  return card;
}

}  // namespace

// One line and the exit code: the card's number or "blank card" (0), the library's error text
// (non-zero). The probe only reads: the card is left as it was.
TEST(ProbeEncoder, SaysWhatTheEncoderAnswered) {
  struct Case {
    const char* name;
    q518sim::Card card;
    q518sim::Faults faults;
    std::string line;
    bool answered;
  };
  const Case cases[] = {
      {"guest card", GuestCard(), {}, "201106186234", true},  // 2011 03 04 05 06 + 3 × 1048576
      {"blank card", q518sim::Card::Blank(0x1234), {}, "blank card", true},
      {"no card", GuestCard(), {.noCard = true}, "无卡", false},
      {"silent encoder", GuestCard(), {.silent = true}, "无卡或者非本系统读卡器", false},
  };
  for (const auto& c : cases) {
    q518sim::Options options;
    options.card = c.card;
    options.faults = c.faults;
    q518sim::Simulator encoder(options);
    TTempDir dir;
    WriteSettings(dir, encoder.devicePath());
    TChild probe({"--probe-encoder", "--data-dir", dir.Path()});
    EXPECT_EQ(probe.ReadAllOut(), c.line + "\n") << c.name;
    const int code = probe.Wait();
    EXPECT_EQ(code == 0, c.answered) << c.name << ": exit code " << code;
    EXPECT_EQ(probe.ReadAllErr(), "") << c.name;
    EXPECT_EQ(encoder.card(), c.card) << c.name;
    EXPECT_GE(encoder.stats().requests, 1u) << c.name;
  }
}

TEST(ProbeEncoder, MissingPortIsAnOpenError) {
  TTempDir dir;
  WriteSettings(dir, dir.File("no-such-folder/ttyUSB0"));
  TChild probe({"--probe-encoder", "--data-dir", dir.Path()});
  EXPECT_EQ(probe.ReadAllOut(), "打开串口错误\n");
  EXPECT_NE(probe.Wait(), 0);
}

// The card keeps the year in four bits; the probe reads it in the cycle of CardYearBase, as the
// host does. A card of lock 1 for 2026-12-16 14:00 (10 in the four bits) is 2026 in the cycle
// 2016-2031 and 2010 without the setting. An unusable setting is named and nothing is read.
TEST(ProbeEncoder, ReadsTheCardInTheCycleOfCardYearBase) {
  q518sim::Card card = q518sim::Card::Blank(0x5A3C);
  card.block1 = {0x5A, 0x3C, 0x11, 0x00};
  card.block2 = {0x82, 0x81, 0x83, 0xAC};
  struct Case {
    std::string setting;
    q518sim::Card card;
    std::string line;
    bool answered;
  };
  const Case cases[] = {
      {"CardYearBase=2016\r\n", card, std::to_string(202612161401LL + 1048576), true},
      {"", card, std::to_string(201012161401LL + 1048576), true},
      {"CardYearBase=2032\r\n", card, std::to_string(204212161401LL + 1048576), true},
      {"CardYearBase=2016\r\n", q518sim::Card::Blank(0x1234), "blank card", true},
  };
  for (const auto& c : cases) {
    q518sim::Options options;
    options.card = c.card;
    q518sim::Simulator encoder(options);
    TTempDir dir;
    WriteSettings(dir, encoder.devicePath(), c.setting);
    TChild probe({"--probe-encoder", "--data-dir", dir.Path()});
    EXPECT_EQ(probe.ReadAllOut(), c.line + "\n") << c.setting;
    EXPECT_EQ(probe.Wait() == 0, c.answered) << c.setting;
    EXPECT_EQ(encoder.card(), c.card) << c.setting;
  }
  q518sim::Options options;
  options.card = card;
  q518sim::Simulator encoder(options);
  TTempDir dir;
  WriteSettings(dir, encoder.devicePath(), "CardYearBase=2010\r\n");
  TChild probe({"--probe-encoder", "--data-dir", dir.Path()});
  const std::string out = probe.ReadAllOut();
  EXPECT_NE(out.find("CardYearBase"), std::string::npos) << out;
  EXPECT_NE(out.find("“2010”"), std::string::npos) << out;
  EXPECT_NE(probe.Wait(), 0);
  EXPECT_EQ(encoder.stats().requests, 0u) << "a card that cannot be read in a cycle was read";
}
