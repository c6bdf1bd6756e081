// The request intake over real loopback TCP: framing, limits, decoding, refusals, stopping.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "BaseDoorlock.h"
#include "BaseMember.h"
#include "BasePolice.h"
#include "CodePage.h"
#include "Consts.h"
#include "Globals.h"
#include "HandlerFactory.h"
#include "InterfaceServer.h"
#include "LogFile.h"
#include "Startup.h"
#include "SysOption.h"
#include "TcpServer.h"
#include "TestSupport.h"
#include "UniqueFd.h"

using velmor_test::NoListenerAt;
using velmor_test::ReadFile;
using velmor_test::TTempDir;
using velmor_test::TTestClient;
using velmor_test::WriteFile;

namespace {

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
  std::mutex Lock;
  std::condition_variable Changed;
  int Created = 0;
  int Freed = 0;
  std::vector<std::string> Requests;
  std::vector<std::thread::id> Threads;  // where each request was served
  bool GateOpen = false;
  std::size_t Big = 0;

  void Open() {
    std::lock_guard lock(Lock);
    GateOpen = true;
    Changed.notify_all();
  }
  // Holds the calling thread until the gate opens.
  void Hold() {
    std::unique_lock lock(Lock);
    ++Holding;
    Changed.notify_all();
    Changed.wait(lock, [this] { return GateOpen; });
  }
  int Holding = 0;

  template <class Pred>
  bool WaitFor(Pred APred) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, std::chrono::seconds(20), APred);
  }
};

// Answers "issue" with the success text, "throw" by throwing, "block" after the gate opens, "quick
// big" with Big bytes, and anything else with "got:" and the request. Requests that begin with "quick"
// need no worker.
class TTestHandler final : public TMessageHandler {
public:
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
  bool NeedsWorker(const std::string& ARequest) const override { return ARequest.rfind("quick", 0) != 0; }
  void HandleMessage(TConnection& AThread, const std::string& ARequest) override {
    {
      std::unique_lock lock(FRecorder.Lock);
      FRecorder.Requests.push_back(ARequest);
      FRecorder.Threads.push_back(std::this_thread::get_id());
      FRecorder.Changed.notify_all();
      if (ARequest == "block") FRecorder.Changed.wait(lock, [this] { return FRecorder.GateOpen; });
    }
    if (ARequest == "throw" || ARequest == "quick throw") throw std::runtime_error("handler failed");
    if (ARequest == "quick big") return WriteResponse(AThread, std::string(FRecorder.Big, 'b'));
    WriteResponse(AThread, ARequest == "issue" ? "发卡成功" : "got:" + ARequest);
  }

private:
  TRecorder& FRecorder;
};

class IntakeTest : public testing::Test {
protected:
  // Writes Option.ini (every mode's port 0: any free port) and starts the host objects and the
  // listener of AMode, with the test's handler unless AFactory is given.
  void Start(const std::string& AExtraSysOptionLines = "", TInterfaceMode AMode = TInterfaceMode::Door,
             THandlerFactory AFactory = {}) {
    WriteFile(dir.File("Option.ini"),
              "[SysOption]\r\nDoorlockPortNo=0\r\nPolicePortNo=0\r\nMemberPortNo=0\r\n" + AExtraSysOptionLines);
    objects = std::make_unique<THostObjects>(dir.Path());
    InterfaceMode = AMode;
    if (!AFactory)
      AFactory = [this](TInterfaceMode, TInfoMemo& AMemo) { return std::make_unique<TTestHandler>(AMemo, recorder); };
    server = std::make_unique<TInterfaceServer>(memo, *SysOption, std::move(AFactory));
    server->StartServer();
    port = server->Port();
  }
  void TearDown() override {
    recorder.Open();
    server.reset();
    objects.reset();
  }

