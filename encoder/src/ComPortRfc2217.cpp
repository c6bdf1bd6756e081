// A port on a serial device server that speaks telnet with the COM port option
// (rfc2217://host:port). The line is set to 9600 8N1 without flow control through that option,
// as a local port is, before the port counts as open; data bytes of 0xFF travel doubled both ways;
// the server's telnet commands are answered or dropped and never reach the exchange.
#include "ComPortTcp.h"

#include <array>
#include <vector>

namespace crondel {

namespace {

// Telnet commands and options.
constexpr uint8_t kSe = 240, kSb = 250, kWill = 251, kWont = 252, kDo = 253, kDont = 254, kIac = 255;
constexpr uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;

// COM port option commands from client to server; the server answers each with 100 more.
constexpr uint8_t kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4, kSetControl = 5,
                  kPurgeData = 12;
constexpr uint8_t kServerOffset = 100;
// Their values for this line: 8 data bits, no parity, one stop bit, no flow control, DTR off,
// RTS on; both of the server's queues purged.
constexpr uint8_t kParityNone = 1, kStopOne = 1, kNoFlowControl = 1, kDtrOff = 9, kRtsOn = 11, kPurgeBoth = 3;

class Rfc2217Link final : public TcpLink {
public:
  using TcpLink::TcpLink;
  // Agrees on the options and sets the line up; false when the server refuses the COM port
  // option or any line setting, or does not answer before deadline.
  bool Negotiate(Clock::time_point deadline);
  int Write(const uint8_t* data, int count) override;

protected:
  std::size_t TakeIn(uint8_t* bytes, std::size_t count) override;

private:
  // Where one side of an option stands (a simplified form of the usual telnet option states: a
  // request is never repeated, so no queue of requests is needed).
  enum class Side : uint8_t { No, WantYes, Yes };
  enum class State : uint8_t { Data, Iac, Option, Sub, SubIac };

  void onOption(uint8_t command, uint8_t option);
  // The server asks that a side turn an option on (wanted: this side agrees) or off.
  void onEnable(std::array<Side, 256>& side, bool wanted, uint8_t option, uint8_t agree, uint8_t refuse);
  void onDisable(std::array<Side, 256>& side, uint8_t option, uint8_t confirm);
  void onSubnegotiation();
  void queueCommand(uint8_t command, uint8_t option);
  void queueComPort(uint8_t command, const uint8_t* value, std::size_t length);
  bool flush(Clock::time_point deadline);
  // True once every line setting sent has been answered; failed_ tells whether it was refused.
  bool lineSettled() const;

  std::array<Side, 256> ours_{};    // options this side performs (WILL)
  std::array<Side, 256> theirs_{};  // options the server performs
  State state_ = State::Data;
  uint8_t command_ = 0;          // WILL, WONT, DO or DONT awaiting its option byte
  std::vector<uint8_t> sub_;     // the subnegotiation being received, IAC doubling undone
  std::vector<uint8_t> output_;  // commands to send, IAC-escaped
  bool comPortRefused_ = false;
  // Line settings answered so far, as bits 1 << command; failed_ once one came back other than sent.
  unsigned answered_ = 0;
  bool failed_ = false;
};

constexpr unsigned kLineSettings =
    1u << kSetBaudRate | 1u << kSetDataSize | 1u << kSetParity | 1u << kSetStopSize | 1u << kSetControl;

bool performsOurselves(uint8_t option) { return option == kBinary || option == kSuppressGoAhead || option == kComPort; }
bool acceptFromServer(uint8_t option) { return option == kBinary || option == kSuppressGoAhead; }

void appendEscaped(std::vector<uint8_t>& out, const uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == kIac) out.push_back(kIac);
  }
}

