// Hosts of several front desks sharing one PostgreSQL record store: each host a real velmor
// process with its own simulated encoder, the store a throwaway PostgreSQL cluster.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <Q518Simulator.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "DateTime.h"
#include "PgCluster.h"
#include "PgRecordStore.h"
#include "TestSupport.h"

namespace {

using velmor_test::FreePort;
using velmor_test::ReadFile;
using velmor_test::TPgCluster;
using velmor_test::TTempDir;
using velmor_test::TTestClient;
using velmor_test::TVelmor;
using velmor_test::WriteFile;

constexpr const char* Password = "s3cret-Pw";

// A DelayMinutes that moves a card started now back to 2010-06-01, a year the card can hold; the
// requests' stays end nineteen days later.
int MinutesBackToCardYears() { return static_cast<int>((Now() - EncodeDate(2010, 6, 1)) * 1440); }

std::string Request(const std::string& ARoomCode, bool ACopy) {
  return "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterID>R1</RegisterID><BuildingCode>00</BuildingCode>"
         "<FloorCode>01</FloorCode><RoomCode>" +
         ARoomCode +
         "</RoomCode><GuestName>李四</GuestName><CheckInDate>2010-06-01</CheckInDate><CheckInTime>12:00:00"
         "</CheckInTime><CheckOutDate>2010-06-20</CheckOutDate><CheckOutTime>12:00:00</CheckOutTime><IsCopy>" +
         (ACopy ? "1" : "0") + "</IsCopy></DoorRequest>" + std::string(1, '\0');
}

std::string ResultCode(const std::string& AAnswer) {
  const auto start = AAnswer.find("<ResultCode>");
  return start == std::string::npos ? "no answer" : AAnswer.substr(start + 12, 3);
}

// One front desk: its data folder, its encoder, and its host once started.
class TDesk {
public:
  explicit TDesk(const std::string& AUri) : Port(FreePort()) {
    WriteFile(Dir.File("Option.ini"), "[SysOption]\r\nDoorlockPortNo=" + std::to_string(Port) + "\r\nDatabase=" + AUri +
                                          "\r\n[DoorlockOption]\r\nPortName=" + Encoder.devicePath() +
                                          "\r\nAgentNum=258\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n"
                                          "DelayMinutes=" +
                                          std::to_string(MinutesBackToCardYears()) + "\r\n");
  }
  void Start() {
    Host = std::make_unique<TVelmor>(std::vector<std::string>{"--headless", "--data-dir", Dir.Path()});
    EXPECT_EQ(Host->ReadLine(), "门锁接口监听服务器已经启动...");
  }
  std::string Send(const std::string& ARequest) const {
    TTestClient client(Port);
    client.Send(ARequest);
    return client.ReadAll();
  }
  // Stops the host with SIGTERM; its standard error.
  std::string Stop() {
    Host->Signal(SIGTERM);
    EXPECT_EQ(Host->Wait(), 0);
    std::string err = Host->ReadAllErr();
    Host.reset();
    return err;
  }
  std::int64_t OutboxRows() const {
    SQLite::Database outbox(Dir.File("Outbox.db"), SQLite::OPEN_READONLY);
    return outbox.execAndGet("select count(*) from Outbox").getInt64();
  }

