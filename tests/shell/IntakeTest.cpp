// The request intake over real loopback TCP: framing, limits, decoding, refusals, stopping.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <iostream>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "CodePage.h"
#include "Consts.h"
#include "Globals.h"
#include "InterfaceServer.h"
#include "LogFile.h"
#include "Startup.h"
#include "SysOption.h"
#include "TestSupport.h"

using velmor_test::ReadFile;
using velmor_test::TTempDir;
using velmor_test::TTestClient;
using velmor_test::WriteFile;

namespace {

// Collects panel lines under a lock so that AddLine and Lines may run on different threads; Lines
// returns a copy, so the caller can inspect it after the lock is released.
class TRecordingMemo final : public TInfoMemo {
public:
  void AddLine(const std::string& ALine) override {
    std::lock_guard lock(FLock);
    FLines.push_back(ALine);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(FLock);
    return FLines;
  }

private:
  std::mutex FLock;
  std::vector<std::string> FLines;
};

// What the handlers saw, and a gate that holds a handler until the test opens it.
struct TRecorder {
  // Guards every field below; each change is followed by a notify on Changed so that WaitFor
  // re-checks its predicate.
  std::mutex Lock;
  std::condition_variable Changed;
  // Counted in the handler's constructor and destructor: equal counts after the server goes idle
  // mean every handler it made was destroyed, including one whose request threw.
  int Created = 0;
  int Freed = 0;
  std::vector<std::string> Requests;
  // A "block" request waits until this is true; TearDown sets it, so a test that fails early
  // cannot leave a handler stuck.
  bool GateOpen = false;

  // The predicate runs with Lock held, so it may read the fields directly; false means it still
  // failed after twenty seconds.
  template <class Pred>
  bool WaitFor(Pred APred) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, std::chrono::seconds(20), APred);
  }
};

// Answers "issue" with the success text, "throw" by throwing, "block" after the gate opens, and
// anything else with "got:" and the request.
class TTestHandler final : public TMessageHandler {
public:
  // The count rises when the server makes the handler, which the tests use to learn that every
  // connection has one before any request is sent.
  TTestHandler(TInfoMemo& AMemo, TRecorder& ARecorder) : TMessageHandler(AMemo), FRecorder(ARecorder) {
    std::lock_guard lock(FRecorder.Lock);
    ++FRecorder.Created;
    FRecorder.Changed.notify_all();
  }
  ~TTestHandler() override {
    std::lock_guard lock(FRecorder.Lock);
    ++FRecorder.Freed;
    FRecorder.Changed.notify_all();
  }
  // The request is recorded before the gate wait, so a test can see the handler is busy; the wait
  // releases Lock, letting the test open the gate.
  void HandleMessage(TConnection& AThread, const std::string& ARequest) override {
    {
      std::unique_lock lock(FRecorder.Lock);
      FRecorder.Requests.push_back(ARequest);
      FRecorder.Changed.notify_all();
      if (ARequest == "block") FRecorder.Changed.wait(lock, [this] { return FRecorder.GateOpen; });
    }
    // Leaves the inner scope first, so Lock is not held when the exception leaves the handler; the
    // tests expect the connection closed without an answer.
    if (ARequest == "throw") throw std::runtime_error("handler failed");
    // The expected answers end in a NUL that this call is not given, so the terminator comes from
    // WriteResponse or the layers below it.
    WriteResponse(AThread, ARequest == "issue" ? "发卡成功" : "got:" + ARequest);
  }

private:
  TRecorder& FRecorder;
};

class IntakeTest : public testing::Test {
protected:
  // Writes Option.ini (door-lock port 0: any free port) and starts the host objects and listener.
  void Start(const std::string& AExtraSysOptionLines = "") {
    // Extra lines land inside [SysOption], after the port setting.
    WriteFile(dir.File("Option.ini"), "[SysOption]\r\nDoorlockPortNo=0\r\n" + AExtraSysOptionLines);
    objects = std::make_unique<THostObjects>(dir.Path());
    InterfaceMode = 1;
    // The factory ignores its int and returns a new handler on every call, all sharing one
    // recorder.
    server = std::make_unique<TInterfaceServer>(memo, *SysOption, [this](int, TInfoMemo& AMemo) {
      return std::make_unique<TTestHandler>(AMemo, recorder);
    });
    server->StartServer();
    // Read only after StartServer, because port 0 is replaced by the port actually bound.
    port = server->Port();
  }
  // The gate opens before the server is destroyed so that a handler waiting on "block" can finish;
  // the server goes before the host objects, the reverse of their creation in Start.
  void TearDown() override {
    {
      std::lock_guard lock(recorder.Lock);
      recorder.GateOpen = true;
      recorder.Changed.notify_all();
    }
    server.reset();
    objects.reset();
  }

  // One connection per exchange; ReadAll returns everything received until the host closes.
  std::string Exchange(const std::string& ABytes) {
    TTestClient client(port);
    client.Send(ABytes);
    return client.ReadAll();
  }
  // The log is stored as GBK and converted so that the tests compare UTF-8 text.
  std::string Log() { return GbkToUtf8(ReadFile(LogFile->FileName)); }