bool Rfc2217Link::Negotiate(Clock::time_point deadline) {
  // Binary both ways, so that no byte of a message is taken for a line end; no go-aheads; and
  // the COM port option, without which the line cannot be set.
  for (const uint8_t option : {kBinary, kSuppressGoAhead}) {
    ours_[option] = Side::WantYes;
    queueCommand(kWill, option);
    theirs_[option] = Side::WantYes;
    queueCommand(kDo, option);
  }
  ours_[kComPort] = Side::WantYes;
  queueCommand(kWill, kComPort);
  if (!flush(deadline)) return false;

  bool settingsSent = false;
  std::array<uint8_t, 64> scratch{};
  for (;;) {
    if (comPortRefused_ || failed_) return false;
    if (!settingsSent && ours_[kComPort] == Side::Yes) {
      const uint8_t baud[4] = {0, 0, (ComPort::baudRate >> 8) & 0xFF, ComPort::baudRate & 0xFF};
      queueComPort(kSetBaudRate, baud, sizeof baud);
      const uint8_t dataSize = ComPort::dataBits;
      queueComPort(kSetDataSize, &dataSize, 1);
      queueComPort(kSetParity, &kParityNone, 1);
      queueComPort(kSetStopSize, &kStopOne, 1);
      queueComPort(kSetControl, &kNoFlowControl, 1);
      queueComPort(kSetControl, &kDtrOff, 1);
      queueComPort(kSetControl, &kRtsOn, 1);
      // Whatever waits in the server's queues belongs to an earlier call.
      queueComPort(kPurgeData, &kPurgeBoth, 1);
      settingsSent = true;
      if (!flush(deadline)) return false;
    }
    if (settingsSent && lineSettled()) return !failed_;
    if (!socket().WaitReadable(deadline)) return false;
    const int n = socket().ReceiveSome(scratch.data(), static_cast<int>(scratch.size()));
    if (n == 0) return false;
    // Data from the line before it is set up belongs to no request of this call.
    if (n > 0) TakeIn(scratch.data(), static_cast<std::size_t>(n));
  }
}

bool Rfc2217Link::lineSettled() const { return (answered_ & kLineSettings) == kLineSettings; }

int Rfc2217Link::Write(const uint8_t* data, int count) {
  if (data == nullptr || count <= 0) return 0;
  std::vector<uint8_t> escaped;
  escaped.reserve(static_cast<std::size_t>(count) * 2);
  appendEscaped(escaped, data, static_cast<std::size_t>(count));
  const int sent = socket().SendAll(escaped.data(), static_cast<int>(escaped.size()), Clock::now() + kWriteBound);
  if (sent == static_cast<int>(escaped.size())) return count;
  // Count the data bytes that went out whole.
  int written = 0;
  for (int at = 0; written < count; ++written) {
    at += data[written] == kIac ? 2 : 1;
    if (at > sent) break;
  }
  return written;
}

std::size_t Rfc2217Link::TakeIn(uint8_t* bytes, std::size_t count) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    switch (state_) {
      case State::Data:
        if (b == kIac)
          state_ = State::Iac;
        else
          bytes[out++] = b;
        break;
      case State::Iac:
        if (b == kIac) {
          bytes[out++] = kIac;
          state_ = State::Data;
        } else if (b >= kWill && b <= kDont) {
          command_ = b;
          state_ = State::Option;
        } else if (b == kSb) {
          sub_.clear();
          state_ = State::Sub;
        } else {
          state_ = State::Data;  // a command without an option (NOP, go-ahead, data mark...): nothing to do
        }
        break;
      case State::Option:
        onOption(command_, b);
        state_ = State::Data;
        break;
      case State::Sub:
        if (b == kIac)
          state_ = State::SubIac;
        else if (sub_.size() < 64)
          sub_.push_back(b);
        break;
      case State::SubIac:
        if (b == kIac) {
          if (sub_.size() < 64) sub_.push_back(kIac);
          state_ = State::Sub;
        } else {
          // IAC SE ends it; any other command there is a broken subnegotiation, dropped.
          if (b == kSe) onSubnegotiation();
          state_ = State::Data;
        }
        break;
    }
  }
  // Answers to the server's requests go out at once; a lost answer only leaves an option off.
  flush(Clock::now() + kWriteBound);
  return out;
}

