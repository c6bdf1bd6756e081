// The card record store on a real SQLite file: parameters, missing database, duplicate rooms.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <sstream>

#include "CodePage.h"
#include "DoorlockRecordManager.h"
#include "Globals.h"
#include "HostFiles.h"
#include "LogFile.h"
#include "OperatorNotice.h"
#include "Outbox.h"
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

TEST_F(RecordManagerTest, MissingOrBrokenDatabaseIsLoggedNeverCreatedAndWhatWaitsIsPrintedAtTheStop) {
  velmor_test::TPanelLines panel;
  const TOperatorPanel shown(panel);
  velmor_test::WriteFile(dir.File("junk.db"), std::string(4096, 'x'));
  for (const std::string name : {"Client.db", "junk.db"}) {
    TDoorlockRecordManager store;
    store.Open(dir.File(name));  // no outbox: what waits is in memory alone
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(Start(store.GetLastCheckInTime("0101")), Unreadable);
    store.InsertRoom("0101", T1);
    store.UpdateLastCheckInTime("0101", T1);
    store.SaveIssueRecord("", "0", "0'101", 1, T1, T1, T1, false, "Test", T1);
    EXPECT_EQ(store.Waiting(), 2u);
    EXPECT_EQ(store.StateText(), "记录数据库：2 条记录等待写入");
    // The room's start is known from what waits.
    EXPECT_EQ(Start(store.GetLastCheckInTime("0101")), Known(T1));
    std::ostringstream unsaved;
    store.Close(unsaved);
    EXPECT_EQ(unsaved.str(),
              "停止时仍有 2 条记录未能写入记录数据库 " + dir.File(name) +
                  "，可在 sqlite3 中执行以下语句补写：\n"
                  "update T_Room set LastCheckInTime='2010-08-26 15:30:00.123' where RoomNo='0101' and "
                  "(LastCheckInTime is null or LastCheckInTime < '2010-08-26 15:30:00.123'); insert into "
                  "T_Room(RoomNo, LastCheckInTime) select '0101', '2010-08-26 15:30:00.123' where not exists "
                  "(select 1 from T_Room where RoomNo='0101');\n"
                  "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                  "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime, Encoder) values('', '0', '0''101', "
                  "1, '2010-08-26 15:30:00.123', '2010-08-26 15:30:00.123', '2010-08-26 15:30:00.123', 0, 'Test', "
                  "'2010-08-26 15:30:00.123', null);\n");
  }
  EXPECT_FALSE(velmor_test::FileExists(dir.File("Client.db")));
  const std::string text = Log();
  EXPECT_EQ(text.find("新建房间"), std::string::npos) << "a failed insert logged success";
  EXPECT_NE(text.find("数据库未打开：" + dir.File("Client.db")), std::string::npos) << text;
  EXPECT_NE(text.find("file is not a database"), std::string::npos) << text;
  // The operator hears once per store that records wait, and why.
  std::vector<std::string> expected;
  for (const std::string name : {"Client.db", "junk.db"})
    expected.push_back("记录数据库 " + dir.File(name) +
                       " 暂时无法写入，记录先存入本地待发库，恢复后补写，现有 1 条等待：数据库未打开：" +
                       dir.File(name));
  EXPECT_EQ(panel.Lines, expected);
}

