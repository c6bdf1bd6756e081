// q518sim-hub: encoder simulators started, driven and inspected over a TCP connection, for test
// programs that cannot run the simulator in their own process (a Windows build under Wine, which
// reaches the simulator's terminal through a COM port mapped to a link path).
//
// Each slot pairs a port name, as the client will open it, with the link path the simulator's
// terminal appears at. A client connection starts one simulator on a free slot and owns it until
// it stops it or goes away. The protocol is described in Q518SimWire.h.
#include "Q518SimWire.h"
#include "Q518Simulator.h"

#include <CLI/CLI.hpp>

#include <asio.hpp>

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>

namespace {

using asio::ip::tcp;
using namespace q518sim;

struct Slot {
  std::string name;
  std::string linkPath;
  bool busy = false;
};

// One client connection and the simulator it started, if any. Lives on the hub's one I/O thread.
class Session : public std::enable_shared_from_this<Session> {
public:
  Session(tcp::socket socket, std::vector<Slot>& slots) : socket_(std::move(socket)), slots_(slots) {}
  ~Session() { release(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start() { readLine(); }

private:
  void readLine() {
    asio::async_read_until(socket_, asio::dynamic_buffer(input_), '\n',
                           [self = shared_from_this()](const std::error_code& ec, std::size_t length) {
                             if (ec) return;  // the client went away: the simulator goes with it
                             std::string line = self->input_.substr(0, length - 1);
                             self->input_.erase(0, length);
                             if (!line.empty() && line.back() == '\r') line.pop_back();
                             self->reply(self->handle(line));
                           });
  }

  void reply(std::string answer) {
    output_ = std::move(answer) + '\n';
    asio::async_write(socket_, asio::buffer(output_),
                      [self = shared_from_this()](const std::error_code& ec, std::size_t) {
                        if (!ec) self->readLine();
                      });
  }

  std::string handle(const std::string& line) {
    const auto [command, rest] = wire::FirstWord(line);
    try {
      if (command == "START") return start(rest);
      if (!sim_) return "ERR no simulator started";
      if (command == "FAULTS") {
        Faults f;
        const std::string bad = wire::ParseFields(rest, [&](auto k, auto v) { return wire::ParseFaultField(k, v, f); });
        if (!bad.empty()) return "ERR bad fault field " + bad;
        sim_->setFaults(f);
        return "OK";
      }
      if (command == "TIMING") {
        bool on = false;
        if (!wire::ParseFlag(rest, on)) return "ERR TIMING takes 0 or 1";
        sim_->setLineTiming(on);
        return "OK";
      }
      if (command == "CARD") return "OK " + wire::EncodeCard(sim_->card());
      if (command == "SETCARD") {
        const auto card = wire::DecodeCard(rest);
        if (!card) return "ERR SETCARD takes sixteen hex digits";
        sim_->setCard(*card);
        return "OK";
      }
      if (command == "SEND") {
        const auto bytes = wire::Unhex(rest);
        if (!bytes) return "ERR SEND takes hex digits";
        sim_->sendUnasked(*bytes);
        return "OK";
      }
      if (command == "REQUESTS") {
        std::string out = "OK";
        for (const auto& r : sim_->requests()) out += ' ' + wire::Hex(r.data(), r.size());
        return out;
      }
      if (command == "CLEAR") {
        sim_->clearRequests();
        return "OK";
      }
      if (command == "STATS") return "OK " + wire::EncodeStats(sim_->stats());
      if (command == "STOP") {
        release();
        return "OK";
      }
      return "ERR unknown command " + std::string(command);
    } catch (const std::exception& e) {
      return std::string("ERR ") + e.what();
    }
  }

  std::string start(std::string_view fields) {
    if (sim_) return "ERR a simulator is already running on this connection";
    Options options;
    const std::string bad =
        wire::ParseFields(fields, [&](auto k, auto v) { return wire::ParseOptionField(k, v, options); });
    if (!bad.empty()) return "ERR bad option field " + bad;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].busy) continue;
      options.linkPath = slots_[i].linkPath;
      sim_ = std::make_unique<Simulator>(std::move(options));
      slots_[i].busy = true;
      slot_ = i;
      return "OK " + slots_[i].name;
    }
    return "ERR no free slot (all " + std::to_string(slots_.size()) + " in use)";
  }

  // Stops the simulator (removing its link) before the slot can be taken again.
  void release() {
    sim_.reset();
    if (slot_) slots_[*slot_].busy = false;
    slot_.reset();
  }

  tcp::socket socket_;
  std::vector<Slot>& slots_;
  std::string input_;
  std::string output_;
  std::unique_ptr<Simulator> sim_;
  std::optional<std::size_t> slot_;
};

void acceptNext(tcp::acceptor& acceptor, std::vector<Slot>& slots) {
  acceptor.async_accept([&acceptor, &slots](const std::error_code& ec, tcp::socket socket) {
    if (ec) return;  // closed: the hub is stopping
    std::make_shared<Session>(std::move(socket), slots)->start();
    acceptNext(acceptor, slots);
  });
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "q518sim-hub - simulated Q518 card encoders started and driven over TCP.\n"
      "Prints the port it listens on, then serves clients until SIGINT or SIGTERM. Each client\n"
      "connection starts one simulator on a free slot and stops it when it closes."};
  std::string listen = "127.0.0.1:0";
  std::vector<std::string> slotArgs;
  app.add_option("--listen", listen, "Address and port to listen on (port 0: any free port)")
      ->type_name("ADDR:PORT")
      ->capture_default_str();
  app.add_option("--slot", slotArgs,
                 "A port NAME handed to clients and the LINKPATH its simulator's terminal is linked at "
                 "(repeatable; one simulator per slot at a time)")
      ->type_name("NAME=LINKPATH")
      ->required();
  CLI11_PARSE(app, argc, argv);

  std::vector<Slot> slots;
  for (const std::string& arg : slotArgs) {
    const std::size_t eq = arg.find('=');
    if (eq == 0 || eq == std::string::npos || eq + 1 == arg.size()) {
      std::cerr << "q518sim-hub: --slot takes NAME=LINKPATH, not " << arg << '\n';
      return 2;
    }
    slots.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
  }

  // Block the stop signals in every thread, then wait for them here.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    const std::size_t colon = listen.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("--listen takes ADDR:PORT, not " + listen);
    uint16_t port = 0;
    if (!q518sim::wire::ParseNumber(std::string_view(listen).substr(colon + 1), port))
      throw std::runtime_error("bad port in --listen " + listen);
    const tcp::endpoint endpoint(asio::ip::make_address(listen.substr(0, colon)), port);

    // Sessions, and the simulators in them, end with the handlers holding them: when the I/O
    // context goes, before the slots they mark free.
    asio::io_context io;
    tcp::acceptor acceptor(io, endpoint);
    std::cout << acceptor.local_endpoint().port() << std::endl;
    acceptNext(acceptor, slots);
    {
      std::jthread worker([&io] { io.run(); });
      int signal = 0;
      sigwait(&stopSignals, &signal);
      io.stop();
    }
  } catch (const std::exception& e) {
    std::cerr << "q518sim-hub: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