  TTempDir dir;
  TRecordingMemo memo;
  TRecorder recorder;
  std::unique_ptr<THostObjects> objects;
  std::unique_ptr<TInterfaceServer> server;
  std::uint16_t port = 0;
};

}  // namespace

TEST_F(IntakeTest, FramesOneRequestPerConnection) {
  Start();
  struct Case {
    std::string sent;
    std::string request;  // what the handler is given
    std::string answer;   // what comes back before the host closes
  };
  // The explicit length keeps the trailing NUL: 12 bytes of UTF-8 plus one.
  const std::string issued("\xE5\x8F\x91\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F\0", 13);  // "发卡成功" + NUL
  // Bytes after the first NUL are dropped ("second"), and text that is not valid one-to-three-byte
  // UTF-8 reaches the handler as an empty request rather than being refused.
  const Case cases[] = {
      {std::string("<a/>\0", 5), "<a/>", std::string("got:<a/>\0", 9)},
      {std::string("\0", 1), "", std::string("got:\0", 5)},
      {std::string("first\0second\0", 13), "first", std::string("got:first\0", 10)},
      {std::string("issue\0", 6), "issue", issued},
      {std::string("中文\0", 7), "中文", std::string("got:中文\0", 11)},
      {std::string("\xB7\xA2\xBF\xA8\0", 5), "", std::string("got:\0", 5)},             // GBK
      {std::string("a\xF0\x9F\x98\x80\0", 6), "", std::string("got:\0", 5)},              // four bytes
      {std::string("\xC3\x28\0", 3), "", std::string("got:\0", 5)},                      // broken
      {std::string("throw\0", 6), "throw", ""},  // a failing handler: closed without a response
  };
  for (const auto& c : cases) {
    const std::size_t before = recorder.Requests.size();
    EXPECT_EQ(Exchange(c.sent), c.answer) << testing::PrintToString(c.sent);
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Requests.size() == before + 1; }));
    EXPECT_EQ(recorder.Requests.back(), c.request);
  }
  // Once idle, Created equal to Freed shows that every per-connection handler, including the one
  // that threw, was destroyed.
  ASSERT_TRUE(server->WaitUntilIdle(std::chrono::seconds(10)));
  std::lock_guard lock(recorder.Lock);
  EXPECT_EQ(recorder.Created, recorder.Freed);
}

TEST_F(IntakeTest, RequestArrivingInPieces) {
  Start();
  TTestClient client(port);
  // The host must join reads until it sees the NUL; the answer repeats the whole request.
  for (const char* piece : {"<Door", "Request type=\"Read", "Card\"/>"}) {
    client.Send(piece);
    // The pieces are meant to travel apart, as a slow client sends them.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  client.Send(std::string("\0", 1));
  EXPECT_EQ(client.ReadAll(), std::string("got:<DoorRequest type=\"ReadCard\"/>") + '\0');
}

TEST_F(IntakeTest, LengthLimitIs16384BytesBeforeTheNul) {
  Start();
  // 16384 bytes before the NUL are accepted; one more byte closes the connection without an
  // answer, and the request never reaches a handler.
  const std::string longest(16384, 'a');
  EXPECT_EQ(Exchange(longest + '\0'), "got:" + longest + '\0');
  EXPECT_EQ(Exchange(longest + "a" + '\0'), "");
  ASSERT_TRUE(server->WaitUntilIdle(std::chrono::seconds(10)));
  std::lock_guard lock(recorder.Lock);
  EXPECT_EQ(recorder.Requests.size(), 1u) << "the over-long request reached a handler";
  EXPECT_EQ(recorder.Created, recorder.Freed);
}

TEST_F(IntakeTest, ClientThatLeavesBeforeTheNulGetsNothingAndLeavesNoThread) {
  Start();
  {
    TTestClient client(port);
    client.Send("<DoorRequest");
    // End of stream without a NUL: the host answers nothing, runs no handler, and still serves the
    // next client.
    client.ShutdownWrite();
    EXPECT_EQ(client.ReadAll(), "");
  }
  ASSERT_TRUE(server->WaitUntilIdle(std::chrono::seconds(10)));
  EXPECT_TRUE(recorder.Requests.empty());
  EXPECT_EQ(Exchange(std::string("next\0", 5)), std::string("got:next\0", 9));
}

TEST_F(IntakeTest, AddressOutsideAllowedClientsIsRefusedUnreadAndLogged) {
  // Two usable entries and two unusable ones; each unusable one is logged and skipped without
  // failing the start.
  Start("AllowedClients=10.1.2.3, 127.0.0.2, nonsense, 300.1.1.1/8\r\n");
  {
    TTestClient client(port);  // from 127.0.0.1
    client.Send(std::string("issue\0", 6));
    EXPECT_EQ(client.ReadAll(), "");
  }
  EXPECT_EQ(Exchange(std::string("x\0", 2)), "");
  // 127.0.0.2 is on the list.
  TTestClient allowed(port, "127.0.0.2");
  allowed.Send(std::string("issue\0", 6));
  // 13 bytes: the 12-byte UTF-8 success text plus its NUL.
  EXPECT_EQ(allowed.ReadAll().size(), 13u);

  ASSERT_TRUE(server->WaitUntilIdle(std::chrono::seconds(10)));
  EXPECT_EQ(recorder.Requests, std::vector<std::string>{"issue"});
  const std::string log = Log();
  EXPECT_NE(log.find("拒绝来自 127.0.0.1 的连接：该地址不在允许的客户端列表中\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("允许的客户端列表中的无效项已忽略：nonsense\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("允许的客户端列表中的无效项已忽略：300.1.1.1/8\r\n"), std::string::npos) << log;
}

TEST_F(IntakeTest, CidrBlockAllowsItsWholeRange) {
  Start("AllowedClients=127.0.0.0/8\r\n");
  TTestClient client(port, "127.0.0.9");
  client.Send(std::string("a\0", 2));
  EXPECT_EQ(client.ReadAll(), std::string("got:a\0", 6));
}

TEST_F(IntakeTest, PanelLinesAndCleanStopWithIdleClients) {
  Start();
  EXPECT_EQ(memo.Lines(), std::vector<std::string>{"门锁接口监听服务器已经启动..."});
  std::vector<std::unique_ptr<TTestClient>> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<TTestClient>(port));
  // Waiting for three handlers makes sure all three connections are accepted before the stop.
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Created == 3; }));

  server->StopServer();  // must not wait for clients that never send
  EXPECT_EQ(memo.Lines().back(), "接口监听服务器已经停止。");
  EXPECT_EQ(server->WorkerCount(), 0u);
  for (auto& client : idle) EXPECT_EQ(client->ReadAll(), "");
  // TTestClient throws when the connect is refused, so a throw here means the listener is closed.
  EXPECT_THROW(TTestClient{port}, std::runtime_error) << "still listening after the stop";
  EXPECT_TRUE(recorder.Requests.empty());
}

