// Test fixtures: a temporary folder, whole-file reads and writes, the panel's request lines made
// comparable, a blocking loopback TCP client, and a way to run a piece of code without root's power to write anywhere.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <random>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace velmor_test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at the end.
class TTempDir {
public:
  TTempDir() {
#if defined(_WIN32)
    // The system's temporary folder, '/' as separator like every path of the host.
    std::string base = std::filesystem::temp_directory_path().string();
    for (char& c : base)
      if (c == '\\') c = '/';
    if (!base.empty() && base.back() == '/') base.pop_back();
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
      std::string path = base + "/velmor-test-" + std::to_string(random());
      if (::CreateDirectoryA(path.c_str(), nullptr)) {
        FPath = path;
        break;
      }
      if (attempt == 100) throw std::runtime_error("cannot create a temporary folder in " + base);
    }
#else
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmor-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
#endif
  }
  ~TTempDir() {
    std::error_code ec;
    // Folders a test made read-only must become writable again to be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(FPath, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec)) std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, ec);
    std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(FPath, ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return FPath; }
  // The folder with a trailing '/'.
  std::string Folder() const { return FPath + "/"; }
  std::string File(const std::string& AName) const { return FPath + "/" + AName; }

private:
  std::string FPath;
};

inline std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& APath, const std::string& ABytes) {
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out << ABytes;
  if (!out) throw std::runtime_error("cannot write " + APath);
}

inline bool FileExists(const std::string& APath) { return std::filesystem::exists(APath); }

// A panel's request line with its start time and duration put as "<time>" and "<n>", so that it
// compares as text: "<time> 门锁 读卡 结果 200 用时 <n> ms" (a failure's reason kept after it). A line
// of another shape comes back as it is.
inline std::string ActivityWithoutTimes(const std::string& ALine) {
  static const std::regex times("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} (.*) 用时 \\d+ ms$");
  const std::size_t reason = ALine.find("，原因：");
  const std::string line = ALine.substr(0, reason);
  std::smatch match;
  if (!std::regex_match(line, match, times)) return ALine;
  return "<time> " + match[1].str() + " 用时 <n> ms" + (reason == std::string::npos ? "" : ALine.substr(reason));
}

// Runs ABody as an ordinary user, so that permission bits apply to it as they would at a hotel.
// As root (CI runs as root) that is a forked child with the uid of "nobody"; otherwise ABody
// runs in place. Returns what ABody returns (false when the child failed in any way).
inline bool RunWithoutRoot(const std::function<bool()>& ABody) {
#if defined(_WIN32)
  return ABody();
#else
  if (::geteuid() != 0) return ABody();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    // Nothing may leave the child but its exit code: an exception would run the rest of the
    // tests a second time there.
    bool passed = false;
    try {
      passed = ABody();
    } catch (...) {
    }
    ::_exit(passed ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

// A blocking TCP client for loopback tests. Every read gives up after ten seconds, so a host
// that never answers fails the test instead of hanging it.
class TTestClient {
public:
  // Connects to ARemote (127.0.0.1 unless given; an IPv6 address such as ::1 too) on APort, from
  // the local address ALocal when it is given.
  explicit TTestClient(unsigned short APort, const std::string& ALocal = "", const std::string& ARemote = "127.0.0.1") {
    const int family = ARemote.find(':') == std::string::npos ? AF_INET : AF_INET6;
#if defined(_WIN32)
    WSADATA wsa;
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) throw std::runtime_error("WSAStartup failed");
    FFd = ::socket(family, SOCK_STREAM, 0);
    if (FFd == InvalidSocket) throw std::runtime_error("socket failed");
    const char one = 1;
    ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const DWORD timeoutMs = 10000;
    ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof timeoutMs);
#else
    FFd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FFd < 0) throw std::runtime_error("socket failed");
    const int one = 1;
    ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{10, 0};
    ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
    if (!ALocal.empty()) {
      const auto local = Address(family, ALocal, 0);
      if (::bind(FFd, reinterpret_cast<const sockaddr*>(&local.first), local.second) != 0) {
        CloseSocket(FFd);
        throw std::runtime_error("bind to " + ALocal + " failed");
      }
    }
    const auto remote = Address(family, ARemote, APort);
    if (::connect(FFd, reinterpret_cast<const sockaddr*>(&remote.first), remote.second) != 0) {
      CloseSocket(FFd);
      throw std::runtime_error("connect failed");
    }
  }
  ~TTestClient() {
    if (FFd != InvalidSocket) CloseSocket(FFd);
#if defined(_WIN32)
    ::WSACleanup();
#endif
  }
  TTestClient(const TTestClient&) = delete;
  TTestClient& operator=(const TTestClient&) = delete;

  void Send(const std::string& ABytes) {
    std::size_t done = 0;
    while (done < ABytes.size()) {
#if defined(_WIN32)
      const int n = ::send(FFd, ABytes.data() + done, static_cast<int>(ABytes.size() - done), 0);
#else
      const ssize_t n = ::send(FFd, ABytes.data() + done, ABytes.size() - done, MSG_NOSIGNAL);
#endif
      if (n <= 0) throw std::runtime_error("send failed");
      done += static_cast<std::size_t>(n);
    }
  }
  // Ends the client's side of the stream (the host sees end of file).
