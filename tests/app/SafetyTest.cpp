// What the host keeps safe from outside and from other users of the machine, run as an installer
// runs it: the encoder port the simulator run names, log lines nobody can forge, private files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include <Q518Simulator.h>

#include "ChildProcess.h"
#include "CodePage.h"
#include "HostFiles.h"
#include "TestSupport.h"

using velmor_test::FreePort;
using velmor_test::ReadFile;
using velmor_test::TTempDir;
using velmor_test::TTestClient;
using velmor_test::WriteFile;
using TChild = velmor_test::TVelmor;

namespace {

std::string IssueRequest(const std::string& AGuestName) {
  return "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterID>R1</RegisterID><BuildingCode>00</BuildingCode>"
         "<FloorCode>01</FloorCode><RoomCode>1048576</RoomCode><GuestName>" +
         AGuestName +
         "</GuestName><CheckInDate>2010-08-26</CheckInDate><CheckInTime>15:30:00</CheckInTime><CheckOutDate>"
         "2010-08-27</CheckOutDate><CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy></DoorRequest>" +
         std::string(1, '\0');
}

// The host's panel up to its listener's start line.
void WaitUntilListening(TChild& AHost) {
  std::string seen;
  for (int i = 0; i < 10; ++i) {
    const std::string line = AHost.ReadLine();
    if (line == "门锁接口监听服务器已经启动...") return;
    seen += line + "\n";
  }
  ADD_FAILURE() << "the listener did not start; the host printed:\n" << seen << AHost.ReadAllErr();
}

unsigned Mode(const std::string& APath) {
  struct stat st {};
  return ::stat(APath.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
}

// The process's umask for the life of the object.
class TUmask {
public:
  explicit TUmask(mode_t AMask) : FOld(::umask(AMask)) {}
  ~TUmask() { ::umask(FOld); }

private:
  mode_t FOld;
};

}  // namespace

// The simulator run names its terminal with --port-name: whatever form the settings file gives its
// port key (another letter case, blanks around it, the key twice), the card is written on the
// simulator. The file's ports are paths that cannot exist, so that a host that took the file's port
// would fail here rather than reach a device; the file without the key (the default, COM1) is left
// out for the same reason.
TEST(Safety, PortNameOfTheCommandLineWinsOverEveryFormOfTheFile) {
  for (const std::string key : {"portname=", " PortName = ", "PortName=", "PORTNAME="}) {
    SCOPED_TRACE(key);
    q518sim::Simulator encoder;
    TTempDir dir;
    const std::uint16_t port = FreePort();
    const std::string absent = dir.File("no-such-port");
    const std::string portLine = key == "PortName="
                                     ? key + absent + "\r\nPortName=" + dir.File("no-such-port-2") + "\r\n"
                                     : key + absent + "\r\n";
    WriteFile(dir.File("Option.ini"), "[SysOption]\r\nWebPortNo=0\r\nDoorlockPortNo=" + std::to_string(port) +
                                          "\r\n[DoorlockOption]\r\n" + portLine + "AgentNum=258\r\n");
    TChild probe({"--probe-encoder", "--data-dir", dir.Path(), "--port-name", encoder.devicePath()});
    EXPECT_EQ(probe.ReadAllOut(), "blank card\n");
    EXPECT_EQ(probe.Wait(), 0);

    TChild host({"--headless", "--data-dir", dir.Path(), "--port-name", encoder.devicePath()});
    WaitUntilListening(host);
    const auto client = TTestClient::ConnectWhenListening(port);
    client->Send(IssueRequest("李四"));
    EXPECT_NE(client->ReadAll().find("<ResultCode>200</ResultCode>"), std::string::npos);
    EXPECT_FALSE(encoder.card().blank());
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(), 0);
    EXPECT_NE(ReadFile(dir.File("Option.ini")).find("AgentNum=258"), std::string::npos) << "the file is kept";
  }
}

