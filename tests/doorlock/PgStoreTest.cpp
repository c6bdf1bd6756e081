// The shared store's pieces in-process against a throwaway PostgreSQL cluster: the Database setting
// as libpq reads it and as it may be shown, failures told apart by SQLSTATE, a room's start that
// only moves forward, and writes that never land twice.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include <string>
#include <vector>

#include "HostFiles.h"
#include "Outbox.h"
#include "PgCluster.h"
#include "PgConnection.h"
#include "PgStoreOperations.h"
#include "PgStoreTools.h"
#include "TestSupport.h"

namespace {

using velmor_test::TPgCluster;
using velmor_test::TTempDir;

TEST(DatabaseSetting, IsShownWithoutItsPasswordInEveryFormLibpqReads) {
  const struct {
    const char* Setting;
    const char* Shown;
  } cases[] = {
      {"postgresql://velmor:s3cret@db.hotel:5433/cards", "postgresql://velmor:***@db.hotel:5433/cards"},
      {"postgres://velmor:a%3Fb%23c%40d%2Fe@db/cards", "postgres://velmor:***@db/cards"},
      {"postgresql://velmor@db/cards?password=p%3F%23w&sslmode=require",
       "postgresql://velmor:***@db/cards?sslmode=require"},
      {"postgresql://:pw@[::1]:5432/cards", "postgresql://:***@[::1]:5432/cards"},
      {"postgresql://velmor:pw@a:1,b:2/cards", "postgresql://velmor:***@a:1,b:2/cards"},
      {"host=db port=5433 dbname=cards user=velmor password='p w?#@%3F/\\'x'",
       "user=velmor password=*** dbname=cards host=db port=5433"},
      {"host=db dbname='my cards' sslpassword=k", "dbname='my cards' host=db sslpassword=***"},
  };
  for (const auto& c : cases) {
    EXPECT_NO_THROW(CheckDatabaseSetting(c.Setting)) << c.Setting;
    EXPECT_EQ(RedactedDatabaseSetting(c.Setting), c.Shown) << c.Setting;
  }
}

TEST(DatabaseSetting, ASettingLibpqCannotReadStopsWithoutQuotingIt) {
  for (const char* setting : {"host=db password", "host=db password='open", "postgresql://[::1", "Client.db",
                              "host=db pasword=x", "postgresql://velmor:pw@db/cards?x=%zz"}) {
    try {
      CheckDatabaseSetting(setting);
      ADD_FAILURE() << setting << " was taken";
    } catch (const std::runtime_error& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.rfind("[SysOption] Database: ", 0), 0u) << text;
      EXPECT_EQ(text.find('\n'), std::string::npos) << text;
      for (const char* secret : {"open", "pw", "%zz", "pasword"})
        if (std::string(setting).find(secret) != std::string::npos) {
          EXPECT_EQ(text.find(secret), std::string::npos) << text;
        }
    }
  }
}

class SharedStoreStatements : public ::testing::Test {
protected:
  void SetUp() override {
    if (TPgCluster::BinDir().empty()) GTEST_SKIP() << "PostgreSQL is not installed (scripts/setup.sh installs it)";
    Cluster = std::make_unique<TPgCluster>();
    CreatePgRecordTables(Cluster->Uri());
    Conn = std::make_unique<TPgConnection>(Cluster->Uri());
  }
  std::string Stored(const std::string& ARoom) const {
    const auto rows = Cluster->Rows(
        "select to_char(max(LastCheckInTime), 'YYYY-MM-DD HH24:MI:SS.MS') from T_Room where RoomNo='" + ARoom + "'");
    return rows.at(0).at(0);
  }
  std::unique_ptr<TPgCluster> Cluster;
  std::unique_ptr<TPgConnection> Conn;
};

