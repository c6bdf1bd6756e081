// The card record store on a real SQLite file: parameters, missing database, duplicate rooms.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "CodePage.h"
#include "DoorlockRecordManager.h"
#include "Globals.h"
#include "HostFiles.h"
#include "LogFile.h"
#include "OperatorNotice.h"
#include "TestSupport.h"

using velmor_test::ReadFile;
using velmor_test::TTempDir;

namespace {

class RecordManagerTest : public testing::Test {
protected:
  void SetUp() override {
    log = std::make_unique<TLogFile>(dir.File("test.LOG"));
    LogFile = log.get();
  }
  void TearDown() override { LogFile = nullptr; }
  std::string Log() { return GbkToUtf8(ReadFile(dir.File("test.LOG"))); }

  TTempDir dir;
  std::unique_ptr<TLogFile> log;
};

const TDateTime T1 = EncodeDateTime({2010, 8, 26, 15, 30, 0, 123});
const TDateTime T2 = EncodeDateTime({2011, 1, 2, 3, 4, 5, 0});

// A room start as the store reports it, for comparisons.
std::pair<TRoomStart::TKind, TDateTime> Start(const TRoomStart& AStart) { return {AStart.Kind, AStart.Time}; }
const std::pair<TRoomStart::TKind, TDateTime> NoRoom{TRoomStart::NoRoom, 0};
const std::pair<TRoomStart::TKind, TDateTime> Unreadable{TRoomStart::Unreadable, 0};
std::pair<TRoomStart::TKind, TDateTime> Known(TDateTime ATime) { return {TRoomStart::Known, ATime}; }

}  // namespace

TEST_F(RecordManagerTest, RoomsByKeyWithCharactersSpecialInStatements) {
  CreateRecordDatabase(dir.File("Client.db"));
  TDoorlockRecordManager store;
  store.Open(dir.File("Client.db"));
  ASSERT_TRUE(store.IsOpen());

  for (const std::string key : {"0101", "01'01", "x\"; drop table T_Room; --", "楼A-01"}) {
    EXPECT_EQ(Start(store.GetLastCheckInTime(key)), NoRoom) << key;
    store.UpdateLastCheckInTime(key, T1);  // a new room: inserted
    EXPECT_EQ(Start(store.GetLastCheckInTime(key)), Known(T1)) << key;
    store.UpdateLastCheckInTime(key, T2);  // a known room: changed
    EXPECT_EQ(Start(store.GetLastCheckInTime(key)), Known(T2)) << key;
    EXPECT_NE(Log().find("新建房间" + key + "\r\n"), std::string::npos) << key;
  }
  EXPECT_EQ(Start(store.GetLastCheckInTime("0102")), NoRoom);
  // Each key was created once and logged once.
  const std::string text = Log();
  std::size_t created = 0;
  for (auto pos = text.find("新建房间"); pos != std::string::npos; pos = text.find("新建房间", pos + 1)) ++created;
  EXPECT_EQ(created, 4u);

  store.SaveIssueRecord("R'1", "123", "01'01", 1, T1, T2, T2, true, "O'Brien", T1);
  SQLite::Database db(dir.File("Client.db"), SQLite::OPEN_READONLY);
  EXPECT_EQ(db.execAndGet("select RegisterId || '|' || CardNo || '|' || RoomNo || '|' || CardType || '|' || "
                          "LastCheckInTime || '|' || IsCopy || '|' || GuestName from T_IssueCardRecord")
                .getString(),
            "R'1|123|01'01|1|2010-08-26 15:30:00.123|1|O'Brien");
}

TEST_F(RecordManagerTest, DuplicateRoomRowsAndUnusableTimes) {
  CreateRecordDatabase(dir.File("Client.db"));
  {
    SQLite::Database db(dir.File("Client.db"), SQLite::OPEN_READWRITE);
    db.exec(
        "insert into T_Room values ('0101', '2010-01-01 10:00:00.000'), ('0101', '2010-02-02 10:00:00.000'), "
        "('0202', NULL), ('0303', 'yesterday')");
  }
  TDoorlockRecordManager store;
  store.Open(dir.File("Client.db"));
  EXPECT_EQ(Start(store.GetLastCheckInTime("0101")), Known(EncodeDateTime({2010, 1, 1, 10, 0, 0, 0})));
  // A room with a row is never a first card: a row without a usable time is unreadable.
  EXPECT_EQ(Start(store.GetLastCheckInTime("0202")), Unreadable);
  EXPECT_EQ(Start(store.GetLastCheckInTime("0303")), Unreadable);
  EXPECT_NE(Log().find("房间 0202 的当前卡起始时间为空\r\n"), std::string::npos) << Log();
  EXPECT_NE(Log().find("'yesterday' is not a valid date and time\r\n"), std::string::npos) << Log();
  store.UpdateLastCheckInTime("0101", T2);
  SQLite::Database db(dir.File("Client.db"), SQLite::OPEN_READONLY);
  EXPECT_EQ(
      db.execAndGet("select count(*) from T_Room where RoomNo='0101' and LastCheckInTime='2011-01-02 03:04:05.000'")
          .getInt(),
      2);
  EXPECT_EQ(Log().find("新建房间"), std::string::npos);
}