// A Client.db of the earlier layout (rollback journal, records without their encoder) is brought
// up to date when the host opens it, or by --init-db: write-ahead logging, and an Encoder column
// that its old rows hold NULL in and new records fill. A new store starts so.
TEST_F(RecordManagerTest, StoresOfTheEarlierLayoutGainWriteAheadLoggingAndTheEncoderColumnWithTheirRows) {
  const auto journalMode = [](const std::string& APath) {
    SQLite::Database db(APath, SQLite::OPEN_READONLY);
    return db.execAndGet("pragma journal_mode").getString();
  };
  CreateRecordDatabase(dir.File("New.db"));
  EXPECT_EQ(journalMode(dir.File("New.db")), "wal");
  EXPECT_EQ(
      velmor_test::QueryRows(dir.File("New.db"), "select name from pragma_table_info('T_IssueCardRecord')").back(),
      "Encoder");

  for (const bool byInitDb : {false, true}) {
    SCOPED_TRACE(byInitDb ? "--init-db" : "the host's open");
    const std::string path = dir.File(byInitDb ? "Init.db" : "Client.db");
    velmor_test::WriteEarlierClientDb(
        path, {"insert into T_Room values ('0101', '2010-08-26 15:30:00.123')",
               "insert into T_IssueCardRecord values ('R1', '100', '0101', 1, '2010-08-26 15:30:00.123', "
               "'2010-08-26 15:30:00.123', '2010-08-27 12:00:00.000', 0, '张三', '2010-08-26 15:31:00.000')"});
    EXPECT_EQ(journalMode(path), "delete");
    if (byInitDb) CreateRecordDatabase(path);
    {
      TDoorlockRecordManager store;
      store.Open(path);
      ASSERT_TRUE(store.IsOpen());
      EXPECT_EQ(Start(store.GetLastCheckInTime("0101")), Known(T1));
      TIssueRecord record{"R2", "200", "0101", 1, T1, T1, T2, true, "张三", T2, "8887"};
      store.SaveIssue("0101", std::nullopt, record);
    }
    EXPECT_EQ(journalMode(path), "wal");
    EXPECT_EQ(velmor_test::QueryRows(path, "select RegisterId, CardNo, GuestName, Encoder from T_IssueCardRecord"),
              (std::vector<std::string>{"R1|100|张三|NULL", "R2|200|张三|8887"}));
  }
  EXPECT_EQ(Log().find("Encoder"), std::string::npos) << Log();
}

// A card's room start and its record go in together: a fault in the second leaves the first
// undone, so the store never holds a start without the record of the card that carries it.
TEST_F(RecordManagerTest, AnIssuesStartAndRecordAreWrittenTogetherOrNotAtAll) {
  CreateRecordDatabase(dir.File("Client.db"));
  TDoorlockRecordManager store;
  store.Open(dir.File("Client.db"));
  const TIssueRecord record{"R1", "100", "0101", 1, T1, T1, T2, false, "张三", T1, ""};
  store.SaveIssue("0101", T1, record);
  EXPECT_EQ(Start(store.GetLastCheckInTime("0101")), Known(T1));
  EXPECT_NE(Log().find("新建房间0101\r\n"), std::string::npos);
  EXPECT_EQ(velmor_test::QueryRows(dir.File("Client.db"), "select count(*) from T_IssueCardRecord"),
            std::vector<std::string>{"1"});

  // The record's table is gone (another program broke the file): the new start is not kept either,
  // and both wait, with what comes after them.
  {
    SQLite::Database db(dir.File("Client.db"), SQLite::OPEN_READWRITE);
    db.exec("drop table T_IssueCardRecord");
  }
  store.SaveIssue("0101", T2, record);
  TIssueRecord other = record;
  other.RoomNo = "0202";
  store.SaveIssue("0202", T2, other);
  EXPECT_EQ(velmor_test::QueryRows(dir.File("Client.db"), "select RoomNo, LastCheckInTime from T_Room"),
            std::vector<std::string>{"0101|2010-08-26 15:30:00.123"});
  EXPECT_EQ(Log().find("新建房间0202"), std::string::npos) << "a room logged as created that was not";
  EXPECT_NE(Log().find("no such table: T_IssueCardRecord"), std::string::npos) << Log();
  // Once the table is back, everything arrives in order.
  CreateRecordDatabase(dir.File("Client.db"));
  ASSERT_TRUE(store.WaitUntilNoneWaiting(std::chrono::seconds(20)));
  EXPECT_EQ(velmor_test::QueryRows(dir.File("Client.db"), "select RoomNo, LastCheckInTime from T_Room order by RoomNo"),
            (std::vector<std::string>{"0101|2011-01-02 03:04:05.000", "0202|2011-01-02 03:04:05.000"}));
  EXPECT_EQ(velmor_test::QueryRows(dir.File("Client.db"), "select count(*) from T_IssueCardRecord"),
            std::vector<std::string>{"2"});
  EXPECT_NE(Log().find("新建房间0202\r\n"), std::string::npos) << Log();
}