  // The listener's own thread (none when it takes nothing for ten seconds).
  std::thread::id ListenerThread() {
    const auto id = std::make_shared<std::promise<std::thread::id>>();
    server->TcpServer()->PostToListener([id](std::stop_token) { id->set_value(std::this_thread::get_id()); });
    auto future = id->get_future();
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {};
    return future.get();
  }
  // Holds every worker with a job of its own until the recorder's gate opens.
  void HoldEveryWorker() {
    TWorkerPool& pool = server->TcpServer()->Pool();
    for (std::size_t i = 0; i < pool.Size(); ++i) pool.Post([this](std::stop_token) { recorder.Hold(); });
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Holding == static_cast<int>(pool.Size()); }));
  }

  std::string Exchange(const std::string& ABytes) {
    TTestClient client(port);
    client.Send(ABytes);
    return client.ReadAll();
  }
  std::string Log() { return GbkToUtf8(ReadFile(LogFile->FileName())); }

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
  const std::string issued("\xE5\x8F\x91\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F\0", 13);  // "发卡成功" + NUL
  const Case cases[] = {
      {std::string("<a/>\0", 5), "<a/>", std::string("got:<a/>\0", 9)},
      {std::string("\0", 1), "", std::string("got:\0", 5)},
      {std::string("first\0second\0", 13), "first", std::string("got:first\0", 10)},
      {std::string("issue\0", 6), "issue", issued},
      {std::string("中文\0", 7), "中文", std::string("got:中文\0", 11)},
      {std::string("\xB7\xA2\xBF\xA8\0", 5), "", std::string("got:\0", 5)},  // GBK
      {std::string("a\xF0\x9F\x98\x80\0", 6), "a\xF0\x9F\x98\x80",
       std::string("got:a\xF0\x9F\x98\x80\0", 10)},                  // four bytes
      {std::string("\xC3\x28\0", 3), "", std::string("got:\0", 5)},  // broken
      {std::string("throw\0", 6), "throw", ""},                      // a failing handler: closed without a response
      // Served on the listener's thread, framed and failing alike.
      {std::string("quick\0", 6), "quick", std::string("got:quick\0", 10)},
      {std::string("quick throw\0", 12), "quick throw", ""},
  };
  for (const auto& c : cases) {
    const std::size_t before = recorder.Requests.size();
    EXPECT_EQ(Exchange(c.sent), c.answer) << testing::PrintToString(c.sent);
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Requests.size() == before + 1; }));
    EXPECT_EQ(recorder.Requests.back(), c.request);
  }
  ASSERT_TRUE(server->WaitUntilIdle(std::chrono::seconds(10)));
  // Each failing handler's reason is in the log, and only theirs.
  const std::string log = Log();
  std::size_t failed = 0;
  for (auto at = log.find("请求未完成"); at != std::string::npos; at = log.find("请求未完成", at + 1)) ++failed;
  EXPECT_EQ(failed, 2u) << log;
  EXPECT_NE(log.find("请求未完成：handler failed\r\n"), std::string::npos) << log;
  std::lock_guard lock(recorder.Lock);
  EXPECT_EQ(recorder.Created, recorder.Freed);
}

TEST_F(IntakeTest, RequestArrivingInPieces) {
  Start();
  // For a worker, and for the listener's own thread.
  for (const std::string first : {"<Door", "quick<Door"}) {
    TTestClient client(port);
    for (const std::string& piece : {first, std::string("Request type=\"Read"), std::string("Card\"/>")}) {
      client.Send(piece);
      // The pieces are meant to travel apart, as a slow client sends them.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    client.Send(std::string("\0", 1));
    EXPECT_EQ(client.ReadAll(), "got:" + first + "Request type=\"ReadCard\"/>" + '\0');
  }
}

TEST_F(IntakeTest, LengthLimitIs16384BytesBeforeTheNul) {
  Start();
  const std::string longest(16384, 'a');
  EXPECT_EQ(Exchange(longest + '\0'), "got:" + longest + '\0');
  EXPECT_EQ(Exchange(longest + "a" + '\0'), "");
  EXPECT_EQ(Exchange(longest + "a"), "") << "no NUL at all";
  ASSERT_TRUE(server->WaitUntilIdle(std::chrono::seconds(10)));
  const std::string log = Log();
  const std::string line = "未能读取来自 127.0.0.1 的请求：Max line length exceeded.\r\n";
  const auto first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(line, first + 1), std::string::npos) << log;
  std::lock_guard lock(recorder.Lock);
  EXPECT_EQ(recorder.Requests.size(), 1u) << "the over-long request reached a handler";
  EXPECT_EQ(recorder.Created, recorder.Freed);
}

