// An encoder on a pseudo-terminal: answers the library's requests like the card encoder does,
// holds a virtual card, and misbehaves on demand. Used in-process by tests and by q518sim.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace q518sim {

// The card on the reader, as its two blocks hold it. Bytes 0-1 of block 1 are the card serial.
struct Card {
  std::array<uint8_t, 4> block1{};
  std::array<uint8_t, 4> block2{};

  // A card without guest data, carrying only its serial.
  static Card Blank(uint16_t serial);
  uint16_t serial() const;
  // True when the six data bytes (all but the serial) are zero.
  bool blank() const;
  friend bool operator==(const Card&, const Card&) = default;
};

// Ways to misbehave. They apply from request number afterRequests on (0 = the next request),
// counted from the moment they are set, so a test can let a read pass and fail the write after it.
struct Faults {
  bool noCard = false;         // no card on the reader: every reply has a non-zero status
  bool silent = false;         // requests are taken in but never answered
  std::size_t noiseBytes = 0;  // bytes without any 0x80 sent just before each reply
  // The noise opens with 0x80: a false start of a message. With two or more noise bytes the
  // simulator makes sure that no run from it, up to any byte of the reply, is a valid message.
  bool noiseMarker = false;
  bool splitReply = false;     // each reply goes out in two pieces, splitGapMs apart
  unsigned splitGapMs = 30;    // the pause between the two pieces of a split reply
  bool badCheck = false;       // each reply carries a wrong check byte
  bool truncateReply = false;  // only the first half of each reply is ever sent
  unsigned replyDelayMs = 0;   // wait this long before answering
  // Bits flipped in what a block write stores, block 1's four bytes then block 2's: the write is
  // answered as done, but the card then holds another block than the one sent.
  std::array<uint8_t, 8> miswrite{};
  // An erase (a write of zeros over the guest data) clears only the lock number, the number in the
  // hour and the time length; the serial, the lost flag, the time unit and the start time stay as
  // they were.
  bool partialErase = false;
  std::size_t afterRequests = 0;  // requests answered normally before the faults begin
};

// Counts since start (or since clearRequests()).
struct Stats {
  std::size_t requests = 0;      // request messages taken in
  std::size_t requestBytes = 0;  // bytes received, noise included
  std::size_t replies = 0;       // replies sent
  std::size_t replyBytes = 0;    // bytes sent, noise included
};

struct Options {
  Card card = Card::Blank(0x5A3C);
  // When set, the card is loaded from this file if it exists and saved after every change.
  std::string cardFile;
  // When set, a symlink to the pseudo-terminal, replaced if it exists, removed at the end.
  std::string linkPath;
  // When set, writes only take effect with this agent number; others get a non-zero status.
  std::optional<uint32_t> agentNum;
  // Bytes take their real time on a 9600-baud line, both ways (10 bits a byte).
  bool lineTiming = false;
  // The terminal is put in raw mode at start. When false it stays exactly as the kernel made it
  // (canonical input, echo, CR/NL translation), as a serial port is found after boot: the
  // library then has to set the line up itself.
  bool rawTerminal = true;
  Faults faults;
  // Called on the simulator's thread with one line per request and reply, when set.
  std::function<void(const std::string&)> log;
};

class Simulator {
public:
  // Opens the pseudo-terminal and starts answering at once. Throws std::runtime_error when the
  // terminal, the link or the card file cannot be set up.
  explicit Simulator(Options options = {});
  // Stops the answering thread, closes the terminal, removes the link.
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // The pseudo-terminal to hand to the library as port name.
  const std::string& devicePath() const;

  // New faults, counted from the next request.
  void setFaults(const Faults& faults);
  void setLineTiming(bool on);

  Card card() const;
  // Puts a card on the reader (and saves it to the card file, if any).
  void setCard(const Card& card);

  // Every request message received (marker to check byte), in order.
  std::vector<std::vector<uint8_t>> requests() const;
  // Writes bytes to the line at once, outside any request, as an encoder does with a reply that
  // comes after its caller gave up. They wait in the terminal's input queue for whoever opens the
  // port next; returns once they are there. Counted as reply bytes, not as a reply.
  void sendUnasked(const std::vector<uint8_t>& bytes);
  // Forgets the requests and zeroes the counts.
  void clearRequests();
  Stats stats() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Card file format: one line of eight hex bytes, block 1 then block 2.
Card LoadCardFile(const std::string& path);                    // throws std::runtime_error
void SaveCardFile(const std::string& path, const Card& card);  // throws std::runtime_error

}  // namespace q518sim