TEST_F(RecordManagerTest, MissingOrBrokenDatabaseIsLoggedNeverCreated) {
  velmor_test::TPanelLines panel;
  const TOperatorPanel shown(panel);
  velmor_test::WriteFile(dir.File("junk.db"), std::string(4096, 'x'));
  for (const std::string name : {"Client.db", "junk.db"}) {
    TDoorlockRecordManager store;
    store.Open(dir.File(name));
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(Start(store.GetLastCheckInTime("0101")), Unreadable);
    store.InsertRoom("0101", T1);
    store.UpdateLastCheckInTime("0101", T1);
    store.SaveIssueRecord("", "0", "0101", 1, T1, T1, T1, false, "Test", T1);
  }
  EXPECT_FALSE(velmor_test::FileExists(dir.File("Client.db")));
  const std::string text = Log();
  EXPECT_EQ(text.find("新建房间"), std::string::npos) << "a failed insert logged success";
  EXPECT_NE(text.find("数据库未打开：" + dir.File("Client.db")), std::string::npos) << text;
  EXPECT_NE(text.find("file is not a database"), std::string::npos) << text;
  // Records are being lost: the operator hears of it once per store, beyond the log.
  std::vector<std::string> expected;
  for (const std::string name : {"Client.db", "junk.db"})
    expected.push_back("无法写入记录数据库 " + dir.File(name) + "，此后的记录将丢失：数据库未打开：" + dir.File(name));
  EXPECT_EQ(panel.Lines, expected);
}

// A Client.db of the rollback-journal layout is switched to write-ahead logging when the host
// opens it, its rows kept; a new store starts in it.
TEST_F(RecordManagerTest, StoresRunInWriteAheadLoggingAndOldOnesAreSwitchedWithTheirRows) {
  const auto journalMode = [&](const std::string& AName) {
    SQLite::Database db(dir.File(AName), SQLite::OPEN_READONLY);
    return db.execAndGet("pragma journal_mode").getString();
  };
  CreateRecordDatabase(dir.File("New.db"));
  EXPECT_EQ(journalMode("New.db"), "wal");

  CreateRecordDatabase(dir.File("Client.db"));
  {
    SQLite::Database db(dir.File("Client.db"), SQLite::OPEN_READWRITE);
    db.exec("pragma journal_mode=delete");
    db.exec("insert into T_Room values ('0101', '2010-08-26 15:30:00.123')");
    db.exec(
        "insert into T_IssueCardRecord values ('R1', '100', '0101', 1, '2010-08-26 15:30:00.123', "
        "'2010-08-26 15:30:00.123', '2010-08-27 12:00:00.000', 0, '张三', '2010-08-26 15:31:00.000')");
  }
  EXPECT_EQ(journalMode("Client.db"), "delete");
  {
    TDoorlockRecordManager store;
    store.Open(dir.File("Client.db"));
    ASSERT_TRUE(store.IsOpen());
    EXPECT_EQ(Start(store.GetLastCheckInTime("0101")), Known(T1));
  }
  EXPECT_EQ(journalMode("Client.db"), "wal");
  const auto rows =
      velmor_test::QueryRows(dir.File("Client.db"), "select RegisterId, CardNo, GuestName from T_IssueCardRecord");
  EXPECT_EQ(rows, std::vector<std::string>{"R1|100|张三"});
}

// A card's room start and its record go in together: a fault in the second leaves the first
// undone, so the store never holds a start without the record of the card that carries it.
TEST_F(RecordManagerTest, AnIssuesStartAndRecordAreWrittenTogetherOrNotAtAll) {
  CreateRecordDatabase(dir.File("Client.db"));
  TDoorlockRecordManager store;
  store.Open(dir.File("Client.db"));
  const TIssueRecord record{"R1", "100", "0101", 1, T1, T1, T2, false, "张三", T1};
  store.SaveIssue("0101", T1, record);
  EXPECT_EQ(Start(store.GetLastCheckInTime("0101")), Known(T1));
  EXPECT_NE(Log().find("新建房间0101\r\n"), std::string::npos);
  EXPECT_EQ(velmor_test::QueryRows(dir.File("Client.db"), "select count(*) from T_IssueCardRecord"),
            std::vector<std::string>{"1"});

  // The record's table is gone (another program broke the file): the new start is not kept either.
  {
    SQLite::Database db(dir.File("Client.db"), SQLite::OPEN_READWRITE);
    db.exec("drop table T_IssueCardRecord");
  }
  store.SaveIssue("0101", T2, record);
  EXPECT_EQ(Start(store.GetLastCheckInTime("0101")), Known(T1));
  store.SaveIssue("0202", T2, record);
  EXPECT_EQ(Start(store.GetLastCheckInTime("0202")), NoRoom);
  EXPECT_EQ(Log().find("新建房间0202"), std::string::npos) << "a room logged as created that was not";
  EXPECT_NE(Log().find("no such table: T_IssueCardRecord"), std::string::npos) << Log();
}