TEST_F(SharedStoreStatements, ARoomsStartOnlyMovesForward) {
  using PgStore::TStartWrite;
  const std::string t1 = "2026-12-16 10:00:00.000", t2 = "2026-12-16 10:00:00.001", t3 = "2026-12-17 09:00:00.000";
  Cluster->Rows("insert into T_Room values ('empty', null)");
  const struct {
    std::string Room, Time;
    TStartWrite Outcome;
    std::string After;
  } steps[] = {
      {"r", t2, TStartWrite::RoomAdded, t2}, {"r", t1, TStartWrite::KeptLater, t2},
      {"r", t2, TStartWrite::KeptLater, t2}, {"r", t3, TStartWrite::Moved, t3},
      {"empty", t1, TStartWrite::Moved, t1},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(PgStore::WriteStart(*Conn, TOutboxEntry::NewId(), step.Room, step.Time), step.Outcome) << step.Time;
    EXPECT_EQ(Stored(step.Room), step.After) << step.Time;
  }
  EXPECT_EQ(Cluster->Rows("select 1 from T_Room where RoomNo='r'").size(), 1u);
}

TEST_F(SharedStoreStatements, AnEntryIsWrittenOnceHoweverOftenItIsDelivered) {
  const std::string id = TOutboxEntry::NewId();
  const PgStore::TRecordValues record = {"R1",
                                         "201009310077",
                                         "00011048576",
                                         "1",
                                         TPgParam{},
                                         "2010-06-01 12:00:00.000",
                                         "2010-06-20 12:00:00.000",
                                         "0",
                                         "张三",
                                         "2026-12-16 10:00:00.000",
                                         "8887"};
  EXPECT_TRUE(PgStore::WriteRecord(*Conn, id, record));
  EXPECT_FALSE(PgStore::WriteRecord(*Conn, id, record));
  EXPECT_EQ(Cluster->Rows("select GuestName, Encoder from T_IssueCardRecord"),
            (std::vector<std::vector<std::string>>{{"张三", "8887"}}));
  const std::string start = TOutboxEntry::NewId();
  EXPECT_EQ(PgStore::WriteStart(*Conn, start, "r", "2026-12-16 10:00:00.000"), PgStore::TStartWrite::RoomAdded);
  EXPECT_EQ(PgStore::WriteStart(*Conn, start, "r", "2026-12-18 10:00:00.000"), PgStore::TStartWrite::AlreadyDelivered);
  EXPECT_EQ(Stored("r"), "2026-12-16 10:00:00.000");
}

// What the server says decides whether an entry waits or is set aside: only its content's fault
// sets it aside.
TEST_F(SharedStoreStatements, FailuresAreToldApartBySqlState) {
  auto failure = [&](const std::string& ASetup, const std::string& ARoomTime) -> std::pair<std::string, TPgFailure> {
    if (!ASetup.empty()) Cluster->Rows(ASetup);
    TPgConnection conn(Cluster->Uri());
    try {
      PgStore::WriteStart(conn, TOutboxEntry::NewId(), "r", ARoomTime);
    } catch (const EPgError& e) {
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
      return {e.SqlState(), e.Failure()};
    }
    return {"none", TPgFailure::Retry};
  };
  EXPECT_EQ(failure("", "2026-02-30 10:00:00.000"), std::make_pair(std::string("22008"), TPgFailure::Data));
  EXPECT_EQ(failure("", "not a time"), std::make_pair(std::string("22007"), TPgFailure::Data));
  EXPECT_EQ(failure("alter database velmor set default_transaction_read_only = on", "2026-12-16 10:00:00.000"),
            std::make_pair(std::string("25006"), TPgFailure::Retry));
  Cluster->Execute("postgres", "alter database velmor reset default_transaction_read_only");
  EXPECT_EQ(failure("drop table T_Room", "2026-12-16 10:00:00.000"),
            std::make_pair(std::string("42P01"), TPgFailure::Retry));

  // A connection the server ends is lost, and waits like a store that is away.
  Cluster->Rows("select pg_terminate_backend(pid) from pg_stat_activity where application_name = 'velmor'");
  try {
    Conn->Exec("select 1");
    ADD_FAILURE() << "the terminated connection answered";
  } catch (const EPgError& e) {
    EXPECT_TRUE(e.ConnectionLost());
    EXPECT_EQ(e.Failure(), TPgFailure::Retry);
    EXPECT_FALSE(Conn->Ok());
  }
}