TEST_F(IntakeTest, ClientThatLeavesBeforeTheNulGetsNothingAndLeavesNoThread) {
  Start();
  {
    TTestClient client(port);
    client.Send("<DoorRequest");
    client.ShutdownWrite();
    EXPECT_EQ(client.ReadAll(), "");
  }
  { TTestClient silent(port); }  // leaves without sending anything: no request, nothing logged
  ASSERT_TRUE(server->WaitForConnectionCount(0, std::chrono::seconds(10)));
  EXPECT_TRUE(recorder.Requests.empty());
  EXPECT_EQ(Exchange(std::string("next\0", 5)), std::string("got:next\0", 9));
  const std::string log = Log();
  EXPECT_NE(log.find("未能读取来自 127.0.0.1 的请求：Connection Closed Gracefully.\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("未能读取", log.find("未能读取") + 1), std::string::npos) << "the silent client was logged\n"
                                                                               << log;
}

TEST_F(IntakeTest, AddressOutsideAllowedClientsIsRefusedUnreadAndLogged) {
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
  idle.back()->Send("<DoorRequest");  // one has begun its request
  ASSERT_TRUE(server->WaitForConnectionCount(3, std::chrono::seconds(10)));

  server->StopServer();  // must not wait for clients that never send
  EXPECT_EQ(memo.Lines().back(), "接口监听服务器已经停止。");
  EXPECT_EQ(server->WorkerCount(), 0u);
  for (auto& client : idle) EXPECT_EQ(client->ReadAll(), "");
  EXPECT_THROW(TTestClient{port}, std::runtime_error) << "still listening after the stop";
  EXPECT_TRUE(recorder.Requests.empty());
  EXPECT_EQ(server->ConnectionCount(), 0u);
}

TEST_F(IntakeTest, StopGivesUpAfterFiveSecondsButTheWorkerIsStillAwaited) {
  Start();
  TTestClient client(port);
  client.Send(std::string("block\0", 6));
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Requests.size() == 1; }));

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

// A request that needs no worker is served on the listener's thread as soon as it is read, even
// while every worker is busy; one that needs a worker is read all the same, and waits for one.
TEST_F(IntakeTest, RequestsWithoutDeviceWorkAreServedWhileEveryWorkerIsBusy) {
  Start("Workers=2\r\n");
  std::vector<std::unique_ptr<TTestClient>> blocked;
  for (int i = 0; i < 2; ++i) {
    blocked.push_back(std::make_unique<TTestClient>(port));
    blocked.back()->Send(std::string("block\0", 6));
  }
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Requests.size() == 2; }));
  const std::thread::id listener = ListenerThread();
  ASSERT_NE(listener, std::thread::id()) << "the listener took no job";

  EXPECT_EQ(Exchange(std::string("quick\0", 6)), std::string("got:quick\0", 10));
  TTestClient waiting(port);
  waiting.Send(std::string("later\0", 6));
  // Read, and its handler made, while both workers are still busy.
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Created == 4; }));
  EXPECT_EQ(Exchange(std::string("quick again\0", 12)), std::string("got:quick again\0", 16));

  recorder.Open();
  EXPECT_EQ(waiting.ReadAll(), std::string("got:later\0", 10));
  for (auto& client : blocked) EXPECT_EQ(client->ReadAll(), std::string("got:block\0", 10));
  ASSERT_TRUE(server->WaitUntilIdle(std::chrono::seconds(10)));
  ASSERT_TRUE(server->WaitForConnectionCount(0, std::chrono::seconds(10)));
  std::lock_guard lock(recorder.Lock);
  ASSERT_EQ(recorder.Requests.size(), 5u);
  for (std::size_t i = 0; i < recorder.Requests.size(); ++i)
    EXPECT_EQ(recorder.Threads[i] == listener, recorder.Requests[i].rfind("quick", 0) == 0) << recorder.Requests[i];
  EXPECT_EQ(recorder.Freed, 5);
  // The start line, then one line for each request, wherever it was served.
  EXPECT_EQ(memo.Lines().size(), 6u);
}

namespace {

// Where the units and the driver were called; each answers at once that it holds nothing.
struct TDeviceCalls {
  std::mutex Lock;
  std::vector<std::thread::id> Threads;
  void Called() {
    std::lock_guard lock(Lock);
    Threads.push_back(std::this_thread::get_id());
  }
};

class TCallRecordingPolice final : public TBasePolice {
public:
  explicit TCallRecordingPolice(TDeviceCalls& ACalls) : FCalls(ACalls) {}
  void ShowOptions() override {}
  bool GetGuest(TGuest&) override {
    FCalls.Called();
    return false;
  }

private:
  TDeviceCalls& FCalls;
};

class TCallRecordingMember final : public TBaseMember {
public:
  explicit TCallRecordingMember(TDeviceCalls& ACalls) : FCalls(ACalls) {}
  void ShowOptions() override {}
  bool OpenPort() override { return false; }
  bool ClosePort() override { return false; }
  bool Beep() override { return false; }
  bool WriteCard(const std::string&, const std::string&, const std::string&, const std::string&,
                 std::int32_t) override {
    FCalls.Called();
    return false;
  }
  bool ReadCard(bool, std::string&, std::string&, std::string&, std::string&, std::string&, std::int32_t) override {
    FCalls.Called();
    return false;
  }

private:
  TDeviceCalls& FCalls;
};

class TCallRecordingDoorlock final : public TBaseDoorlock {
public:
  explicit TCallRecordingDoorlock(TDeviceCalls& ACalls) : FCalls(ACalls) {}
  bool ReadCard(std::int64_t&) override {
    FCalls.Called();
    return false;
  }

private:
  TDeviceCalls& FCalls;
};

}  // namespace