// Another program holds Client.db: what a request writes waits in the outbox, and copies read it;
// later requests queue behind it at once; when the lock goes, everything arrives, a start delivered
// late never moves a room's start back, and a record already there is not added twice. What a
// stopped host left in the outbox is delivered by the next one.
TEST_F(RecordManagerTest, WhatALockedStoreCannotTakeWaitsInTheOutboxAndArrivesOnce) {
  velmor_test::TPanelLines panel;
  const TOperatorPanel shown(panel);
  CreateRecordDatabase(dir.File("Client.db"));
  const TDateTime T3 = EncodeDateTime({2012, 1, 1, 0, 0, 0, 0});
  const TIssueRecord first{"R1", "100", "0101", 1, T2, T2, T3, false, "张三", T2, "8887"};
  const TIssueRecord second{"R2", "200", "0303", 1, T2, T2, T3, false, "O'Brien", T2, ""};
  {
    SQLite::Database other(dir.File("Client.db"), SQLite::OPEN_READWRITE);
    other.exec("insert into T_Room values ('0303', '2012-01-01 00:00:00.000')");
    TDoorlockRecordManager store;
    store.Open(dir.File("Client.db"), dir.File("Outbox.db"));
    other.exec("begin exclusive");
    store.SaveIssue("0101", T2, first);
    EXPECT_EQ(Start(store.GetLastCheckInTime("0101")), Known(T2));
    // A copy of a room known nowhere: its start is the candidate, which waits too.
    EXPECT_EQ(Start(store.StartForCopy("0202", T1)), Known(T1));
    // An older start of a room whose stored start is later, and its record.
    store.SaveIssue("0303", T2, second);
    EXPECT_EQ(Start(store.GetLastCheckInTime("0303")), Known(T3));
    EXPECT_EQ(store.Waiting(), 5u);
    EXPECT_EQ(velmor_test::QueryRows(dir.File("Outbox.db"), "select count(*) from Outbox"),
              std::vector<std::string>{"5"});
    other.exec("rollback");
    ASSERT_TRUE(store.WaitUntilNoneWaiting(std::chrono::seconds(20)));
    // A stop between a delivery and its removal leaves the entry in the outbox: it comes again.
    TOutbox(dir.File("Outbox.db")).Add(TOutboxEntry::ForRecord(second));
    other.exec("begin exclusive");
    store.SaveIssue("0404", T3, std::nullopt);
    std::ostringstream unsaved;
    store.Close(unsaved);
    other.exec("rollback");
    EXPECT_EQ(unsaved.str(), "") << "what the outbox keeps is no concern of the stop";
  }
  {
    TDoorlockRecordManager store;
    store.Open(dir.File("Client.db"), dir.File("Outbox.db"));
    ASSERT_TRUE(store.WaitUntilNoneWaiting(std::chrono::seconds(20)));
  }
  EXPECT_EQ(velmor_test::QueryRows(dir.File("Client.db"), "select RoomNo, LastCheckInTime from T_Room order by RoomNo"),
            (std::vector<std::string>{"0101|2011-01-02 03:04:05.000", "0202|2010-08-26 15:30:00.123",
                                      "0303|2012-01-01 00:00:00.000", "0404|2012-01-01 00:00:00.000"}));
  EXPECT_EQ(velmor_test::QueryRows(dir.File("Client.db"),
                                   "select RegisterId, GuestName, Encoder from T_IssueCardRecord order by 1"),
            (std::vector<std::string>{"R1|张三|8887", "R2|O'Brien|NULL"}));
  const std::string waiting =
      "记录数据库 " + dir.File("Client.db") + " 暂时无法写入，记录先存入本地待发库，恢复后补写，现有 ";
  const std::string done = "记录数据库 " + dir.File("Client.db") + " 已恢复写入，等待的记录已全部补写";
  EXPECT_EQ(panel.Lines, (std::vector<std::string>{waiting + "2 条等待：database is locked", done + "（5 条）",
                                                   waiting + "1 条等待：database is locked",
                                                   waiting + "2 条等待：上次运行留下的记录", done + "（2 条）"}));
}

