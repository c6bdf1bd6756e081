// Client.db in trouble under the real program: held by another program, read-only, and on a full
// file system. Cards are issued throughout, a copy made meanwhile carries the new card's start, and
// every record and start arrives once the trouble ends; a host stopped with records that only its
// memory holds prints them.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include <Q518Simulator.h>

#include "ChildProcess.h"
#include "DateTime.h"
#include "HostFiles.h"
#include "TestSupport.h"

using velmor_test::TChild;
using velmor_test::TTempDir;
using velmor_test::TTestClient;

namespace {

std::string Issue(const std::string& ARoom, bool ACopy) {
  return velmor_test::IssueRequest(ARoom, "2010-06-01", "12:00:00", "2010-06-03", "12:00:00", ACopy ? "1" : "0") +
         std::string(1, '\0');
}

std::string Ask(std::uint16_t APort, const std::string& ARequest) {
  const auto client = TTestClient::ConnectWhenListening(APort);
  client->Send(ARequest);
  return client->ReadAll();
}

std::string CardNo(const std::string& AAnswer) {
  const auto at = AAnswer.find("<CardNo>");
  if (at == std::string::npos) return "";
  return AAnswer.substr(at + 8, AAnswer.find("</CardNo>") - at - 8);
}

// Reads standard output until a line holds AText; false when the program falls silent first.
bool ReadUntil(TChild& AHost, const std::string& AText) {
  for (std::string line = AHost.ReadLine(); !line.empty(); line = AHost.ReadLine())
    if (line.find(AText) != std::string::npos) return true;
  return false;
}

// Fills the file system of ADirectory until it takes no more.
void Fill(const std::string& ADirectory) {
  const int fd = ::open((ADirectory + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::string chunk(65536, 'x');
  while (::write(fd, chunk.data(), chunk.size()) > 0) {
  }
  ::close(fd);
}

// A host on a data folder, the simulator on its port.
struct TFaultHost {
  q518sim::Simulator Encoder;
  TTempDir Dir;
  std::uint16_t Port = velmor_test::FreePort();

  TFaultHost() {
    // Stays start now less the delay: the delay puts that start in 2010, in the locks' cycle.
    const auto delay = static_cast<long long>((Now() - EncodeDate(2010, 6, 1)) * 1440);
    velmor_test::WriteFile(Dir.File("Option.ini"),
                           velmor_test::DoorlockIni(Port, Encoder.devicePath(),
                                                    "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\nDelayMinutes=" +
                                                        std::to_string(delay) + "\r\n"));
  }

  // A new card for ARoom and a copy of it: both answered "200" with the same number, and the
  // copy's card carries the new card's start and stay.
  void IssueAndCopy(const std::string& ARoom) {
    const std::string issued = Ask(Port, Issue(ARoom, false));
    ASSERT_NE(issued.find("<ResultCode>200</ResultCode>"), std::string::npos) << issued;
    const auto card = Encoder.card();
    const std::string copied = Ask(Port, Issue(ARoom, true));
    ASSERT_NE(copied.find("<ResultCode>200</ResultCode>"), std::string::npos) << copied;
    EXPECT_EQ(CardNo(copied), CardNo(issued));
    EXPECT_EQ(Encoder.card().block2, card.block2);
  }
};

// What Client.db holds of the rooms' cards: each room with the records of its new card and its
// copy, both carrying the room's start.
std::vector<std::string> Arrived(const std::string& AClientDb) {
  return velmor_test::QueryRows(AClientDb,
                                "select r.RoomNo, count(*), sum(i.IsCopy), min(i.LastCheckInTime = r.LastCheckInTime) "
                                "from T_Room r join T_IssueCardRecord i on i.RoomNo = r.RoomNo group by r.RoomNo");
}

const char* const WaitLine = "暂时无法写入";
const char* const DoneLine = "已全部补写";

}  // namespace

// Another program holds Client.db past the busy time-out.
TEST(RecordFaults, AStoreHeldByAnotherProgram) {
  TFaultHost run;
  ASSERT_EQ(TChild(VELMOR_BINARY, {"--init-db", "--data-dir", run.Dir.Path()}).Wait(), 0);
  TChild host(VELMOR_BINARY, {"--headless", "--data-dir", run.Dir.Path()});
  SQLite::Database other(run.Dir.File("Client.db"), SQLite::OPEN_READWRITE);
  other.exec("begin exclusive");
  run.IssueAndCopy("1048576");
  run.IssueAndCopy("2097152");
  EXPECT_TRUE(ReadUntil(host, WaitLine));
  EXPECT_EQ(velmor_test::QueryRows(run.Dir.File("Outbox.db"), "select count(*) from Outbox"),
            std::vector<std::string>{"6"});  // each room's start and its two records
  other.exec("rollback");
  ASSERT_TRUE(ReadUntil(host, DoneLine));
  EXPECT_EQ(Arrived(run.Dir.File("Client.db")), (std::vector<std::string>{"00011048576|2|1|1", "00012097152|2|1|1"}));
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0);
}

// Client.db is read-only to the host: it runs as root, so it is started without the right to
// override a file's mode.
TEST(RecordFaults, AReadOnlyStore) {
  TFaultHost run;
  ASSERT_EQ(TChild(VELMOR_BINARY, {"--init-db", "--data-dir", run.Dir.Path()}).Wait(), 0);
  ::chmod(run.Dir.File("Client.db").c_str(), 0444);
  TChild host("/usr/bin/setpriv", {"--bounding-set", "-dac_override,-dac_read_search", VELMOR_BINARY, "--headless",
                                   "--data-dir", run.Dir.Path()});
  const std::string first = host.ReadLine();
  if (first.empty()) GTEST_SKIP() << "setpriv cannot drop the override here: " << host.ReadAllErr();
  run.IssueAndCopy("1048576");
  ASSERT_TRUE(ReadUntil(host, WaitLine));
  ::chmod(run.Dir.File("Client.db").c_str(), 0644);
  ASSERT_TRUE(ReadUntil(host, DoneLine));
  EXPECT_EQ(Arrived(run.Dir.File("Client.db")), std::vector<std::string>{"00011048576|2|1|1"});
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0);
}