// The program's own handlers: police and member requests without a unit, and door-lock requests
// that are no card operation (not well-formed, or of another type), reach no device and are
// answered (or dropped) while every worker is held; with a unit, and door-lock card operations,
// are read and wait for a worker, and the device is called on it, never on the listener's thread.
TEST_F(IntakeTest, OnlyRequestsThatMayReachADeviceWaitForAWorker) {
  TDeviceCalls calls;
  TCallRecordingPolice police(calls);
  TCallRecordingMember member(calls);
  TCallRecordingDoorlock doorlock(calls);
  struct Case {
    const char* name;
    TInterfaceMode mode;
    bool installed;  // the unit or the driver
    bool worker;     // the request waits for a worker, which calls the device
    std::string request, answer;
  };
  const std::string readMember = "<r type=\"ReadMemberCard\"><a/><b>1</b></r>";
  const std::string memberFailed =
      "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>读卡失败</ResultMessage>";
  const Case cases[] = {
      {"police without unit", TInterfaceMode::Police, false, false, "<q/>", "<PoliceResponse></PoliceResponse>"},
      {"member without unit", TInterfaceMode::Member, false, false, readMember, memberFailed},
      {"police with unit", TInterfaceMode::Police, true, true, "<q/>", "<PoliceResponse></PoliceResponse>"},
      {"member with unit", TInterfaceMode::Member, true, true, readMember, memberFailed},
      {"door-lock", TInterfaceMode::Door, true, true, "<DoorRequest type=\"ReadCard\"/>", "<DoorResponse>"},
      {"door-lock not well-formed", TInterfaceMode::Door, true, false, "<DoorRequest type=\"ReadCard\">", ""},
      {"door-lock of no card operation", TInterfaceMode::Door, true, false, "<DoorRequest type=\"Other\"/>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start("Workers=1\r\n", c.mode, [&](TInterfaceMode AMode, TInfoMemo& AMemo) {
      {
        std::lock_guard lock(recorder.Lock);
        ++recorder.Created;
        recorder.Changed.notify_all();
      }
      const THandlerServices services(*SysOption, c.installed ? &doorlock : nullptr, nullptr,
                                      c.installed ? &police : nullptr, c.installed ? &member : nullptr);
      return services.Create(AMode, AMemo);
    });
    HoldEveryWorker();
    const std::thread::id listener = ListenerThread();
    ASSERT_NE(listener, std::thread::id()) << "the listener took no job";
    TTestClient client(port);
    client.Send(c.request + '\0');
    if (c.worker) {
      ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Created == 1; }));
      recorder.Open();
    }
    EXPECT_EQ(client.ReadAll().rfind(c.answer, 0), 0u);
    {
      std::lock_guard lock(calls.Lock);
      EXPECT_EQ(calls.Threads.size(), c.worker ? 1u : 0u);
      for (const auto& thread : calls.Threads)
        EXPECT_NE(thread, listener) << "a device called on the listener's thread";
      calls.Threads.clear();
    }
    TearDown();
    recorder.GateOpen = false;
    recorder.Holding = recorder.Created = 0;
  }
}

// A response the client does not take at once is finished on a worker: the listener goes on
// serving others meanwhile, and the client gets every byte once it reads.
TEST_F(IntakeTest, AResponseTheClientIsSlowToTakeDoesNotHoldUpTheListener) {
  // More than the host's socket may hold for a client that reads nothing and takes little at once.
  std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
  std::size_t least = 0, usual = 0, most = 0;
  ASSERT_TRUE(limits >> least >> usual >> most);
  recorder.Big = most + (1u << 20);
  Start();
  const velmor::UniqueFd slow(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = slow.get();
  ASSERT_GE(fd, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::send(fd, "quick big", 10, MSG_NOSIGNAL), 10);
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Requests.size() == 1; }));

  EXPECT_EQ(Exchange(std::string("quick\0", 6)), std::string("got:quick\0", 10));
  EXPECT_EQ(server->WorkerCount(), 1u) << "no worker took over the rest of the slow client's response";

  std::string received;
  char chunk[65536];
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) received.append(chunk, static_cast<std::size_t>(n));
  EXPECT_EQ(received.size(), recorder.Big + 1);
  EXPECT_EQ(received.find_first_not_of('b'), recorder.Big);
  EXPECT_TRUE(server->WaitUntilIdle(std::chrono::seconds(10)));
}