TEST(PgOutbox, KeepsEntriesInOrderAndSetsRefusedOnesAsideUntilPutBack) {
  TTempDir dir;
  // Its entries hold guests' names: a new outbox is for its owner and an administrators' group.
  const mode_t umask = ::umask(022);
  TOutbox outbox(dir.File("Outbox.db"));
  ::umask(umask);
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("Outbox.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  const TOutboxEntry start{TOutboxEntry::NewId(), TOutboxEntry::Room, {"r1", "2026-12-16 10:00:00.000"}};
  const TOutboxEntry later{TOutboxEntry::NewId(), TOutboxEntry::Room, {"r1", "2026-12-16 11:00:00.000"}};
  const TOutboxEntry record{TOutboxEntry::NewId(),
                            TOutboxEntry::Record,
                            {"R1", "0", "r2", "1", TPgParam{}, "2010-06-01 12:00:00.000", "2010-06-20 12:00:00.000",
                             "1", "O'Brien", "2026-12-16 10:00:00.000", "8887"}};
  outbox.Add(record);
  outbox.Add(later);
  outbox.Add(start);
  EXPECT_EQ(outbox.Oldest(false)->Values, record.Values);
  EXPECT_EQ(outbox.Oldest(true)->Id, later.Id);
  EXPECT_EQ(outbox.LatestWaitingStart("r1"), "2026-12-16 11:00:00.000");
  EXPECT_EQ(outbox.LatestWaitingStart("r2"), std::nullopt);

  outbox.Refuse(record, "value too long");
  outbox.Remove(later.Id);
  EXPECT_EQ(outbox.Waiting(), 1u);
  EXPECT_EQ(outbox.Refused(), 1u);
  std::ostringstream listed;
  outbox.List(listed);
  EXPECT_NE(listed.str().find("waiting " + start.Id + "  room r1 start 2026-12-16 10:00:00.000"), std::string::npos)
      << listed.str();
  EXPECT_NE(listed.str().find("refused " + record.Id), std::string::npos) << listed.str();
  EXPECT_NE(listed.str().find("refused: value too long"), std::string::npos) << listed.str();

  EXPECT_EQ(outbox.RetryRefused(), 1u);
  EXPECT_EQ(outbox.Refused(), 0u);
  EXPECT_EQ(outbox.Oldest(false)->Id, start.Id);
  outbox.Remove(start.Id);
  const auto back = outbox.Oldest(false);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Id, record.Id) << "the same id, so a record delivered before is not written again";
  EXPECT_EQ(back->Values, record.Values);
}

// An outbox kept by an earlier version, whose entries had no id: each gains one, once, and keeps it.
TEST(PgOutbox, AnOutboxOfAnEarlierVersionGainsIds) {
  TTempDir dir;
  velmor_test::WriteEarlierOutbox(
      dir.File("Outbox.db"), false,
      {"insert into Outbox(Kind, RoomNo, LastCheckInTime) values (1, 'r1', '2026-12-16 10:00:00.000')",
       "insert into Refused(Kind, RoomNo, CardNo, Reason) values (0, 'r2', '7', 'too long')"});
  std::string id;
  {
    TOutbox outbox(dir.File("Outbox.db"));
    const auto entry = outbox.Oldest(false);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Id.size(), 32u);
    EXPECT_EQ(entry->Values, (std::vector<TPgParam>{"r1", "2026-12-16 10:00:00.000"}));
    id = entry->Id;
    EXPECT_EQ(outbox.RetryRefused(), 1u);
  }
  TOutbox again(dir.File("Outbox.db"));
  EXPECT_EQ(again.Oldest(false)->Id, id);
  EXPECT_EQ(again.Waiting(), 2u);
}

}  // namespace
