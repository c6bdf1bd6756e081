// Hosts of several front desks sharing one PostgreSQL record store: each host a real velmor
// process with its own simulated encoder, the store a throwaway PostgreSQL cluster.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <Q518Simulator.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "CodePage.h"
#include "DateTime.h"
#include "DoorlockRecordManager.h"
#include "HostFiles.h"
#include "PgCluster.h"
#include "PgRecordStore.h"
#include "PgStoreTools.h"
#include "RecordExport.h"
#include "TcpRelay.h"
#include "TestSupport.h"

namespace {

using velmor_test::FileExists;
using velmor_test::FreePort;
using velmor_test::ReadFile;
using velmor_test::TPgCluster;
using velmor_test::TTcpRelay;
using velmor_test::TTempDir;
using velmor_test::TTestClient;
using velmor_test::TVelmor;
using velmor_test::WriteFile;
using namespace std::chrono_literals;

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

// Block 2 of a guest card: the stay's length in days, then the start's hour, day, year and month
// (whole hours: minutes are not on the card). Two cards of a room with the same check-out carry
// the same start exactly when these bytes are equal.
std::array<std::uint8_t, 4> CardTimes(const q518sim::Simulator& AEncoder) { return AEncoder.card().block2; }

std::size_t Count(const std::string& AText, const std::string& APart) {
  std::size_t n = 0;
  for (auto at = AText.find(APart); at != std::string::npos; at = AText.find(APart, at + APart.size())) ++n;
  return n;
}

// Waits up to ATimeout for ACondition, looking every 50 ms.
bool Eventually(const std::function<bool()>& ACondition, std::chrono::milliseconds ATimeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// One front desk: its data folder, its encoder, and its host once started.
class TDesk {
public:
  // ADatabase: the Database setting as Option.ini holds it (UTF-8 here, written in GBK).
  explicit TDesk(const std::string& ADatabase, int ADelayMinutes = MinutesBackToCardYears(),
                 bool AUseNativeDoorlockDb = true)
      : Port(FreePort()) {
    WriteFile(Dir.File("Option.ini"),
              Utf8ToGbk("[SysOption]\r\nWebPortNo=0\r\nDoorlockPortNo=" + std::to_string(Port) +
                        "\r\nDatabase=" + ADatabase + "\r\n[DoorlockOption]\r\nPortName=" + Encoder.devicePath() +
                        "\r\nAgentNum=258\r\nUseNativeDoorlockDb=" + (AUseNativeDoorlockDb ? "1" : "0") +
                        "\r\nSaveDoorlockRecord=1\r\nDelayMinutes=" + std::to_string(ADelayMinutes) + "\r\n"));
  }
  // Starts the host, with AEnvironment added to its environment, and waits until it listens; what
  // the panel said until then is kept in Panel.
  void Start(std::vector<std::string> AEnvironment = {}) {
    Host = std::make_unique<TVelmor>(std::vector<std::string>{"--headless", "--data-dir", Dir.Path()},
                                     std::move(AEnvironment));
    for (int i = 0; i < 20; ++i) {
      const std::string line = Host->ReadLine();
      Panel += line + "\n";
      if (line == "门锁接口监听服务器已经启动..." || line.empty()) break;
    }
    EXPECT_NE(Panel.find("门锁接口监听服务器已经启动...\n"), std::string::npos) << Panel;
  }
  std::string Send(const std::string& ARequest) const {
    TTestClient client(Port);
    client.Send(ARequest);
    return client.ReadAll();
  }
  // Stops the host with SIGTERM; its standard error. The rest of its panel is added to Panel.
  std::string Stop() {
    Host->Signal(SIGTERM);
    EXPECT_EQ(Host->Wait(), 0);
    Panel += Host->ReadAllOut();
    std::string err = Host->ReadAllErr();
    Host.reset();
    return err;
  }
  std::int64_t OutboxRows(const char* ATable = "Outbox") const {
    // The writer may be deleting what it delivered: wait for it rather than fail.
    SQLite::Database outbox(Dir.File("Outbox.db"), SQLite::OPEN_READONLY, 5000);
    return outbox.execAndGet(std::string("select count(*) from ") + ATable).getInt64();
  }
  // The daily logs, as the files hold them (GBK).
  std::string LogBytes() const {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
      if (entry.path().extension() == ".LOG") all += ReadFile(entry.path());
    return all;
  }

  TTempDir Dir;
  q518sim::Simulator Encoder;
  const std::uint16_t Port;
  std::unique_ptr<TVelmor> Host;
  std::string Panel;  // the host's standard output: its panel
};

int RunVelmor(std::vector<std::string> AArgs, std::string* AOut = nullptr) {
  TVelmor tool(std::move(AArgs));
  const std::string out = tool.ReadAllOut();
  if (AOut) *AOut = out;
  return tool.Wait();
}

// Waits up to ATimeout for the store to hold ACount issue records (of ARoomNo alone, when given).
bool RecordsArrive(const TPgCluster& AStore, std::size_t ACount, std::chrono::milliseconds ATimeout = 20s,
                   const std::string& ARoomNo = "") {
  const std::string sql =
      "select 1 from T_IssueCardRecord" + (ARoomNo.empty() ? "" : " where RoomNo = '" + ARoomNo + "'");
  return Eventually([&] { return AStore.Rows(sql).size() >= ACount; }, ATimeout);
}

// Ends every connection of the hosts (they name themselves "velmor"); how many there were.
constexpr const char* TerminateHosts =
    "select pg_terminate_backend(pid) from pg_stat_activity where application_name = 'velmor'";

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

// A record names its encoder, or none (NULL): in a store of the earlier layout once its tables are
// checked, taken at once or after waiting in the outbox, copied from Client.db (two records that
// differ in their encoder alone are two) and exported.
TEST_F(SharedStore, RecordsKeepTheirEncoderFromTheRequestToTheCopyAndTheExport) {
  // The store as an earlier version made it, with a row: the check of its tables adds the column.
  CreatePgRecordTables(Store->Uri());
  Store->Rows("alter table T_IssueCardRecord drop column Encoder");
  Store->Rows("insert into T_IssueCardRecord(RegisterId, OpratingTime) values ('R0', '2026-12-16 09:00:00')");
  CreatePgRecordTables(Store->Uri());

  TTempDir dir;
  const TDateTime t1 = EncodeDateTime({2026, 12, 16, 10, 0, 0, 0}), t2 = EncodeDateTime({2026, 12, 18, 12, 0, 0, 0});
  const TIssueRecord named{"R1", "100", "0101", 1, t1, t1, t2, false, "张三", t1, "8887"};
  {
    TPgRecordStore store(Store->Uri(), dir.File("Outbox.db"));
    store.Open();
    store.SaveIssue("0101", t1, named);
    store.SaveIssueRecord("R2", "200", "0101", 1, t1, t1, t2, false, "Test", t1);
    // The store cannot take records for now: they wait in the outbox, and follow.
    Store->Rows("alter table T_IssueCardRecord rename to T_Away");
    TIssueRecord later = named;
    later.RegisterId = "R3";
    later.Encoder = "8888";
    store.SaveIssue("0101", std::nullopt, later);
    later.RegisterId = "R4";
    later.Encoder.clear();
    store.SaveIssue("0101", std::nullopt, later);
    EXPECT_EQ(store.Pending(), 2u);
    // What the web console and /metrics tell of it.
    EXPECT_TRUE(store.Health().Shared);
    EXPECT_EQ(store.Health().Waiting, 2u);
    Store->Rows("alter table T_Away rename to T_IssueCardRecord");
    ASSERT_TRUE(Eventually([&] { return store.Pending() == 0; }, 40s));
  }
  EXPECT_EQ(Store->Rows("select RegisterId, Encoder from T_IssueCardRecord order by RegisterId"),
            (std::vector<std::vector<std::string>>{
                {"R0", "NULL"}, {"R1", "8887"}, {"R2", "NULL"}, {"R3", "8888"}, {"R4", "NULL"}}));

  // Client.db holds R1 as the store does, and once more without its encoder: only that one is new.
  CreateRecordDatabase(dir.File("Client.db"));
  {
    TDoorlockRecordManager local;
    local.Open(dir.File("Client.db"));
    TIssueRecord unnamed = named;
    unnamed.Encoder.clear();
    local.SaveIssue("0101", std::nullopt, named);
    local.SaveIssue("0101", std::nullopt, unnamed);
    std::ostringstream unsaved;
    local.Close(unsaved);
  }
  const TStoreCopy copied = CopyRecordsToPg(dir.File("Client.db"), Store->Uri());
  EXPECT_EQ(copied.Records, 1u);
  EXPECT_EQ(copied.RecordsPresent, 1u);
  EXPECT_EQ(Store->Rows("select Encoder from T_IssueCardRecord where RegisterId = 'R1' order by 1"),
            (std::vector<std::vector<std::string>>{{"8887"}, {"NULL"}}));

  // Both exports end each row with the encoder, empty when none is named.
  const std::string header =
      "RegisterId,CardNo,RoomNo,CardType,LastCheckInTime,CheckInTime,CheckOutTime,IsCopy,GuestName,OpratingTime,"
      "Encoder\r\n";
  const std::string r1 =
      "R1,100,0101,1,2026-12-16 10:00:00.000,2026-12-16 10:00:00.000,2026-12-18 12:00:00.000,0,张三,"
      "2026-12-16 10:00:00.000,";
  std::ostringstream fromClientDb, shared;
  ExportIssueRecords(dir.File("Client.db"), {}, fromClientDb);
  EXPECT_EQ(fromClientDb.str(), header + r1 + "8887\r\n" + r1 + "\r\n");
  ExportPgIssueRecords(Store->Uri(), {}, shared);
  EXPECT_EQ(shared.str().rfind(header + "R0,,,,,,,,,2026-12-16 09:00:00.000,\r\n", 0), 0u) << shared.str();
  for (const std::string& row : {r1 + "8887\r\n", r1 + "\r\n", std::string(",Test,2026-12-16 10:00:00.000,\r\n"),
                                 std::string(",张三,2026-12-16 10:00:00.000,8888\r\n")})
    EXPECT_NE(shared.str().find(row), std::string::npos) << row << shared.str();

  // A room's records alone, and none for a room that has none, from both stores alike.
  std::ostringstream roomLocal, roomShared, noneLocal, noneShared;
  ExportIssueRecords(dir.File("Client.db"), {std::nullopt, std::nullopt, "0101"}, roomLocal);
  EXPECT_EQ(roomLocal.str(), header + r1 + "8887\r\n" + r1 + "\r\n");
  ExportPgIssueRecords(Store->Uri(), {"2026-12-16", "2026-12-16", "0101"}, roomShared);
  // R1 (twice: the copy from Client.db added one without its encoder), R2, R3 and R4: every one of
  // room 0101, R0 (no room) not among them.
  std::istringstream lines(roomShared.str());
  std::vector<std::string> rooms;
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line + "\n", header);
  while (std::getline(lines, line)) {
    const std::size_t first = line.find(','), second = line.find(',', first + 1), third = line.find(',', second + 1);
    rooms.push_back(line.substr(second + 1, third - second - 1));
  }
  EXPECT_EQ(rooms, std::vector<std::string>(5, "0101")) << roomShared.str();
  ExportIssueRecords(dir.File("Client.db"), {std::nullopt, std::nullopt, "0202"}, noneLocal);
  ExportPgIssueRecords(Store->Uri(), {std::nullopt, std::nullopt, "0202"}, noneShared);
  EXPECT_EQ(noneLocal.str(), header);
  EXPECT_EQ(noneShared.str(), header);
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
  // A Client.db of the earlier layout: its records name no encoder.
  const std::string row =
      "('R1', '201009310077', '00010101', 1, '2010-08-26 15:30:00.123', '2010-08-26 15:30:00.000',"
      " '2010-08-28 12:00:00.000', 0, 'O''Brien, \"Jr\"\n张三', '2026-12-16 10:00:00.456')";
  // The same attempt twice (two rows), and one whose start is not known.
  velmor_test::WriteEarlierClientDb(
      dir.File("Client.db"),
      {"insert into T_Room values ('00010101', '2010-08-26 15:30:00.123'), ('00010102', null)",
       "insert into T_IssueCardRecord values " + row + ", " + row +
           ", ('R2', '0', '00010102', 1, null, '2010-08-26 15:30:00.000', '2010-08-28 12:00:00.000', 1, '', "
           "'2026-12-16 10:01:00.000')"});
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

// A new card's start is in the store when the new card is answered: a copy made at another desk
// right after it carries it, whatever the store held for the room before.
TEST_F(SharedStore, ACopyAtAnotherDeskRightAfterANewCardCarriesItsStart) {
  // Desk A reaches the store over a slow line: a start written after A's answer would reach the
  // store well after B's copy has read the room's. Desk B's own "now" lies ten hours further back:
  // a copy there that took its own start, for a room the store had no row for, shows it on the card.
  TTcpRelay slowLine(Store->Port(), 10ms);
  TDesk a("postgresql://velmor@127.0.0.1:" + std::to_string(slowLine.Port()) + "/velmor"),
      b(Store->Uri(), MinutesBackToCardYears() + 600);
  ASSERT_EQ(RunVelmor({"--init-db", "--data-dir", a.Dir.Path()}), 0);
  a.Start();
  b.Start();
  const std::string room = "1048576", key = "0001" + room;
  for (int round = 0; round < 20; ++round) {
    // What the store holds before the new card: every other round an older start, else no row.
    if (round % 2)
      Store->Rows("delete from T_Room where RoomNo = '" + key + "'");
    else
      Store->Rows("update T_Room set LastCheckInTime = timestamp '2009-01-01' + interval '" + std::to_string(round) +
                  " days' where RoomNo = '" + key + "'");
    ASSERT_EQ(ResultCode(a.Send(Request(room, false))), "200") << round;
    const auto newCard = CardTimes(a.Encoder);
    ASSERT_EQ(ResultCode(b.Send(Request(room, true))), "200") << round;
    EXPECT_EQ(CardTimes(b.Encoder), newCard) << "round " << round;
  }
  // Written in the requests themselves: nothing waits, and the room has one row.
  EXPECT_EQ(Store->Rows("select 1 from T_IssueCardRecord").size(), 40u);
  EXPECT_EQ(a.OutboxRows(), 0);
  EXPECT_EQ(b.OutboxRows(), 0);
  EXPECT_EQ(Store->Rows("select 1 from T_Room where RoomNo = '" + key + "'").size(), 1u);
  a.Stop();
  b.Stop();
}

// Desk A alone loses the store and queues its starts; desk B makes a later new card of the room
// meanwhile. A's starts, delivered late, must not move the room's start back.
TEST_F(SharedStore, AStartDeliveredLateNeverReplacesALaterOne) {
  TTcpRelay relay(Store->Port());
  // B's start lies three hours after A's, so that the cards (whole hours) tell them apart.
  const int delay = MinutesBackToCardYears();
  TDesk a("postgresql://velmor@127.0.0.1:" + std::to_string(relay.Port()) + "/velmor", delay),
      b(Store->Uri(), delay - 180);
  ASSERT_EQ(RunVelmor({"--init-db", "--data-dir", b.Dir.Path()}), 0);
  a.Start();
  b.Start();
  const std::string room = "1048576", key = "0001" + room,
                    startSql = "select LastCheckInTime from T_Room where RoomNo = '" + key + "'";

  relay.Cut();
  // Two new cards of the room at A: both answered, their starts and records wait.
  ASSERT_EQ(ResultCode(a.Send(Request(room, false))), "200");
  ASSERT_EQ(ResultCode(a.Send(Request(room, false))), "200");
  EXPECT_EQ(a.OutboxRows(), 4);
  ASSERT_EQ(ResultCode(b.Send(Request(room, false))), "200");
  const auto bCard = CardTimes(b.Encoder);
  ASSERT_NE(bCard, CardTimes(a.Encoder)) << "the two starts must differ on the cards";
  const auto bStart = Store->Rows(startSql);
  ASSERT_EQ(bStart.size(), 1u);

  relay.Mend();
  ASSERT_TRUE(Eventually([&] { return a.OutboxRows() == 0; }, 40s)) << "A's outbox never drained";
  EXPECT_EQ(Store->Rows("select 1 from T_IssueCardRecord where RoomNo = '" + key + "'").size(), 3u);
  EXPECT_EQ(Store->Rows(startSql), bStart) << "the room's start moved back to A's";
  // A copy at either desk carries B's start.
  ASSERT_EQ(ResultCode(b.Send(Request(room, true))), "200");
  EXPECT_EQ(CardTimes(b.Encoder), bCard);
  ASSERT_EQ(ResultCode(a.Send(Request(room, true))), "200");
  EXPECT_EQ(CardTimes(a.Encoder), bCard);
  a.Stop();
  b.Stop();

  // A said once for the room that copies made elsewhere carry an older start meanwhile.
  const std::string warning = "其他前台为该房间复制的卡";
  EXPECT_EQ(Count(GbkToUtf8(a.LogBytes()), warning), 1u);
  EXPECT_EQ(Count(a.Panel, warning), 1u) << a.Panel;
  EXPECT_EQ(Count(GbkToUtf8(b.LogBytes()), warning), 0u);
}

// A connection the server ends is replaced in the request that finds it broken.
TEST_F(SharedStore, ARequestReplacesAConnectionTheServerEnded) {
  TDesk desk(Store->Uri());
  ASSERT_EQ(RunVelmor({"--init-db", "--data-dir", desk.Dir.Path()}), 0);
  desk.Start();
  ASSERT_EQ(ResultCode(desk.Send(Request("1048576", false))), "200");
  const auto newCard = CardTimes(desk.Encoder);

  EXPECT_GE(Store->Rows(TerminateHosts).size(), 1u) << "the host's connection names itself velmor";
  EXPECT_EQ(ResultCode(desk.Send(Request("1048576", true))), "200");
  EXPECT_EQ(CardTimes(desk.Encoder), newCard);

  // A new card's start and record as well: in the store when it is answered, nothing waits.
  EXPECT_GE(Store->Rows(TerminateHosts).size(), 1u);
  EXPECT_EQ(ResultCode(desk.Send(Request("2097152", false))), "200");
  EXPECT_EQ(Store->Rows("select 1 from T_Room where RoomNo = '00012097152'").size(), 1u);
  EXPECT_EQ(Store->Rows("select 1 from T_IssueCardRecord").size(), 3u);
  EXPECT_EQ(desk.OutboxRows(), 0);
  desk.Stop();
}

// A store that answers but cannot take a write for now (read-only, its tables gone) is waited
// for like one that is away: the card is issued, its start and record wait and follow later.
TEST_F(SharedStore, WritesTheStoreCannotTakeForNowWaitAndFollowWhenItCan) {
  struct TCase {
    const char* Name;
    std::function<void(TPgCluster&)> Break;
    std::function<void(TPgCluster&, TDesk&)> Mend;
  };
  const std::vector<TCase> cases = {
      {"read-only",
       [](TPgCluster& AStore) {
         AStore.Execute("postgres", "alter database velmor set default_transaction_read_only = on");
         AStore.Execute("postgres", TerminateHosts);  // the new setting holds for new sessions
       },
       [](TPgCluster& AStore, TDesk&) {
         AStore.Execute("postgres", "alter database velmor reset default_transaction_read_only");
       }},
      {"tables dropped", [](TPgCluster& AStore) { AStore.Rows("drop table T_Room, T_IssueCardRecord"); },
       [](TPgCluster&, TDesk& ADesk) {
         EXPECT_EQ(RunVelmor({"--init-db", "--data-dir", ADesk.Dir.Path()}), 0);
       }},
  };
  TTempDir init;
  WriteFile(init.File("Option.ini"), "[SysOption]\r\nDatabase=" + Store->Uri() + "\r\n");
  ASSERT_EQ(RunVelmor({"--init-db", "--data-dir", init.Path()}), 0);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    const std::string room = std::to_string(1048576 * (i + 1)), key = "0001" + room;
    TDesk desk(Store->Uri());
    desk.Start();
    cases[i].Break(*Store);
    ASSERT_EQ(ResultCode(desk.Send(Request(room, false))), "200");
    EXPECT_FALSE(desk.Encoder.card().blank());
    EXPECT_EQ(desk.OutboxRows(), 2) << "the start and the record wait";
    cases[i].Mend(*Store, desk);
    // The writer's pause grows to 30 s while the store refuses.
    ASSERT_TRUE(RecordsArrive(*Store, 1, 40s, key));
    EXPECT_TRUE(Eventually([&] { return desk.OutboxRows() == 0; }));
    EXPECT_EQ(Store->Rows("select count(*) from T_IssueCardRecord where RoomNo = '" + key + "'"),
              (std::vector<std::vector<std::string>>{{"1"}}));
    EXPECT_EQ(Store->Rows("select r.LastCheckInTime = i.LastCheckInTime from T_Room r join T_IssueCardRecord i"
                          " on i.RoomNo = r.RoomNo where r.RoomNo = '" +
                          key + "'"),
              (std::vector<std::vector<std::string>>{{"t"}}));
    EXPECT_EQ(desk.OutboxRows("Refused"), 0) << "a refusal for now is not a refusal of the content";
    desk.Stop();
  }
}

// Killed after an entry's delivery was committed and before it left the outbox: the next start
// finds it delivered and does not write it again.
TEST_F(SharedStore, AnEntryIsDeliveredOnceEvenWhenTheHostDiesRightAfterItsCommit) {
  // Records alone (the start is the request's check-in), so that the first delivery is a record.
  TDesk desk(Store->Uri(), 0, false);
  ASSERT_EQ(RunVelmor({"--init-db", "--data-dir", desk.Dir.Path()}), 0);
  Store->Stop();
  desk.Start();
  ASSERT_EQ(ResultCode(desk.Send(Request("1048576", false))), "200");
  ASSERT_EQ(ResultCode(desk.Send(Request("2097152", false))), "200");
  EXPECT_EQ(desk.OutboxRows(), 2);
  desk.Stop();

  desk.Start({"VELMOR_TEST_KILL_AFTER_DELIVERY=1"});
  Store->Start();
  const std::optional<int> killed = desk.Host->WaitFor(40s);
  ASSERT_TRUE(killed.has_value()) << "the host did not die after delivering";
  EXPECT_EQ(*killed, 128 + SIGKILL);
  desk.Host.reset();
  EXPECT_EQ(Store->Rows("select 1 from T_IssueCardRecord").size(), 1u);
  EXPECT_EQ(desk.OutboxRows(), 2) << "the delivered entry is still in the outbox";

  desk.Start();
  ASSERT_TRUE(RecordsArrive(*Store, 2));
  EXPECT_TRUE(Eventually([&] { return desk.OutboxRows() == 0; }));
  desk.Stop();
  EXPECT_EQ(Store->Rows("select RoomNo, count(*) from T_IssueCardRecord group by RoomNo order by RoomNo"),
            (std::vector<std::vector<std::string>>{{"00011048576", "1"}, {"00012097152", "1"}}));
  EXPECT_EQ(Store->Rows("select 1 from T_Delivered").size(), 2u);
}

// The Database setting in each form libpq reads, with passwords holding every character that
// needs quoting or escaping in one form or another: the store is reached, and the password is
// shown nowhere.
TEST_F(SharedStore, EveryFormOfTheSettingReachesTheStoreAndItsPasswordIsNeverShown) {
  struct TCase {
    const char* Name;
    std::string Setting;               // "PORT" stands for the cluster's port
    std::vector<std::string> Secrets;  // pieces of the password, as it is and as it is written
    std::string Shown;                 // what the panel shows of the setting
  };
  const std::vector<TCase> cases = {
      {"key=value, quoted, escaped quote and backslash",
       R"(host=127.0.0.1 port=PORT dbname=velmor user=velmor password='Kq?#@%3F/ Rx\'y\\z')",
       {"Kq?#@%3F/", R"(Rx'y\z)", R"(Rx\'y)"},
       "password=***"},
      {"key=value, password first",
       R"(password='Pf?x #y@z/ %3Fw' host=127.0.0.1 port=PORT dbname=velmor user=velmor)",
       {"Pf?x", "#y@z/", "%3Fw"},
       "password=***"},
      {"key=value, unquoted with an escaped blank",
       R"(host=127.0.0.1 port=PORT user=velmor password=Uq?#@%3F/\ Vw9k dbname=velmor)",
       {"Uq?#@%3F/", "Vw9k"},
       "password=***"},
      {"key=value, not ASCII",
       "host=127.0.0.1 port=PORT dbname=velmor user=velmor password='口令Nq9?#'",
       {"口令Nq9", "Nq9?#"},
       "password=***"},
      {"URI, percent-encoded",
       "postgresql://velmor:Ue%3F%23%40%253F%2F%20tt9@127.0.0.1:PORT/velmor",
       {"Ue?#@%3F/", "Ue%3F%23%40%253F%2F%20tt9", "tt9@"},
       "postgresql://velmor:***@127.0.0.1:PORT/velmor"},
      {"URI, password as a parameter",
       "postgres://velmor@127.0.0.1:PORT/velmor?password=Qp%3F%23%40x%2F%20yy9",
       {"Qp?#@x/", "Qp%3F%23", "yy9"},
       "***"},
  };
  const auto withPort = [&](std::string AText) {
    if (const auto at = AText.find("PORT"); at != std::string::npos)
      AText.replace(at, 4, std::to_string(Store->Port()));
    return AText;
  };
  TTempDir init;
  WriteFile(init.File("Option.ini"), "[SysOption]\r\nDatabase=" + Store->Uri() + "\r\n");
  ASSERT_EQ(RunVelmor({"--init-db", "--data-dir", init.Path()}), 0);

  // Every host starts with the store away, so that the panel shows the setting and why it is
  // not reached; each issues a card of its own room, whose record follows when the store is back.
  Store->Stop();
  std::vector<std::unique_ptr<TDesk>> desks;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    desks.push_back(std::make_unique<TDesk>(withPort(cases[i].Setting)));
    desks.back()->Start();
    EXPECT_EQ(ResultCode(desks.back()->Send(Request(std::to_string(1048576 * (i + 1)), false))), "200")
        << cases[i].Name;
  }
  Store->Start();
  EXPECT_TRUE(RecordsArrive(*Store, cases.size(), 40s));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    TDesk& desk = *desks[i];
    const std::string key = "0001" + std::to_string(1048576 * (i + 1));
    EXPECT_EQ(Store->Rows("select 1 from T_IssueCardRecord where RoomNo = '" + key + "'").size(), 1u)
        << "the setting reaches the store";
    const std::string err = desk.Stop(), log = desk.LogBytes();
    EXPECT_NE(desk.Panel.find(withPort(cases[i].Shown)), std::string::npos) << desk.Panel;
    for (const std::string& secret : cases[i].Secrets) {
      EXPECT_EQ(desk.Panel.find(secret), std::string::npos) << secret << " on the panel:\n" << desk.Panel;
      EXPECT_EQ(err.find(secret), std::string::npos) << secret << " on standard error:\n" << err;
      EXPECT_EQ(log.find(Utf8ToGbk(secret)), std::string::npos) << secret << " in the log:\n" << GbkToUtf8(log);
      EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log, in UTF-8";
    }
  }
}