TEST_F(IntakeTest, ResponseToAClientThatHasGoneIsLogged) {
  Start();
  {
    // A client that sends its request and resets the connection while the handler works.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const bool sent = connected && ::send(fd, "block", 6, MSG_NOSIGNAL) == 6;
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    if (sent) {
      EXPECT_TRUE(recorder.WaitFor([&] { return recorder.Requests.size() == 1; }));
    }
    ::close(fd);
    ASSERT_TRUE(sent);
  }
  {
    std::lock_guard lock(recorder.Lock);
    recorder.GateOpen = true;
    recorder.Changed.notify_all();
  }
  ASSERT_TRUE(server->WaitUntilIdle(std::chrono::seconds(10)));
  const std::string log = Log();
  EXPECT_NE(log.find("未能向 127.0.0.1 发送响应："), std::string::npos) << log;
  EXPECT_EQ(Exchange(std::string("next\0", 5)), std::string("got:next\0", 9));
}

TEST_F(IntakeTest, FiveHundredClientsAtOnce) {
  // 500 clients and their 500 server ends need more than the usual 1024 descriptors with margin.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 4096 && files.rlim_max >= 4096) {
    files.rlim_cur = 4096;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  // Where the descriptor limit cannot be raised, as many clients as it allows (each takes two).
  ::getrlimit(RLIMIT_NOFILE, &files);
  const int Clients = static_cast<int>(std::min<rlim_t>(500, (files.rlim_cur - 64) / 2));
  if (Clients < 500) std::cout << "descriptor limit " << files.rlim_cur << ": " << Clients << " clients\n";
  Start();
  std::vector<std::unique_ptr<TTestClient>> clients;
  for (int i = 0; i < Clients; ++i) clients.push_back(std::make_unique<TTestClient>(port));
  ASSERT_TRUE(server->WaitForConnectionCount(static_cast<std::size_t>(Clients), std::chrono::seconds(20)));
  for (int i = 0; i < Clients; ++i) clients[i]->Send("n" + std::to_string(i) + '\0');
  for (int i = 0; i < Clients; ++i) EXPECT_EQ(clients[i]->ReadAll(), "got:n" + std::to_string(i) + '\0');
  ASSERT_TRUE(server->WaitUntilIdle(std::chrono::seconds(20)));
  EXPECT_EQ(Exchange(std::string("after\0", 6)), std::string("got:after\0", 10));
}

TEST_F(IntakeTest, PortInUseFailsTheStart) {
  Start();
  TTempDir other;
  WriteFile(other.File("Option.ini"), "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) + "\r\n");
  TSysOption settings(other.File("Option.ini"));
  settings.Load();
  TRecordingMemo otherMemo;
  const THandlerServices services(settings, nullptr, nullptr, nullptr, nullptr);
  TInterfaceServer second(otherMemo, settings, services.Factory());
  try {
    second.StartServer();
    ADD_FAILURE() << "a second listener started on a taken port";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "端口 " + std::to_string(port) + " 已被占用，接口监听服务器无法启动");
  }
  EXPECT_FALSE(second.Active());
  EXPECT_TRUE(otherMemo.Lines().empty()) << "the start line came without a listener";
  EXPECT_EQ(Exchange(std::string("still\0", 6)), std::string("got:still\0", 10));
}

namespace {

std::size_t ThreadCount() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

}  // namespace

TEST_F(IntakeTest, ConnectionWithoutACompleteRequestIsClosedAfterRequestTimeout) {
  Start("RequestTimeout=1\r\n");
  const auto start = std::chrono::steady_clock::now();
  TTestClient silent(port);
  TTestClient partial(port);
  partial.Send("<DoorRequest");
  EXPECT_EQ(silent.ReadAll(), "");
  EXPECT_EQ(partial.ReadAll(), "");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(5));
  // A request that arrives in time is served as ever.
  EXPECT_EQ(Exchange(std::string("in time\0", 8)), std::string("got:in time\0", 12));
  ASSERT_TRUE(server->WaitForConnectionCount(0, std::chrono::seconds(10)));

  EXPECT_EQ(recorder.Requests, std::vector<std::string>{"in time"});
  const std::string log = Log();
  const std::string line = "来自 127.0.0.1 的连接在 1 秒内未送达完整请求，已关闭\r\n";
  std::size_t lines = 0;
  for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << log;
}

TEST_F(IntakeTest, IdleConnectionsHoldNoThreadAndTheNextClientIsServedAtOnce) {
  Start();
  const std::size_t threads = ThreadCount();
  constexpr std::size_t Idle = 300;
  std::vector<std::unique_ptr<TTestClient>> idle;
  for (std::size_t i = 0; i < Idle; ++i) idle.push_back(std::make_unique<TTestClient>(port));
  ASSERT_TRUE(server->WaitForConnectionCount(Idle, std::chrono::seconds(20)));
  EXPECT_EQ(ThreadCount(), threads) << "idle connections hold threads";

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Exchange(std::string("next\0", 5)), std::string("got:next\0", 9));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(ThreadCount(), threads) << "a request made a thread";

  idle.clear();
  ASSERT_TRUE(server->WaitForConnectionCount(0, std::chrono::seconds(20)));
  ASSERT_TRUE(server->WaitUntilIdle(std::chrono::seconds(10)));
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_EQ(recorder.Requests, std::vector<std::string>{"next"});
}

