// q518sim: a card encoder on a pseudo-terminal, for trying the whole chain without hardware.
#include "Q518SimWire.h"
#include "Q518Simulator.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include <pthread.h>
#include <signal.h>

// Builds the simulator's Options from the command line, starts it, prints its device path and then
// blocks until SIGINT or SIGTERM. Leaving the try block destroys the simulator, which stops its
// thread, closes the terminal and removes any link.
int main(int argc, char** argv) {
  CLI::App app{
      "q518sim - a simulated Q518 card encoder on a pseudo-terminal.\n"
      "Prints the terminal's device path, then answers the card library's requests until\n"
      "SIGINT or SIGTERM. Give the printed path (or the --link path) as the port name."};
  app.set_version_flag("--version", std::string("q518sim ") + Q518SIM_VERSION,
                       "Print the program's name and version, and exit");
  q518sim::Options options;
  // The default matches the serial of the default card in Options. The range check on --serial
  // keeps any given value within 16 bits, so the cast to uint16_t further down loses nothing.
  unsigned serial = 0x5A3C;
  bool noCard = false;
  bool verbose = false;
  bool cooked = false;
  // Left empty unless --agent is given, and an empty agent number lets writes through whatever
  // number they carry.
  std::optional<uint32_t> agent;
  std::string miswrite;
  app.add_option("--link", options.linkPath,
                 "Make a symlink at PATH to the pseudo-terminal (replaced if it is already a symlink, "
                 "removed on exit)")
      ->type_name("PATH");
  app.add_option("--card-file", options.cardFile,
                 "Keep the card in FILE between runs: loaded at start when it exists, saved after every "
                 "write or erase (one line of eight hex bytes: block 1, block 2)")
      ->type_name("FILE");
  app.add_option("--serial", serial,
                 "Serial number of the blank card put on the reader at start "
                 "(ignored when --card-file names an existing file)")
      ->check(CLI::Range(0u, 0xFFFFu))
      ->capture_default_str();
  app.add_option("--agent", agent,
                 "Accept writes and erases only with this agent number; others are "
                 "refused with a non-zero status (default: accept any)");
  app.add_flag("--no-card", noCard, "No card on the reader: every reply carries a non-zero status");
  app.add_flag("--silent", options.faults.silent, "Take requests in but never answer");
  app.add_option("--noise", options.faults.noiseBytes,
                 "Send N bytes of line noise (no 0x80) before each "
                 "reply")
      ->type_name("N");
  app.add_flag("--noise-marker", options.faults.noiseMarker,
               "With --noise, open the noise with a 0x80 byte: a false start of a message that never "
               "completes");
  app.add_flag("--split", options.faults.splitReply, "Send each reply in two pieces, --split-gap apart");
  app.add_option("--split-gap", options.faults.splitGapMs,
                 "With --split, the pause between the two pieces "
                 "in milliseconds")
      ->type_name("MS")
      ->capture_default_str();
  app.add_flag("--bad-check", options.faults.badCheck, "Send every reply with a wrong check byte");
  app.add_flag("--truncate", options.faults.truncateReply, "Send only the first half of each reply");
  app.add_option("--miswrite", miswrite,
                 "Flip these bits in what every block write stores: sixteen hex digits, block 1 then "
                 "block 2 as in the card file (the write is still answered as done)")
      ->type_name("HEX")
      ->check([](const std::string& text) {
        // A bad mask is refused here, while parsing, so the later DecodeMask of a given mask
        // cannot fail.
        return q518sim::wire::DecodeMask(text) ? std::string() : std::string("expected sixteen hex digits");
      });
  app.add_flag("--partial-erase", options.faults.partialErase,
               "Erase only the lock number, the number in the hour and the time length; leave the "
               "serial, the lost flag, the time unit and the start time as they were");
  app.add_option("--delay", options.faults.replyDelayMs, "Wait MS milliseconds before each reply")->type_name("MS");
  app.add_flag("--line-timing", options.lineTiming,
               "Give every byte its real time on a 9600-baud line (about 1.04 ms), both ways");
  app.add_flag("--cooked", cooked,
               "Leave the terminal in the kernel's default settings (canonical input, "
               "echo) instead of raw, so that the card library has to set up the line itself");
  app.add_flag("-v,--verbose", verbose, "Print every request and reply as hex on standard error");
  CLI11_PARSE(app, argc, argv);

  // This blank card is only the starting card: when --card-file names an existing file, the
  // simulator loads its card from that file instead.
  options.card = q518sim::Card::Blank(static_cast<uint16_t>(serial));
  options.faults.noCard = noCard;
  options.agentNum = agent;
  // --cooked only inverts the raw flag; the simulator does any terminal setup itself.
  options.rawTerminal = !cooked;
  if (const auto mask = q518sim::wire::DecodeMask(miswrite)) options.faults.miswrite = *mask;
  // The simulator calls this from its own thread, one line per request and reply.
  if (verbose) options.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };

  // Block the stop signals in every thread, then wait for them here.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // The mask is set before the Simulator starts its thread, which inherits it. So no thread is
  // interrupted by these signals, and they arrive only through the sigwait below.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    q518sim::Simulator sim(std::move(options));
    // std::endl flushes, so a parent process reading standard output gets the path as soon as the
    // terminal is ready.
    std::cout << sim.devicePath() << std::endl;
    int signal = 0;
    // Returns on the first SIGINT or SIGTERM. The simulator keeps answering on its own thread
    // until then.
    sigwait(&stopSignals, &signal);
  } catch (const std::exception& e) {
    std::cerr << "q518sim: " << e.what() << '\n';
    // Setup failures (terminal, link or card file) end with status 1. Option errors are reported
    // and given an exit code by CLI11_PARSE before this point.
    return 1;
  }
  return 0;
}