// The data folder is a small file system of its own that fills up. The outbox cannot be written
// either: what waits is in memory. Once space is freed it all arrives; a host stopped while the
// file system is full prints what it holds.
TEST(RecordFaults, AFullFileSystem) {
  for (const bool stopWhileFull : {false, true}) {
    TFaultHost run;
    // In a mount namespace of its own, as its root, the host gets a 1 MiB file system for its data.
    const std::string data = run.Dir.Path() + "/data";
    std::filesystem::create_directory(data);
    TChild host("/usr/bin/unshare",
                {"-rm", "sh", "-c",
                 "mount -t tmpfs -o size=1m tmpfs \"$1/data\" && cp \"$1/Option.ini\" \"$1/data/\" && "
                 "\"$2\" --init-db --data-dir \"$1/data\" && exec \"$2\" --headless --data-dir \"$1/data\"",
                 "sh", run.Dir.Path(), VELMOR_BINARY});
    const std::string first = host.ReadLine();
    if (first.empty()) GTEST_SKIP() << "no mount namespace here: " << host.ReadAllErr();
    // The folder as the host sees it.
    const std::string seen = "/proc/" + std::to_string(host.Pid()) + "/root" + data;
    Fill(seen);
    run.IssueAndCopy("1048576");
    ASSERT_TRUE(ReadUntil(host, WaitLine));
    if (stopWhileFull) {
      host.Signal(SIGTERM);
      EXPECT_EQ(host.Wait(), 0);
      const std::string err = host.ReadAllErr();
      EXPECT_NE(err.find("条记录未能写入记录数据库"), std::string::npos) << err;
      EXPECT_NE(err.find("insert into T_Room(RoomNo, LastCheckInTime) select '00011048576'"), std::string::npos) << err;
      std::size_t records = 0;
      for (auto at = err.find("insert into T_IssueCardRecord("); at != std::string::npos;
           at = err.find("insert into T_IssueCardRecord(", at + 1))
        ++records;
      EXPECT_EQ(records, 2u) << err;
      continue;
    }
    std::filesystem::remove(seen + "/filler");
    ASSERT_TRUE(ReadUntil(host, DoneLine));
    // The database layer resolves the path to the host's folder out of its namespace: a copy is
    // read instead (nothing is written once all has arrived).
    for (const char* file : {"/Client.db", "/Client.db-wal"})
      std::filesystem::copy_file(seen + file, run.Dir.Path() + file);
    EXPECT_EQ(Arrived(run.Dir.File("Client.db")), std::vector<std::string>{"00011048576|2|1|1"});
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(), 0);
  }
}