  TTempDir Dir;
  q518sim::Simulator Encoder;
  const std::uint16_t Port;
  std::unique_ptr<TVelmor> Host;
};

int RunVelmor(std::vector<std::string> AArgs, std::string* AOut = nullptr) {
  TVelmor tool(std::move(AArgs));
  const std::string out = tool.ReadAllOut();
  if (AOut) *AOut = out;
  return tool.Wait();
}

// Waits up to twenty seconds for the store to hold ACount issue records.
bool RecordsArrive(const TPgCluster& AStore, std::size_t ACount) {
  for (int i = 0; i < 400; ++i) {
    if (AStore.Rows("select 1 from T_IssueCardRecord").size() >= ACount) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class SharedStore : public ::testing::Test {
protected:
  void SetUp() override {
    if (TPgCluster::BinDir().empty()) GTEST_SKIP() << "PostgreSQL is not installed (scripts/setup.sh installs it)";
    Store = std::make_unique<TPgCluster>();
  }
  std::unique_ptr<TPgCluster> Store;
};

TEST_F(SharedStore, TwoDesksCopyingAtOnceGiveEveryRoomOneStart) {
  TDesk a(Store->Uri()), b(Store->Uri());
  ASSERT_EQ(RunVelmor({"--init-db", "--data-dir", a.Dir.Path()}), 0);
  a.Start();
  b.Start();

  // 20 copies per desk over 5 rooms, all at once: no room has a row yet, so both desks race to
  // give each room its start.
  const std::vector<std::string> rooms = {"1048576", "2097152", "3145728", "4194304", "5242880"};
  std::vector<std::string> answers(40);
  {
    std::vector<std::jthread> clients;
    for (std::size_t i = 0; i < answers.size(); ++i)
      clients.emplace_back([&, i] { answers[i] = (i % 2 ? b : a).Send(Request(rooms[(i / 2) % rooms.size()], true)); });
  }
  for (const auto& answer : answers) EXPECT_EQ(ResultCode(answer), "200") << answer;

  const auto roomRows = Store->Rows("select RoomNo, count(*) from T_Room group by RoomNo order by RoomNo");
  ASSERT_EQ(roomRows.size(), rooms.size());
  for (const auto& row : roomRows) EXPECT_EQ(row[1], "1") << row[0];
  ASSERT_TRUE(RecordsArrive(*Store, answers.size()));
  EXPECT_EQ(Store->Rows("select 1 from T_IssueCardRecord").size(), answers.size());
  // Every copy of a room, at either desk, carried the one start the room's row holds.
  const auto starts = Store->Rows(
      "select r.RoomNo, count(distinct i.LastCheckInTime), min(i.LastCheckInTime) = min(r.LastCheckInTime)"
      " from T_IssueCardRecord i join T_Room r on r.RoomNo = i.RoomNo group by r.RoomNo");
  ASSERT_EQ(starts.size(), rooms.size());
  for (const auto& row : starts) {
    EXPECT_EQ(row[1], "1") << row[0];
    EXPECT_EQ(row[2], "t") << row[0];
  }
  // On the cards themselves: a copy of the same room made at each desk holds the same bytes
  // (both readers started with the same blank card, so the serial matches too).
  EXPECT_EQ(ResultCode(a.Send(Request(rooms[0], true))), "200");
  EXPECT_EQ(ResultCode(b.Send(Request(rooms[0], true))), "200");
  EXPECT_FALSE(a.Encoder.card().blank());
  EXPECT_EQ(a.Encoder.card(), b.Encoder.card());
  a.Stop();
  b.Stop();
}

// The store alone, without encoders, so that many hosts can race for the same new rooms at once:
// every host must come away with the start of whichever got there first.
TEST_F(SharedStore, ACopysStartIsReadAndSetInOneStepForEveryHost) {
  CreatePgRecordTables(Store->Uri());
  TTempDir dir;
  constexpr int Hosts = 4, ThreadsPerHost = 4, Rooms = 40;
  std::vector<std::unique_ptr<TPgRecordStore>> hosts;
  for (int h = 0; h < Hosts; ++h) {
    hosts.push_back(std::make_unique<TPgRecordStore>(Store->Uri(), dir.File("Outbox" + std::to_string(h) + ".db")));
    hosts.back()->Open();
  }
  std::vector<std::vector<TRoomStart>> seen(Hosts * ThreadsPerHost, std::vector<TRoomStart>(Rooms));
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < Hosts * ThreadsPerHost; ++t)
      threads.emplace_back([&, t] {
        for (int r = 0; r < Rooms; ++r)
          seen[t][r] = hosts[t % Hosts]->StartForCopy("room" + std::to_string(r), EncodeDate(2010, 1, 1) + t);
      });
  }
  for (int r = 0; r < Rooms; ++r) {
    for (const auto& thread : seen) {
      ASSERT_EQ(thread[r].Kind, TRoomStart::Known);
      EXPECT_EQ(thread[r].Time, seen[0][r].Time) << "room" << r;
    }
  }
  EXPECT_EQ(Store->Rows("select RoomNo from T_Room group by RoomNo having count(*) > 1").size(), 0u);
  EXPECT_EQ(Store->Rows("select 1 from T_Room").size(), static_cast<std::size_t>(Rooms));
}

TEST_F(SharedStore, WhileTheStoreIsAwayCardsAreIssuedAndTheirRecordsFollowLaterEvenAfterAKill) {
  TDesk desk(Store->Uri("velmor", Password));
  ASSERT_EQ(RunVelmor({"--init-db", "--data-dir", desk.Dir.Path()}), 0);
  desk.Start();
  ASSERT_EQ(ResultCode(desk.Send(Request("1048576", false))), "200");
  ASSERT_TRUE(RecordsArrive(*Store, 1));

  Store->Stop();
  // An issue does not need the store: the card is made and answered, its record waits.
  EXPECT_EQ(ResultCode(desk.Send(Request("2097152", false))), "200");
  EXPECT_FALSE(desk.Encoder.card().blank());
  // A copy does: its start is the shared one. Refused, and the card is left as it was.
  const q518sim::Card before = desk.Encoder.card();
  const std::size_t requestsBefore = desk.Encoder.stats().requests;
  EXPECT_EQ(ResultCode(desk.Send(Request("1048576", true))), "500");
  EXPECT_EQ(desk.Encoder.card(), before);
  EXPECT_EQ(desk.Encoder.stats().requests, requestsBefore) << "nothing was sent to the encoder";
  EXPECT_EQ(desk.OutboxRows(), 3) << "the room start and the two records wait in the outbox";

  Store->Start();
  ASSERT_TRUE(RecordsArrive(*Store, 3));
  EXPECT_EQ(Store->Rows("select RoomNo, CardNo <> '0' from T_IssueCardRecord order by OpratingTime"),
            (std::vector<std::vector<std::string>>{{"00011048576", "t"}, {"00012097152", "t"}, {"00011048576", "f"}}));
  EXPECT_EQ(Store->Rows("select 1 from T_Room where RoomNo = '00012097152'").size(), 1u);

  // Killed with a record still in the outbox: the next start sends it first.
  Store->Stop();
  EXPECT_EQ(ResultCode(desk.Send(Request("3145728", false))), "200");
  desk.Host->Signal(SIGKILL);
  desk.Host->Wait();
  const std::string err = desk.Host->ReadAllErr();
  desk.Host.reset();
  EXPECT_EQ(desk.OutboxRows(), 2);
  Store->Start();
  desk.Start();
  EXPECT_TRUE(RecordsArrive(*Store, 4));
  desk.Stop();
  EXPECT_EQ(desk.OutboxRows(), 0);

  // The store's state changes were said, and its password never.
  EXPECT_NE(err.find("共享记录库无法连接"), std::string::npos) << err;
  EXPECT_NE(err.find("共享记录库已连接：postgresql://velmor:***@127.0.0.1:"), std::string::npos) << err;
  EXPECT_EQ(err.find(Password), std::string::npos) << err;
  for (const auto& entry : std::filesystem::directory_iterator(desk.Dir.Path()))
    if (entry.path().extension() == ".LOG") {
      EXPECT_EQ(ReadFile(entry.path()).find(Password), std::string::npos);
    }
}

TEST_F(SharedStore, CopyStoreMovesClientDbOnceAndTheExportAndInitDbUseTheSharedStore) {
  TTempDir dir;
  WriteFile(dir.File("Option.ini"), "[SysOption]\r\nDatabase=" + Store->Uri("velmor", Password) + "\r\n");
  std::string out;
  ASSERT_EQ(RunVelmor({"--init-db", "--data-dir", dir.Path()}, &out), 0);
  EXPECT_NE(out.find("postgresql://velmor:***@"), std::string::npos) << out;
  EXPECT_EQ(out.find(Password), std::string::npos) << out;
  {
    SQLite::Database db(dir.File("Client.db"), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("create table T_Room (RoomNo text not null, LastCheckInTime text)");
    db.exec(
        "create table T_IssueCardRecord (RegisterId text, CardNo text, RoomNo text, CardType integer,"
        " LastCheckInTime text, CheckInTime text, CheckOutTime text, IsCopy integer, GuestName text,"
        " OpratingTime text)");
    db.exec("insert into T_Room values ('00010101', '2010-08-26 15:30:00.123'), ('00010102', null)");
    const std::string row =
        "('R1', '201009310077', '00010101', 1, '2010-08-26 15:30:00.123', '2010-08-26 15:30:00.000',"
        " '2010-08-28 12:00:00.000', 0, 'O''Brien, \"Jr\"\n张三', '2026-12-16 10:00:00.456')";
    // The same attempt twice (two rows), and one whose start is not known.
    db.exec("insert into T_IssueCardRecord values " + row + ", " + row +
            ", ('R2', '0', '00010102', 1, null, '2010-08-26 15:30:00.000', '2010-08-28 12:00:00.000', 1, '', "
            "'2026-12-16 10:01:00.000')");
  }
  // A room the store already has keeps its start there.
  Store->Rows("insert into T_Room values ('00010102', '2011-01-01 00:00:00')");

  ASSERT_EQ(RunVelmor({"--copy-store", "--data-dir", dir.Path()}, &out), 0);
  EXPECT_NE(out.find("Copied 1 rooms and 3 issue records into postgresql://velmor:***@"), std::string::npos) << out;
  EXPECT_NE(out.find("(1 rooms and 0 issue records were there already)"), std::string::npos) << out;
  EXPECT_EQ(Store->Rows("select RoomNo, to_char(LastCheckInTime, 'YYYY-MM-DD HH24:MI:SS.MS') from T_Room order by 1"),
            (std::vector<std::vector<std::string>>{{"00010101", "2010-08-26 15:30:00.123"},
                                                   {"00010102", "2011-01-01 00:00:00.000"}}));
  EXPECT_EQ(Store->Rows("select GuestName, LastCheckInTime is null, count(*) from T_IssueCardRecord group by 1, 2 "
                        "order by 3"),
            (std::vector<std::vector<std::string>>{{"", "t", "1"}, {"O'Brien, \"Jr\"\n张三", "f", "2"}}));

  // The export reads the shared store when one is set, and gives what Client.db's export gives.
  TTempDir local;
  std::filesystem::copy_file(dir.File("Client.db"), local.File("Client.db"));
  for (const char* range : {"", "2026-12-16", "2026-12-17"}) {
    std::vector<std::string> args = {"--export-records"};
    if (*range) args.insert(args.end(), {"--from", range, "--to", range});
    std::string shared, fromClientDb;
    args.insert(args.end(), {"--data-dir", dir.Path()});
    ASSERT_EQ(RunVelmor(args, &shared), 0);
    args.back() = local.Path();
    ASSERT_EQ(RunVelmor(args, &fromClientDb), 0);
    EXPECT_EQ(shared, fromClientDb) << range;
    EXPECT_EQ(std::count(shared.begin(), shared.end(), '\n'), std::string(range) == "2026-12-17" ? 1 : 6) << shared;
  }

  ASSERT_EQ(RunVelmor({"--copy-store", "--data-dir", dir.Path()}, &out), 0);
  EXPECT_NE(out.find("Copied 0 rooms and 0 issue records"), std::string::npos) << out;
  EXPECT_NE(out.find("(2 rooms and 3 issue records were there already)"), std::string::npos) << out;
  ASSERT_EQ(RunVelmor({"--init-db", "--data-dir", dir.Path()}), 0);
  EXPECT_EQ(Store->Rows("select 1 from T_IssueCardRecord").size(), 3u) << "--init-db keeps what the tables hold";
}

}  // namespace