// A setting libpq cannot read stops the start with one line that says where, shows no password,
// and leaves no store behind.
TEST_F(SharedStore, ASettingLibpqCannotReadStopsTheStart) {
  struct TCase {
    std::string Setting;
    std::string Secret;  // empty: the setting holds none
  };
  const std::vector<TCase> cases = {
      {"host=127.0.0.1 port", ""},
      {"postgresql://[::1", ""},
      {"postgresql://velmor:Bx9?secret@[::1", "Bx9?secret"},  // libpq's own message repeats the URI
      {"host=127.0.0.1 user=velmor password='Ux9 unterminated", "Ux9 unterminated"},
      {"host=127.0.0.1 nosuchoption=1 password=Nx9secret", "Nx9secret"},
      {"postgresql://velmor:Qx9secret@127.0.0.1/velmor?nosuchoption=1", "Qx9secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Setting);
    TDesk desk(c.Setting);
    TVelmor host({"--headless", "--data-dir", desk.Dir.Path()});
    const std::string out = host.ReadAllOut();
    const std::optional<int> code = host.WaitFor(10s);
    ASSERT_TRUE(code.has_value()) << "the host runs:\n" << out;
    EXPECT_NE(*code, 0);
    const std::string err = host.ReadAllErr();
    EXPECT_EQ(Count(err, "\n"), 1u) << err;
    EXPECT_EQ(err.rfind("velmor: [SysOption] Database: ", 0), 0u) << err;
    EXPECT_FALSE(FileExists(desk.Dir.File("Client.db")));
    if (!c.Secret.empty()) {
      EXPECT_EQ(err.find(c.Secret), std::string::npos) << err;
      EXPECT_EQ(out.find(c.Secret), std::string::npos) << out;
      EXPECT_EQ(desk.LogBytes().find(c.Secret), std::string::npos);
    }
  }
}

TEST_F(SharedStore, TheOutboxCommandsListWhatWaits) {
  TDesk desk(Store->Uri());
  ASSERT_EQ(RunVelmor({"--init-db", "--data-dir", desk.Dir.Path()}), 0);
  Store->Stop();
  desk.Start();
  ASSERT_EQ(ResultCode(desk.Send(Request("1048576", false))), "200");

  std::string out;
  ASSERT_EQ(RunVelmor({"--outbox", "--data-dir", desk.Dir.Path()}, &out), 0);
  EXPECT_NE(out.substr(0, out.find('\n')).find("Outbox.db: 2 waiting, 0 refused"), std::string::npos) << out;
  EXPECT_NE(out.find("00011048576"), std::string::npos) << out;
  ASSERT_EQ(RunVelmor({"--outbox-retry", "--data-dir", desk.Dir.Path()}, &out), 0);
  EXPECT_NE(out.substr(0, out.find('\n')).find(" 0 "), std::string::npos) << out;
  EXPECT_NE(out.find("Outbox.db: 2 waiting, 0 refused"), std::string::npos) << out;

  Store->Start();
  ASSERT_TRUE(RecordsArrive(*Store, 1));
  EXPECT_TRUE(Eventually([&] { return desk.OutboxRows() == 0; }));
  ASSERT_EQ(RunVelmor({"--outbox", "--data-dir", desk.Dir.Path()}, &out), 0);
  EXPECT_NE(out.find("Outbox.db: 0 waiting, 0 refused"), std::string::npos) << out;
  desk.Stop();
}

// Stopped while its writer thread is busy delivering what waited: the host stops cleanly (under
// ThreadSanitizer, with no race between the writer and the objects it uses going away), and what
// was not delivered yet is still in the outbox for the next start.
TEST_F(SharedStore, AHostStopsCleanlyWhileItsWriterIsBusy) {
  TDesk desk(Store->Uri());
  ASSERT_EQ(RunVelmor({"--init-db", "--data-dir", desk.Dir.Path()}), 0);
  Store->Stop();
  desk.Start();
  constexpr int Cards = 12;
  for (int i = 0; i < Cards; ++i)
    ASSERT_EQ(ResultCode(desk.Send(Request(std::to_string(1048576 * (i + 1)), false))), "200");
  ASSERT_EQ(desk.OutboxRows(), 2 * Cards);
  Store->Start();
  // The writer picks the outbox up within a second; stop as soon as it has begun.
  ASSERT_TRUE(Eventually([&] { return desk.OutboxRows() < 2 * Cards; }, 20s));
  const std::string err = desk.Stop();
  EXPECT_EQ(err.find("ThreadSanitizer"), std::string::npos) << err;
  const std::int64_t left = desk.OutboxRows();
  EXPECT_EQ(static_cast<std::int64_t>(Store->Rows("select 1 from T_Delivered").size()) + left, 2 * Cards)
      << "every entry is either delivered or still waiting, once";
  desk.Start();
  EXPECT_TRUE(Eventually([&] { return desk.OutboxRows() == 0; }));
  desk.Stop();
  EXPECT_EQ(Store->Rows("select 1 from T_IssueCardRecord").size(), static_cast<std::size_t>(Cards));
}

}  // namespace