// A record names the encoder that made its card, or none (NULL), whether Client.db takes it at
// once or it waits in the outbox while another program holds the file.
TEST_F(RecordManagerTest, ARecordKeepsItsEncoderOrNoneDirectlyAndThroughTheOutbox) {
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "through the outbox" : "directly");
    TTempDir files;
    CreateRecordDatabase(files.File("Client.db"));
    SQLite::Database other(files.File("Client.db"), SQLite::OPEN_READWRITE);
    TDoorlockRecordManager store;
    store.Open(files.File("Client.db"), files.File("Outbox.db"));
    if (locked) other.exec("begin exclusive");
    store.SaveIssue("0101", T1, TIssueRecord{"R1", "100", "0101", 1, T1, T1, T2, false, "张三", T1, "8887"});
    store.SaveIssue("0202", std::nullopt, TIssueRecord{"R2", "0", "0202", 1, 0, T1, T2, true, "李四", T1, ""});
    store.SaveIssueRecord("R3", "300", "0303", 1, T1, T1, T2, false, "Test", T1);
    EXPECT_EQ(store.Waiting(), locked ? 4u : 0u);
    // What the web console and /metrics tell, read while the writer waits for the database.
    EXPECT_FALSE(store.Health().Shared);
    EXPECT_EQ(store.Health().Waiting, locked ? 4u : 0u);
    if (locked) other.exec("rollback");
    ASSERT_TRUE(store.WaitUntilNoneWaiting(std::chrono::seconds(20)));
    EXPECT_EQ(velmor_test::QueryRows(files.File("Client.db"),
                                     "select RegisterId, Encoder from T_IssueCardRecord order by RegisterId"),
              (std::vector<std::string>{"R1|8887", "R2|NULL", "R3|NULL"}));
  }
}

// What a host of the earlier layout left in the outbox (records without an encoder) is delivered
// by the next one, those records naming none.
TEST_F(RecordManagerTest, AnOutboxOfTheEarlierLayoutIsDelivered) {
  CreateRecordDatabase(dir.File("Client.db"));
  velmor_test::WriteEarlierOutbox(
      dir.File("Outbox.db"), true,
      {"insert into Outbox(Kind, RoomNo, LastCheckInTime, EntryId) values (1, '0101', '2010-08-26 15:30:00.123', 'a')",
       "insert into Outbox(Kind, RoomNo, RegisterId, CardNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime,"
       " IsCopy, GuestName, OpratingTime, EntryId) values (0, '0101', 'R1', '100', 1, '2010-08-26 15:30:00.123',"
       " '2010-08-26 15:30:00.123', '2011-01-02 03:04:05.000', 0, '张三', '2010-08-26 15:31:00.000', 'b')"});
  {
    TDoorlockRecordManager store;
    store.Open(dir.File("Client.db"), dir.File("Outbox.db"));
    ASSERT_TRUE(store.WaitUntilNoneWaiting(std::chrono::seconds(20)));
  }
  EXPECT_EQ(velmor_test::QueryRows(dir.File("Client.db"), "select RoomNo, LastCheckInTime from T_Room"),
            std::vector<std::string>{"0101|2010-08-26 15:30:00.123"});
  EXPECT_EQ(
      velmor_test::QueryRows(dir.File("Client.db"),
                             "select RegisterId, CardNo, CheckOutTime, GuestName, Encoder from T_IssueCardRecord"),
      std::vector<std::string>{"R1|100|2011-01-02 03:04:05.000|张三|NULL"});
  EXPECT_EQ(velmor_test::QueryRows(dir.File("Outbox.db"), "select count(*) from Outbox"),
            std::vector<std::string>{"0"});
}