// A guest name holding line breaks and what looks like entries of the host's own: in the log,
// every line is either an entry that starts with its time stamp or a continuation that starts
// with a tab, and the forged "entries" are continuations.
TEST(Safety, NoRequestCanForgeALogLine) {
  q518sim::Simulator encoder;
  TTempDir dir;
  const std::uint16_t port = FreePort();
  WriteFile(dir.File("Option.ini"), velmor_test::DoorlockIni(port, encoder.devicePath()));
  TChild host({"--headless", "--data-dir", dir.Path()});
  WaitUntilListening(host);
  const std::string forged = "张三\r\n2026-12-16 10:00:00 房间(2097152)发卡成功\n2026-12-16 10:00:01 完成一次操作\r";
  const auto client = TTestClient::ConnectWhenListening(port);
  client->Send(IssueRequest(forged));
  EXPECT_NE(client->ReadAll().find("<ResultCode>200</ResultCode>"), std::string::npos);
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0);

  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    if (entry.path().extension() == ".LOG") log += GbkToUtf8(ReadFile(entry.path()));
  const std::regex entryLine("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} .*");
  std::size_t continuations = 0;
  for (std::size_t pos = 0; pos < log.size();) {
    const auto end = log.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << log;
    const std::string line = log.substr(pos, end - pos);
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    if (!line.empty() && line[0] == '\t') {
      ++continuations;  // whatever came from outside, pushed off the margin
    } else {
      EXPECT_TRUE(std::regex_match(line, entryLine)) << line;
      EXPECT_EQ(line.find("房间(2097152)"), std::string::npos) << "a forged entry: " << line;
      EXPECT_EQ(line.find(" 2026-12-16 10:00:01 完成一次操作"), std::string::npos) << "a forged entry: " << line;
    }
    pos = end + 2;
  }
  EXPECT_GE(continuations, 3u) << log;
  EXPECT_NE(log.find("\r\n\t2026-12-16 10:00:00 房间(2097152)发卡成功\r\n\t2026-12-16 10:00:01 完成一次操作"),
            std::string::npos)
      << log;
}

// Option.ini holds the administrator's hash and perhaps a database password; the stores and logs
// hold guests' names. Made under the usual umask 022, the first is for its owner alone and the
// others for an administrators' group too; a file that is there keeps its mode.
TEST(Safety, NewFilesHoldingSecretsOrGuestsArePrivate) {
  const TUmask umask(022);
  q518sim::Simulator encoder;
  TTempDir dir;
  TChild setPassword({"--set-password", "--data-dir", dir.Path()});
  setPassword.WriteInput("Secret1\n");
  ASSERT_EQ(setPassword.Wait(), 0);
  EXPECT_EQ(Mode(dir.File("Option.ini")), 0600u);

  TChild init({"--init-db", "--data-dir", dir.Path()});
  ASSERT_EQ(init.Wait(), 0);
  EXPECT_EQ(Mode(dir.File("Client.db")), 0640u);

  const std::uint16_t port = FreePort();
  WriteFile(dir.File("Option.ini"), "[SysOption]\r\nWebPortNo=0\r\nDoorlockPortNo=" + std::to_string(port) +
                                        "\r\n[DoorlockOption]\r\nPortName=" + encoder.devicePath() +
                                        "\r\nAgentNum=258\r\nSaveDoorlockRecord=1\r\n");
  ::chmod(dir.File("Option.ini").c_str(), 0644);  // an administrator's choice, kept
  TChild host({"--headless", "--data-dir", dir.Path()});
  WaitUntilListening(host);
  const auto client = TTestClient::ConnectWhenListening(port);
  client->Send(IssueRequest("李四"));
  EXPECT_NE(client->ReadAll().find("<ResultCode>200</ResultCode>"), std::string::npos);
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0);
  std::size_t logs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    if (entry.path().extension() == ".LOG") {
      ++logs;
      EXPECT_EQ(Mode(entry.path()), 0640u) << entry.path();
    }
  EXPECT_EQ(logs, 1u);
  for (const char* name : {"Client.db-wal", "Client.db-journal", "Client.db-shm"})
    if (velmor_test::FileExists(dir.File(name))) {
      EXPECT_EQ(Mode(dir.File(name)) & 0007u, 0u) << name;
    }

  TChild again({"--set-password", "--data-dir", dir.Path()});
  again.WriteInput("Secret2\n");
  ASSERT_EQ(again.Wait(), 0);
  EXPECT_EQ(Mode(dir.File("Option.ini")), 0644u);
}

// The record store serves door-lock requests alone: a police host opens none, starts no thread
// for it, and says nothing of a shared store it does not use.
TEST(Safety, OnlyADoorLockHostOpensARecordStore) {
  TTempDir dir;
  const std::uint16_t port = FreePort(), unused = FreePort();
  WriteFile(dir.File("Option.ini"), "[SysOption]\r\nWebPortNo=0\r\nPolicePortNo=" + std::to_string(port) +
                                        "\r\nDatabase=postgresql://velmor@127.0.0.1:" + std::to_string(unused) +
                                        "/velmor\r\n");
  TChild host({"--headless", "--data-dir", dir.Path(), "--mode", "police"});
  EXPECT_EQ(host.ReadLine(), "公安接口监听服务器已经启动...");
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0);
  EXPECT_EQ(host.ReadAllErr(), "");
  EXPECT_FALSE(velmor_test::FileExists(dir.File("Outbox.db")));
  EXPECT_FALSE(velmor_test::FileExists(dir.File("Client.db")));
}