TEST_F(IntakeTest, StopGivesUpAfterFiveSecondsButTheWorkerIsStillAwaited) {
  Start();
  TTestClient client(port);
  client.Send(std::string("block\0", 6));
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Requests.size() == 1; }));

  // A handler held at the gate keeps its worker busy, so StopServer gives up by throwing this
  // message instead of returning.
  try {
    server->StopServer();
    ADD_FAILURE() << "StopServer returned while a handler was busy";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Terminate Thread Timeout");
  }
  {
    std::lock_guard lock(recorder.Lock);
    recorder.GateOpen = true;
    recorder.Changed.notify_all();
  }
  server.reset();  // joins the worker before anything it uses goes away
  std::lock_guard lock(recorder.Lock);
  EXPECT_EQ(recorder.Freed, 1);
}

TEST_F(IntakeTest, FiveHundredClientsAtOnce) {
  // 500 clients and their 500 server ends need more than the usual 1024 descriptors with margin.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  // The soft limit is raised only when the hard limit permits 4096.
  if (files.rlim_cur < 4096 && files.rlim_max >= 4096) {
    files.rlim_cur = 4096;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  // Where the descriptor limit cannot be raised, as many clients as it allows (each takes two).
  ::getrlimit(RLIMIT_NOFILE, &files);
  // 64 descriptors are kept back and each client needs two; a limit of 1024 gives (1024 − 64) / 2
  // = 480 clients.
  const int Clients = static_cast<int>(std::min<rlim_t>(500, (files.rlim_cur - 64) / 2));
  if (Clients < 500) std::cout << "descriptor limit " << files.rlim_cur << ": " << Clients << " clients\n";
  Start();
  std::vector<std::unique_ptr<TTestClient>> clients;
  for (int i = 0; i < Clients; ++i) clients.push_back(std::make_unique<TTestClient>(port));
  // Every connection has its handler before any request is sent, so all are open at once.
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Created == Clients; }));
  for (int i = 0; i < Clients; ++i) clients[i]->Send("n" + std::to_string(i) + '\0');
  for (int i = 0; i < Clients; ++i) EXPECT_EQ(clients[i]->ReadAll(), "got:n" + std::to_string(i) + '\0');
  ASSERT_TRUE(server->WaitUntilIdle(std::chrono::seconds(20)));
  // After the burst, the idle server still answers a new client.
  EXPECT_EQ(Exchange(std::string("after\0", 6)), std::string("got:after\0", 10));
}

TEST_F(IntakeTest, PortInUseFailsTheStart) {
  Start();
  TTempDir other;
  WriteFile(other.File("Option.ini"), "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) + "\r\n");
  TSysOption settings(other.File("Option.ini"));
  settings.Load();
  TRecordingMemo otherMemo;
  TInterfaceServer second(otherMemo, settings);
  // The first server already holds this port, so binding fails; the second stays inactive while
  // the first keeps answering.
  EXPECT_THROW(second.StartServer(), std::system_error);
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(Exchange(std::string("still\0", 6)), std::string("got:still\0", 10));
}
