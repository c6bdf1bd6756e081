// ser2net, the serial device server, in front of one simulator's pseudo-terminal: what an encoder
// on the network looks like to the library. It runs in the foreground as a child of the test with
// a configuration of its own that names only that terminal, listening on a free loopback port,
// and is stopped by its process id. Debian's own configuration (which names real serial ports) is
// never read.
#pragma once

#include "ChildProcess.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace velmor_test {

class Ser2net {
public:
  static constexpr const char* kBinary = "/usr/sbin/ser2net";
  // Why a test that needs the server cannot run here, or empty when it can.
  static std::string Missing() {
    return ::access(kBinary, X_OK) == 0 ? std::string()
                                        : std::string(kBinary) + " is not installed (scripts/setup.sh installs it)";
  }

  enum class Kind { Raw, Rfc2217 };
  struct Options {
    Kind kind = Kind::Raw;
    // ser2net's own wait of about two characters' time after the line's last byte before it
    // sends them on (its default); off, bytes go on at once.
    bool charDelay = true;
  };

  // Starts the server for device; throws std::runtime_error when it does not listen within 5 s.
  Ser2net(const std::string& device, Options options) : options_(options) {
    // The server is only ever put in front of a simulator: a device that is no pseudo-terminal
    // (a real serial port) is refused before anything names it.
    std::error_code resolved;
    if (std::filesystem::canonical(device, resolved).string().rfind("/dev/pts/", 0) != 0)
      throw std::runtime_error("ser2net is only started in front of a pseudo-terminal, not " + device);
    char pattern[] = "/tmp/velmor-ser2net-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    // A port that was free a moment ago may be taken by the time ser2net binds it: try another.
    for (int attempt = 0; attempt < 3 && !child_; ++attempt) {
      port_ = FreePort();
      const std::string config = (dir_ / "ser2net.yaml").string();
      std::ofstream(config) << "%YAML 1.1\n---\nconnection: &encoder\n"
                            << "    accepter: " << (options_.kind == Kind::Rfc2217 ? "telnet(rfc2217)," : "")
                            << "tcp,127.0.0.1," << port_ << "\n"
                            << "    connector: serialdev," << device << ",9600n81,local\n"
                            << "    options:\n"
                            << "        chardelay: " << (options_.charDelay ? "true" : "false") << "\n";
      // -n: in the foreground, no pid file; -u: no UUCP lock files; -c: this configuration only.
      child_.emplace(kBinary, std::vector<std::string>{"-n", "-u", "-c", config});
      if (!awaitListening()) Stop();
    }
    if (!child_) {
      std::filesystem::remove_all(dir_);
      throw std::runtime_error("ser2net did not listen on a loopback port");
    }
  }
  ~Ser2net() {
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  // The port name that reaches the encoder through the server.
  std::string Url() const {
    return std::string(options_.kind == Kind::Rfc2217 ? "rfc2217" : "tcp") + "://127.0.0.1:" + std::to_string(port_);
  }
  uint16_t Port() const { return port_; }

  // Stops the server and waits for it to end; its port then refuses connections.
  void Stop() {
    if (!child_) return;
    // A child already waited for has no process id left to signal (and -1 would mean every process).
    if (child_->Pid() > 0) {
      child_->Signal(SIGTERM);
      if (!child_->WaitFor(std::chrono::seconds(5))) {
        child_->Signal(SIGKILL);
        child_->Wait();
      }
    }
    child_.reset();
  }

private:
  // True once the port is listening; false when ser2net ended or 5 s went by. Nothing connects to
  // find out (a connection would open the terminal): the kernel's table of sockets is read, and
  // between two looks the wait is for ser2net's own end.
  bool awaitListening() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port_));
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream table("/proc/net/tcp");
      std::string line;
      while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        if (address == local && state == "0A") return true;
      }
      if (child_->WaitFor(std::chrono::milliseconds(5))) return false;
    }
    return false;
  }

  Options options_;
  std::filesystem::path dir_;
  uint16_t port_ = 0;
  std::optional<TChild> child_;
};

}  // namespace velmor_test
