// A program of the project run as a child process, as an installer starts it, and a free port for it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace velmor_test {

// The program as a child process with its standard input, output and error on pipes.
class TChild {
public:
  // ABinary is run with AArgs in this process's environment, to which AEnvironment ("NAME=value"
  // each) adds variables or gives them other values; its standard input, output and error are
  // pipes of this process.
  TChild(const char* ABinary, std::vector<std::string> AArgs, std::vector<std::string> AEnvironment = {}) {
    // Everything the child needs is made before the fork: after it, only exec is safe.
    for (char** variable = environ; *variable; ++variable) {
      const char* eq = std::strchr(*variable, '=');
      const std::size_t nameLength = eq ? static_cast<std::size_t>(eq - *variable) + 1 : std::strlen(*variable);
      bool replaced = false;
      for (const auto& added : AEnvironment)
        replaced = replaced || added.compare(0, nameLength, *variable, nameLength) == 0;
      if (!replaced) AEnvironment.emplace_back(*variable);
    }
    std::vector<char*> envp;
    for (auto& variable : AEnvironment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ABinary));
    for (auto& a : AArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::execve(ABinary, argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    FIn = in[1];
    FOut = out[0];
    FErr = err[0];
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  ~TChild() {
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    for (int fd : {FIn, FOut, FErr})
      if (fd >= 0) ::close(fd);
  }

  void WriteInput(const std::string& AText) {
    if (::write(FIn, AText.data(), AText.size()) != static_cast<ssize_t>(AText.size()))
      throw std::runtime_error("write");
    ::close(FIn);
    FIn = -1;
  }
  // One line of standard output, waiting at most ten seconds for it.
  std::string ReadLine() { return ReadLineFrom(FOut, FOutBuffer); }
  // Everything the program writes to standard output until it closes it, bytes as they are
  // (waiting at most ten seconds for each piece).
  std::string ReadAllOut() {
    std::string all = std::exchange(FOutBuffer, "");
    for (;;) {
      pollfd p{FOut, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return all;
      char chunk[512];
      const ssize_t n = ::read(FOut, chunk, sizeof chunk);
      if (n <= 0) return all;
      all.append(chunk, static_cast<std::size_t>(n));
    }
  }
  std::string ReadAllErr() {
    std::string all, line;
    while (!(line = ReadLineFrom(FErr, FErrBuffer)).empty()) all += line + "\n";
    return all;
  }
  void Signal(int ASignal) { ::kill(FPid, ASignal); }
  pid_t Pid() const { return FPid; }
  // The exit code (or 128 + signal).
  int Wait() {
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // The exit code as Wait gives it, once the program has ended; nothing when it is still running
  // after ATimeout.
  std::optional<int> WaitFor(std::chrono::milliseconds ATimeout) {
    // glibc 2.36's <sys/pidfd.h> lacks C linkage for C++, so the call is made directly.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, FPid, 0));
    if (fd < 0) throw std::runtime_error("pidfd_open");
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(ATimeout.count()));
    ::close(fd);
    if (ready <= 0) return std::nullopt;
    return Wait();
  }

private:
  static std::string ReadLineFrom(int AFd, std::string& ABuffer) {
    for (;;) {
      const auto eol = ABuffer.find('\n');
      if (eol != std::string::npos) {
        std::string line = ABuffer.substr(0, eol);
        ABuffer.erase(0, eol + 1);
        return line;
      }
      pollfd p{AFd, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return "";
      char chunk[512];
      const ssize_t n = ::read(AFd, chunk, sizeof chunk);
      if (n <= 0) return std::exchange(ABuffer, "");
      ABuffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t FPid = -1;
  int FIn = -1, FOut = -1, FErr = -1;
  std::string FOutBuffer, FErrBuffer;
};

#ifdef VELMOR_BINARY
// The velmor program as a child process (VELMOR_BINARY is set by the test's build).
class TVelmor : public TChild {
public:
  explicit TVelmor(std::vector<std::string> AArgs, std::vector<std::string> AEnvironment = {})
      : TChild(VELMOR_BINARY, std::move(AArgs), std::move(AEnvironment)) {}
};
#endif

// A port that was free a moment ago, taken from below the system's range of ephemeral ports: a
// port that bind(0) hands out may be taken in the meantime as the local end of any connection
// that another test of the same run opens, and a host that finds its port taken stops at once.
// Ports below the range are only ever taken by name, and each process starts at another place.
inline std::uint16_t FreePort() {
  unsigned low = 32768;
  if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    unsigned high = 0;
    if (std::fscanf(range, "%u %u", &low, &high) != 2) low = 32768;
    std::fclose(range);
  }
  constexpr unsigned First = 10000;
  if (low < First + 1000) low = 32768;
  static std::atomic<unsigned> next{static_cast<unsigned>(::getpid()) * 7919u +
                                    static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
  for (unsigned attempt = 0; attempt < low - First; ++attempt) {
    const auto port = static_cast<std::uint16_t>(First + next++ % (low - First));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return port;
  }
  throw std::runtime_error("no free port below the ephemeral range");
}

}  // namespace velmor_test