void Rfc2217Link::onOption(uint8_t command, uint8_t option) {
  switch (command) {
    case kDo:
      onEnable(ours_, performsOurselves(option), option, kWill, kWont);
      break;
    case kDont:
      // Without the COM port option the line cannot be set.
      if (option == kComPort && ours_[option] != Side::No) comPortRefused_ = true;
      onDisable(ours_, option, kWont);
      break;
    case kWill:
      onEnable(theirs_, acceptFromServer(option), option, kDo, kDont);
      break;
    case kWont:
      onDisable(theirs_, option, kDont);
      break;
    default:
      break;
  }
}

void Rfc2217Link::onEnable(std::array<Side, 256>& side, bool wanted, uint8_t option, uint8_t agree, uint8_t refuse) {
  if (!wanted) {
    queueCommand(refuse, option);
    return;
  }
  // Agreement is said once: not again when it answers our own request, or repeats itself.
  if (side[option] == Side::No) queueCommand(agree, option);
  side[option] = Side::Yes;
}

void Rfc2217Link::onDisable(std::array<Side, 256>& side, uint8_t option, uint8_t confirm) {
  if (side[option] == Side::Yes) queueCommand(confirm, option);
  side[option] = Side::No;
}

void Rfc2217Link::onSubnegotiation() {
  if (sub_.size() < 2 || sub_[0] != kComPort || sub_[1] <= kServerOffset) return;
  const uint8_t command = static_cast<uint8_t>(sub_[1] - kServerOffset);
  const uint8_t* value = sub_.data() + 2;
  const std::size_t length = sub_.size() - 2;
  // The server answers each setting with the value it now uses.
  switch (command) {
    case kSetBaudRate: {
      const uint32_t baud = length == 4
                                ? static_cast<uint32_t>(value[0]) << 24 | static_cast<uint32_t>(value[1]) << 16 |
                                      static_cast<uint32_t>(value[2]) << 8 | value[3]
                                : 0;
      failed_ = failed_ || baud != static_cast<uint32_t>(ComPort::baudRate);
      break;
    }
    case kSetDataSize:
      failed_ = failed_ || length != 1 || value[0] != ComPort::dataBits;
      break;
    case kSetParity:
      failed_ = failed_ || length != 1 || value[0] != kParityNone;
      break;
    case kSetStopSize:
      failed_ = failed_ || length != 1 || value[0] != kStopOne;
      break;
    case kSetControl:
      // Its answers tell the flow control and the modem lines in use; a line without modem lines
      // answers for those as it can, so only the answer itself counts.
      break;
    default:
      return;  // line and modem state notices, purge answers: nothing to do
  }
  answered_ |= 1u << command;
}

void Rfc2217Link::queueCommand(uint8_t command, uint8_t option) {
  output_.insert(output_.end(), {kIac, command, option});
}

void Rfc2217Link::queueComPort(uint8_t command, const uint8_t* value, std::size_t length) {
  output_.insert(output_.end(), {kIac, kSb, kComPort, command});
  appendEscaped(output_, value, length);
  output_.insert(output_.end(), {kIac, kSe});
}

bool Rfc2217Link::flush(Clock::time_point deadline) {
  if (output_.empty()) return true;
  const int n = static_cast<int>(output_.size());
  const bool whole = socket().SendAll(output_.data(), n, deadline) == n;
  output_.clear();
  return whole;
}

}  // namespace

std::unique_ptr<PortLink> OpenRfc2217Link(const NetAddress& address) {
  const auto deadline = TcpLink::Clock::now() + TcpLink::kConnectBound;
  NetSocket socket = NetSocket::Connect(address.host, address.port, deadline);
  if (!socket.valid()) return nullptr;
  auto link = std::make_unique<Rfc2217Link>(std::move(socket));
  if (!link->Negotiate(deadline)) return nullptr;
  return link;
}

}  // namespace crondel