#if defined(_WIN32)
  void ShutdownWrite() { ::shutdown(FFd, SD_SEND); }
#else
  void ShutdownWrite() { ::shutdown(FFd, SHUT_WR); }
#endif
  // Everything the host sends until it closes; throws when the host neither sends nor closes.
  std::string ReadAll() {
    std::string all;
    char buffer[4096];
    for (;;) {
      const auto n = ::recv(FFd, buffer, sizeof buffer, 0);
      if (n == 0) return all;
      if (n < 0) {
#if defined(_WIN32)
        if (::WSAGetLastError() == WSAECONNRESET) return all;
#else
        if (errno == ECONNRESET) return all;
#endif
        throw std::runtime_error("the host neither answered nor closed the connection");
      }
      all.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // For a listener in another process, which gives no sign when it is ready: retries a refused
  // connection for up to ten seconds.
  static std::unique_ptr<TTestClient> ConnectWhenListening(unsigned short APort) {
    for (int attempt = 0;; ++attempt) {
      try {
        return std::make_unique<TTestClient>(APort);
      } catch (const std::runtime_error&) {
        if (attempt == 1000) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }

private:
  // AText on APort as the system takes an address of AFamily, and its size.
  static std::pair<sockaddr_storage, int> Address(int AFamily, const std::string& AText, unsigned short APort) {
    sockaddr_storage address{};
    if (AFamily == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(APort);
      if (::inet_pton(AF_INET, AText.c_str(), &v4->sin_addr) != 1) throw std::runtime_error("no address: " + AText);
      return {address, static_cast<int>(sizeof(sockaddr_in))};
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(APort);
    if (::inet_pton(AF_INET6, AText.c_str(), &v6->sin6_addr) != 1) throw std::runtime_error("no address: " + AText);
    return {address, static_cast<int>(sizeof(sockaddr_in6))};
  }

#if defined(_WIN32)
  using TSocket = SOCKET;
  static constexpr TSocket InvalidSocket = INVALID_SOCKET;
  static void CloseSocket(TSocket ASocket) { ::closesocket(ASocket); }
#else
  using TSocket = int;
  static constexpr TSocket InvalidSocket = -1;
  static void CloseSocket(TSocket ASocket) { ::close(ASocket); }
#endif
  TSocket FFd = InvalidSocket;
};

// True when a connection to ARemote on APort cannot be made: nothing listens there.
inline bool NoListenerAt(std::uint16_t APort, const std::string& ARemote) {
  try {
    TTestClient client(APort, "", ARemote);
    return false;
  } catch (const std::runtime_error&) {
    return true;
  }
}

}  // namespace velmor_test