TEST_F(IntakeTest, ConnectionsBeyondMaxConnectionsAreClosedAtOnceWithOneLogLine) {
  Start("MaxConnections=5\r\n");
  std::vector<std::unique_ptr<TTestClient>> held;
  for (int i = 0; i < 5; ++i) held.push_back(std::make_unique<TTestClient>(port));
  ASSERT_TRUE(server->WaitForConnectionCount(5, std::chrono::seconds(10)));

  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    TTestClient extra(port);
    extra.Send(std::string("extra\0", 6));
    EXPECT_EQ(extra.ReadAll(), "");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "not closed at once";
  EXPECT_EQ(server->ConnectionCount(), 5u);

  // The connections within the limit are served, and each one served makes room for another.
  held[0]->Send(std::string("a\0", 2));
  EXPECT_EQ(held[0]->ReadAll(), std::string("got:a\0", 6));
  ASSERT_TRUE(server->WaitForConnectionCount(4, std::chrono::seconds(10)));
  EXPECT_EQ(Exchange(std::string("b\0", 2)), std::string("got:b\0", 6));

  server->StopServer();  // says what the burst still open refused
  EXPECT_EQ(recorder.Requests, (std::vector<std::string>{"a", "b"}));
  const std::string log = Log();
  EXPECT_NE(log.find("连接数已达上限 5，已拒绝 3 个新连接\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("连接数已达上限", log.find("连接数已达上限") + 1), std::string::npos) << log;
}

namespace {

// Both ends of a pipe, closed at the end.
struct TPipe {
  TPipe() {
    if (::pipe2(Fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  }
  ~TPipe() {
    for (int fd : Fds)
      if (fd >= 0) ::close(fd);
  }
  TPipe(const TPipe&) = delete;
  TPipe& operator=(const TPipe&) = delete;
  int Fds[2] = {-1, -1};
};

// Reads exactly ASize bytes, waiting at most twenty seconds in all.
bool ReadExactly(int AFd, void* AData, std::size_t ASize) {
  auto* at = static_cast<char*>(AData);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ASize > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{AFd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::read(AFd, at, ASize);
    if (n <= 0) return false;
    at += n;
    ASize -= static_cast<std::size_t>(n);
  }
  return true;
}

struct TDescriptorReport {
  long CpuMicroseconds = 0;
  long WallMicroseconds = 0;
  int PausedLines = 0;
};

// The listener in a process whose descriptors run out: reports the CPU time it used over one second
// while clients wait, then serves once descriptors are free again. Exit code 0 when all went well.
int ServeWithFewDescriptors(int AIn, int AOut) {
  std::mutex lock;
  std::vector<std::string> lines;
  TTcpServer::TOptions options;
  options.Allowed = TAllowedClients::Parse("127.0.0.1");
  options.Log = [&](const std::string& ALine) {
    std::lock_guard guard(lock);
    lines.push_back(ALine);
  };
  options.Workers = 2;
  TTcpServer server(
      [](TConnection& AConnection, const std::string& ARequest) { WriteResponse(AConnection, "got:" + ARequest); },
      std::move(options));
  server.Start(0);
  const std::size_t threads = ThreadCount();

  // The limit that leaves room for eight more descriptors (the numbers in use may have gaps).
  std::vector<int> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    open.push_back(std::atoi(entry.path().filename().c_str()));
  std::sort(open.begin(), open.end());
  int limit = 0;
  for (int free = 0; free < 8; ++limit) free += std::binary_search(open.begin(), open.end(), limit) ? 0 : 1;
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = static_cast<rlim_t>(limit);
  if (::setrlimit(RLIMIT_NOFILE, &files) != 0) return 2;

  const std::uint16_t port = server.Port();
  char go = 0;
  if (::write(AOut, &port, sizeof port) != sizeof port || !ReadExactly(AIn, &go, 1)) return 3;

  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  // The window the CPU time is measured over; nothing to wait for.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ::getrusage(RUSAGE_SELF, &after);
  auto micros = [](const timeval& t) { return t.tv_sec * 1000000L + t.tv_usec; };
  TDescriptorReport report;
  report.CpuMicroseconds =
      micros(after.ru_utime) + micros(after.ru_stime) - micros(before.ru_utime) - micros(before.ru_stime);
  report.WallMicroseconds = static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  {
    std::lock_guard guard(lock);
    for (const auto& line : lines) report.PausedLines += line.rfind("无法接受新连接，每 100 毫秒重试一次：", 0) == 0;
  }
  if (::write(AOut, &report, sizeof report) != sizeof report) return 4;

  // The parent's clients have gone and one more was served.
  if (!ReadExactly(AIn, &go, 1)) return 5;
  if (!server.WaitForConnectionCount(0, std::chrono::seconds(10)) || !server.WaitUntilIdle(std::chrono::seconds(10)))
    return 6;
  if (ThreadCount() != threads) return 7;
  return server.Stop() ? 0 : 8;
}

// Whatever happens in the test, the forked child does not outlive it: killed unless its status
// was taken.
struct TReaper {
  pid_t Pid;
  int Status = -1;
  ~TReaper() {
    if (Status == -1) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, nullptr, 0);
    }
  }
};

}  // namespace

TEST(IntakeLimits, RunningOutOfDescriptorsPausesAcceptingWithoutSpinning) {
#if defined(VELMOR_SANITIZED)
  // The undefined-behaviour checker opens a pipe to look at memory; with no descriptor left it
  // reports objects it cannot read as broken. The normal build runs this test.
  GTEST_SKIP() << "needs descriptors the sanitizers would take";
#endif
  TPipe toChild, toParent;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(ServeWithFewDescriptors(toChild.Fds[0], toParent.Fds[1]));
  TReaper child{pid};

  std::uint16_t port = 0;
  ASSERT_TRUE(ReadExactly(toParent.Fds[0], &port, sizeof port));
  std::vector<std::unique_ptr<TTestClient>> clients;
  for (int i = 0; i < 40; ++i) clients.push_back(std::make_unique<TTestClient>(port));
  ASSERT_EQ(::write(toChild.Fds[1], "g", 1), 1);

  TDescriptorReport report;
  ASSERT_TRUE(ReadExactly(toParent.Fds[0], &report, sizeof report));
  EXPECT_LT(report.CpuMicroseconds, report.WallMicroseconds / 5)
      << "CPU " << report.CpuMicroseconds << " us over " << report.WallMicroseconds << " us";
  EXPECT_EQ(report.PausedLines, 1);

  clients.clear();
  TTestClient after(port);
  after.Send(std::string("after\0", 6));
  EXPECT_EQ(after.ReadAll(), std::string("got:after\0", 10));
  ASSERT_EQ(::write(toChild.Fds[1], "q", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  child.Status = status;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

namespace {

// Whether this machine has the IPv6 loopback address: the tests of IPv6 clients need it.
bool HasIpv6Loopback() {
  const velmor::UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

// An IPv6 client is served when the list names it; an IPv4 client of the same listener, which
// takes both kinds and sees it as ::ffff:127.0.0.1, is matched as 127.0.0.1 and refused here.
TEST_F(IntakeTest, Ipv6ClientIsServedWhenAllowedClientsListsIt) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address";
  Start("AllowedClients=::1, fd00::/8, nonsense::\r\n");
  {
    TTestClient client(port, "", "::1");
    client.Send(std::string("over IPv6\0", 10));
    EXPECT_EQ(client.ReadAll(), std::string("got:over IPv6\0", 14));
  }
  EXPECT_EQ(Exchange(std::string("over IPv4\0", 10)), "");
  ASSERT_TRUE(server->WaitForConnectionCount(0, std::chrono::seconds(10)));
  EXPECT_EQ(recorder.Requests, std::vector<std::string>{"over IPv6"});
  const std::string refused = "拒绝来自 127.0.0.1 的连接：该地址不在允许的客户端列表中";
  const std::string ignored = "允许的客户端列表中的无效项已忽略：nonsense::";
  const std::string log = Log();
  EXPECT_NE(log.find(refused + "\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(ignored + "\r\n"), std::string::npos) << log;
  const auto lines = memo.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), refused), lines.end()) << "the refusal is not on the panel";
  EXPECT_NE(std::find(lines.begin(), lines.end(), ignored), lines.end()) << "the ignored entry is not on the panel";
}

// The list of a host set up before the listeners took IPv6 names 127.0.0.1 alone; a front-desk
// program on the same machine that reaches "localhost" as ::1 is served all the same.
TEST_F(IntakeTest, TheMachineItselfOverIpv6IsServedWhereTheListNames127001) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address";
  Start("AllowedClients=127.0.0.1\r\n");
  TTestClient client(port, "", "::1");
  client.Send(std::string("from ::1\0", 9));
  EXPECT_EQ(client.ReadAll(), std::string("got:from ::1\0", 13));
}

// ListenAddress binds one address: a client of the other kind finds nothing listening.
TEST_F(IntakeTest, ListenAddressBindsTheListenerToOneAddress) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address";
  struct TCase {
    const char* Setting;
    bool Ipv4, Ipv6;  // whether 127.0.0.1 and ::1 are served
  };
  const TCase cases[] = {
      {"", true, true},     {"::", true, true},       {" 127.0.0.1 ", true, false},
      {"::1", false, true}, {"0.0.0.0", true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Setting);
    Start(std::string("AllowedClients=127.0.0.1, ::1\r\nListenAddress=") + c.Setting + "\r\n");
    for (const auto& [remote, served] : {std::pair{"127.0.0.1", c.Ipv4}, std::pair{"::1", c.Ipv6}}) {
      if (!served) {
        EXPECT_TRUE(NoListenerAt(port, remote)) << remote;
        continue;
      }
      TTestClient client(port, "", remote);
      client.Send(std::string("a\0", 2));
      EXPECT_EQ(client.ReadAll(), std::string("got:a\0", 6)) << remote;
    }
    TearDown();
  }
}

TEST_F(IntakeTest, ListenAddressThatCannotBeUsedStopsTheStartNamingTheSetting) {
  struct TCase {
    const char* Setting;
    std::string Error;
  };
  const TCase cases[] = {
      {"localhost", "[SysOption] ListenAddress（监听地址）“localhost”不是 IPv4 或 IPv6 地址，接口监听服务器无法启动"},
      {"127.0.0.1:8886",
       "[SysOption] ListenAddress（监听地址）“127.0.0.1:8886”不是 IPv4 或 IPv6 地址，接口监听服务器无法启动"},
      {"192.0.2.1", "[SysOption] ListenAddress（监听地址）192.0.2.1 不是本机的地址，接口监听服务器无法启动"},
      {"2001:db8::1", "[SysOption] ListenAddress（监听地址）2001:db8::1 不是本机的地址，接口监听服务器无法启动"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Setting);
    WriteFile(dir.File("Option.ini"),
              std::string("[SysOption]\r\nDoorlockPortNo=0\r\nListenAddress=") + c.Setting + "\r\n");
    objects = std::make_unique<THostObjects>(dir.Path());
    InterfaceMode = TInterfaceMode::Door;
    const THandlerServices services(*SysOption, nullptr, nullptr, nullptr, nullptr);
    TInterfaceServer refused(memo, *SysOption, services.Factory());
    try {
      refused.StartServer();
      ADD_FAILURE() << "the listener started";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.Error);
    }
    EXPECT_FALSE(refused.Active());
    EXPECT_TRUE(memo.Lines().empty()) << "the start line came without a listener";
    objects.reset();
  }
}

#if defined(__x86_64__)
namespace {

// Makes this process a machine without IPv6, as a kernel built or booted without it is: every
// IPv6 socket it asks for is refused with EAFNOSUPPORT. For good: only a child process may call it.
bool RefuseIpv6Sockets() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

// The listener on a machine without IPv6: it listens on IPv4 alone and says why; the parent's
// IPv4 client is served. Exit code 0 when all went well.
int ServeWithoutIpv6(int AIn, int AOut) {
  if (!RefuseIpv6Sockets()) return 2;
  TTcpServer::TOptions options;
  options.Allowed = TAllowedClients::Parse("127.0.0.1, ::1");
  options.Workers = 1;
  TTcpServer server(
      [](TConnection& AConnection, const std::string& ARequest) { WriteResponse(AConnection, "got:" + ARequest); },
      std::move(options));
  server.Start(0);
  if (server.Ipv6Unavailable().empty()) return 3;
  const std::uint16_t port = server.Port();
  char done = 0;
  if (::write(AOut, &port, sizeof port) != sizeof port || !ReadExactly(AIn, &done, 1)) return 4;
  return server.Stop() ? 0 : 5;
}

}  // namespace

TEST(IntakeLimits, WithoutIpv6TheListenerTakesIpv4Alone) {
  TPipe toChild, toParent;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(ServeWithoutIpv6(toChild.Fds[0], toParent.Fds[1]));
  TReaper child{pid};

  std::uint16_t port = 0;
  ASSERT_TRUE(ReadExactly(toParent.Fds[0], &port, sizeof port));
  {
    TTestClient client(port);
    client.Send(std::string("v4\0", 3));
    EXPECT_EQ(client.ReadAll(), std::string("got:v4\0", 7));
  }
  if (HasIpv6Loopback()) {
    EXPECT_TRUE(NoListenerAt(port, "::1"));
  }
  ASSERT_EQ(::write(toChild.Fds[1], "q", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  child.Status = status;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}
#endif
