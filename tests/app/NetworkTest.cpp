// The host's listeners as the network sees them, in the real program run headless: a flood of
// connections from a refused address, the further encoders' listeners on ListenAddress, and a
// ListenAddress the host cannot use.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Q518Simulator.h>

#include "ChildProcess.h"
#include "CodePage.h"
#include "EncoderSims.h"
#include "HostFiles.h"
#include "TestSupport.h"

using velmor_test::NoListenerAt;
using velmor_test::TChild;
using velmor_test::TTempDir;
using velmor_test::TTestClient;

namespace {

const std::string ReadCard = std::string("<DoorRequest type=\"ReadCard\"></DoorRequest>") + '\0';

// Every daily log of ADir, one after the other, in UTF-8.
std::string Logs(const TTempDir& ADir) {
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(ADir.Path()))
    if (entry.path().extension() == ".LOG") all += GbkToUtf8(velmor_test::ReadFile(entry.path().string()));
  return all;
}

// The lines about connections refused from AAddress in AText, and the connections they count.
struct TRefusals {
  std::size_t Lines = 0;
  std::uint64_t Connections = 0;
};
TRefusals RefusalsOf(const std::string& AText, const std::string& AAddress) {
  const std::regex first("(^| )拒绝来自 " + AAddress + " 的连接：该地址不在允许的客户端列表中");
  const std::regex again("此后又拒绝来自 " + AAddress + " 的 (\\d+) 个连接：该地址不在允许的客户端列表中");
  TRefusals found;
  std::istringstream in(AText);
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (std::regex_search(line, match, again)) {
      ++found.Lines;
      found.Connections += std::stoull(match[1]);
    } else if (std::regex_search(line, first)) {
      ++found.Lines;
      ++found.Connections;
    }
  }
  return found;
}

bool HasIpv6Loopback() {
  try {
    TTestClient probe(velmor_test::FreePort(), "", "::1");
  } catch (const std::runtime_error& e) {
    // Nothing listens there; a machine without ::1 cannot even try.
    return std::string(e.what()) == "connect failed";
  }
  return true;
}

// A client of ARemote on APort once the host listens there (it gives no sign when it is ready).
std::unique_ptr<TTestClient> ConnectWhenListening(std::uint16_t APort, const std::string& ARemote) {
  for (int attempt = 0;; ++attempt) {
    try {
      return std::make_unique<TTestClient>(APort, "", ARemote);
    } catch (const std::runtime_error&) {
      if (attempt == 1000) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

}  // namespace

// 20 000 connections from an address outside AllowedClients, from four threads as fast as the host
// takes them: the log and the panel (standard output) get a line a second or so for it, whose
// counts add up to every connection made, and a request from an allowed client is answered
// meanwhile.
TEST(Network, AFloodFromARefusedAddressAddsAFewLinesASecond) {
  q518sim::Simulator encoder;
  TTempDir dir;
  const std::uint16_t port = velmor_test::FreePort();
  std::string ini = velmor_test::DoorlockIni(port, encoder.devicePath());
  ini.replace(0, 13, "[SysOption]\r\nAllowedClients=127.0.0.1\r\n");
  velmor_test::WriteFile(dir.File("Option.ini"), ini);
  TChild host(VELMOR_BINARY, {"--headless", "--data-dir", dir.Path()});
  {
    const auto first = TTestClient::ConnectWhenListening(port);
    first->Send(ReadCard);
    EXPECT_EQ(first->ReadAll().find("<DoorResponse>"), 0u);
  }

  constexpr int Threads = 4, PerThread = 5000;
  std::atomic<int> made = 0, answered = 0, failed = 0;
  std::atomic<bool> flooding = true;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> flood;
  for (int t = 0; t < Threads; ++t)
    flood.emplace_back([&] {
      for (int i = 0; i < PerThread; ++i) {
        try {
          TTestClient client(port, "127.0.0.2");
          ++made;
          if (!client.ReadAll().empty()) ++failed;
        } catch (const std::runtime_error&) {
          ++failed;
        }
      }
    });
  std::thread allowed([&] {
    while (flooding) {
      TTestClient client(port);
      client.Send(ReadCard);
      if (client.ReadAll().find("<DoorResponse>") == 0) ++answered;
    }
  });
  for (auto& thread : flood) thread.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  flooding = false;
  allowed.join();
  EXPECT_EQ(made, Threads * PerThread);
  EXPECT_EQ(failed, 0) << "a refused client was answered or could not connect";
  EXPECT_GT(answered, 0) << "no request of the allowed client was answered during the flood";

  host.Signal(SIGTERM);
  std::string out;
  for (std::string line = host.ReadLine(); !line.empty(); line = host.ReadLine()) out += line + "\n";
  EXPECT_EQ(host.Wait(), 0);

  // A line when the flood began, one a second during it, and the rest at the stop.
  const auto most = static_cast<std::size_t>(seconds) + 3;
  std::cout << "20000 refused connections in " << seconds << " s, " << answered << " requests answered\n";
  for (const auto& [where, text] : {std::pair{"log", Logs(dir)}, std::pair{"stdout", out}}) {
    const TRefusals refusals = RefusalsOf(text, "127\\.0\\.0\\.2");
    std::cout << where << ": " << refusals.Lines << " lines\n";
    EXPECT_EQ(refusals.Connections, static_cast<std::uint64_t>(Threads * PerThread)) << where;
    EXPECT_GE(refusals.Lines, 2u) << where;
    EXPECT_LE(refusals.Lines, most) << where << "\n" << text.substr(0, 4000);
  }
}

// The further encoders' listeners are bound to ListenAddress like the first.
TEST(Network, EveryListenerIsBoundToListenAddress) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address";
  velmor_test::TEncoderSims sims(2, false);
  TTempDir dir;
  std::string ini = sims.OptionIni("");
  ini.replace(0, 13, "[SysOption]\r\nListenAddress=::1\r\nAllowedClients=::1\r\n");
  velmor_test::WriteFile(dir.File("Option.ini"), ini);
  TChild host(VELMOR_BINARY, {"--headless", "--data-dir", dir.Path()});
  for (const std::uint16_t port : sims.Ports) {
    const auto client = ConnectWhenListening(port, "::1");
    client->Send(ReadCard);
    EXPECT_EQ(client->ReadAll().find("<DoorResponse>"), 0u) << port;
    EXPECT_TRUE(NoListenerAt(port, "127.0.0.1")) << port;
  }
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0);
}

TEST(Network, AListenAddressOfAnotherMachineStopsTheStart) {
  TTempDir dir;
  velmor_test::WriteFile(dir.File("Option.ini"),
                         "[SysOption]\r\nWebPortNo=0\r\nDoorlockPortNo=" + std::to_string(velmor_test::FreePort()) +
                             "\r\nListenAddress=192.0.2.1\r\n");
  TChild host(VELMOR_BINARY, {"--headless", "--data-dir", dir.Path()});
  const std::string err = host.ReadAllErr();
  EXPECT_NE(err.find("the listener did not start: [SysOption] ListenAddress（监听地址）192.0.2.1 "
                     "不是本机的地址，接口监听服务器无法启动\n"),
            std::string::npos)
      << err;
  if (err.empty()) host.Signal(SIGKILL);
  EXPECT_NE(host.Wait(), 0);
}
