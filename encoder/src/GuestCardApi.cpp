// The five exports: each card call takes the lock of its port, opens the port, runs its exchanges,
// and closes everything again before it returns, on every path. Calls on different ports share
// nothing but the (stateless) codec, so they run at the same time.
#include "crondel.h"

#include "ComPort.h"
#include "ErrorText.h"
#include "Exchange.h"
#include "Frame.h"
#include "GuestCardCodec.h"
#include "PortLocks.h"
#include "Q518Codec.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace crondel {
namespace {

// Library-wide state: the codec, which holds nothing, and the table of the ports' locks.
const Q518Codec g_codec;
PortLocks g_portLocks;
// Each thread's own error number: that of its last failed call.
thread_local int32_t t_errno = CRONDEL_OK;

// What one card call holds; all of it is released when the call's scope ends. The exchange starts
// with nothing received: nothing of an earlier call, on this port or another, belongs to this one.
struct CallContext {
  KxCarderFrame request;
  KxCarderFrame reply;
  ComPort port;
  Exchange exchange{g_codec};
};

// Opens the caller's port; 0 or the error number.
int32_t openPort(CallContext& call, const char* portName) {
  if (!call.port.SetPortName(portName) || !call.port.OpenComPort()) return CRONDEL_EOPEN;
  return CRONDEL_OK;
}

// A reply that does not decode means a card with bad data when a serial was seen, else no card.
int32_t undecodable(uint16_t cardSerial) { return cardSerial != 0 ? CRONDEL_EFORMAT : CRONDEL_ENOCARD; }

// The read that starts every call: 0 or the error number; the card serial when one was seen.
int32_t readCard(CallContext& call, GuestCardInfo& into, uint16_t& cardSerial) {
  cardSerial = 0;
  if (BuildReadRequest(&call.request) != 0 || !call.exchange.RunExchange(&call.request, &call.reply, &call.port))
    return CRONDEL_EREAD_TIMEOUT;
  if (ParseCardData(&call.reply, &into, &cardSerial) != 0) return undecodable(cardSerial);
  return CRONDEL_OK;
}

// The second exchange: the request frame still holds the read sequence, so the encoder hears the
// read again and then the appended write or erase. firstSerial judges a reply that stops short.
int32_t rerunAndReadBack(CallContext& call, GuestCardInfo& readBack, uint16_t firstSerial) {
  if (!call.exchange.RunExchange(&call.request, &call.reply, &call.port)) return CRONDEL_EWRITE_TIMEOUT;
  uint16_t serial = firstSerial;
  if (ParseCardData(&call.reply, &readBack, &serial) != 0) return undecodable(serial);
  return CRONDEL_OK;
}

bool sameGuestData(const GuestCardInfo& a, const GuestCardInfo& b) {
  return a.lockNo == b.lockNo && a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.seqInHour == b.seqInHour && a.timeUnit == b.timeUnit && a.timeLength == b.timeLength && a.isLost == b.isLost;
}

// Opens the port and reads the card on the reader: how every card call begins.
int32_t openAndReadCard(CallContext& call, const char* portName, GuestCardInfo& card, uint16_t& serial) {
  if (const int32_t e = openPort(call, portName)) return e;
  return readCard(call, card, serial);
}

int32_t createGuestCard(const char* portName, const uint8_t* agentNum, const GuestCardInfo* info) {
  if (portName == nullptr || info == nullptr || agentNum == nullptr) return CRONDEL_EINVAL;
  // A record the card cannot hold as it stands would be written as something else; it is
  // refused as a mismatch before the port is even opened, so the card is never touched.
  if (!CardCanHold(*info)) return CRONDEL_EVERIFY;
  const WireAgent agent = WireAgentBytes(agentNum);
  CallContext call;
  GuestCardInfo card{};
  uint16_t serial = 0;
  if (const int32_t e = openAndReadCard(call, portName, card, serial)) return e;
  if (BuildGuestCardRequest(&call.request, info, agent.data(), serial) != 0) return CRONDEL_EVERIFY;
  if (const int32_t e = rerunAndReadBack(call, card, serial)) return e;
  // The read-back still has to match: the encoder may not have written what it was sent.
  return sameGuestData(card, *info) ? CRONDEL_OK : CRONDEL_EVERIFY;
}

int32_t destroyGuestCard(const char* portName, const uint8_t* agentNum) {
  if (portName == nullptr || agentNum == nullptr) return CRONDEL_EINVAL;
  const WireAgent agent = WireAgentBytes(agentNum);
  CallContext call;
  GuestCardInfo card{};
  uint16_t serial = 0;
  if (const int32_t e = openAndReadCard(call, portName, card, serial)) return e;
  if (BuildEraseRequest(&call.request, agent.data(), serial) != 0) return CRONDEL_EWRITE_TIMEOUT;
  if (const int32_t e = rerunAndReadBack(call, card, serial)) return e;
  // What the erase has to take away is the lock number, the number in the hour and the time
  // length. An encoder may leave the rest (the lost flag, the time unit, the start time) as it
  // was: the card counts as erased all the same.
  return card.lockNo == 0 && card.seqInHour == 0 && card.timeLength == 0 ? CRONDEL_OK : CRONDEL_EVERIFY;
}

int32_t readGuestCardInfo(const char* portName, GuestCardInfo* info) {
  if (portName == nullptr || info == nullptr) return CRONDEL_EINVAL;
  std::memset(info, 0, sizeof *info);
  CallContext call;
  uint16_t serial = 0;
  return openAndReadCard(call, portName, *info, serial);
}

// Runs one card call under the lock of its port and turns its outcome into the C result. A call
// without a port name, or with one too long to be a port, needs no lock: it fails before any port
// is touched. Nothing thrown inside gets past here; should anything throw (the lock or its table
// cannot be had), the call fails as if the port could not be used.
template <typename Call>
int32_t guarded(const char* portName, Call&& call) noexcept {
  int32_t error = CRONDEL_OK;
  try {
    std::optional<PortLocks::Hold> hold;
    if (portName != nullptr && ::strnlen(portName, kMaxPortName + 1) <= kMaxPortName)
      hold.emplace(g_portLocks, LockKeyForPortName(portName));
    error = call();
  } catch (...) {
    error = CRONDEL_EOPEN;
  }
  if (error == CRONDEL_OK) return 0;
  t_errno = error;
  return -1;
}

}  // namespace
}  // namespace crondel

using namespace crondel;

extern "C" {

CRONDEL_API int32_t CRONDEL_CALL CreateGuestCard(const char* portName, const uint8_t* agentNum,
                                                 const GuestCardInfo* info) {
  return guarded(portName, [&] { return createGuestCard(portName, agentNum, info); });
}

CRONDEL_API int32_t CRONDEL_CALL DestroyGuestCard(const char* portName, const uint8_t* agentNum) {
  return guarded(portName, [&] { return destroyGuestCard(portName, agentNum); });
}

CRONDEL_API int32_t CRONDEL_CALL ReadGuestCardInfo(const char* portName, GuestCardInfo* info) {
  return guarded(portName, [&] {
    const int32_t e = readGuestCardInfo(portName, info);
    // Past the argument check the caller's record holds zeros on every failure.
    if (e != CRONDEL_OK && e != CRONDEL_EINVAL) std::memset(info, 0, sizeof *info);
    return e;
  });
}

CRONDEL_API int32_t CRONDEL_CALL GetLastErrno(void) { return t_errno; }

CRONDEL_API void CRONDEL_CALL StrErrno(int32_t errnum, char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return;
  const std::string_view text = ErrorText(errnum);
  // Every text is made of two-byte GBK characters: a short buffer is cut at a character
  // boundary so that it never ends in half a character.
  std::size_t n = std::min(text.size(), static_cast<std::size_t>(size) - 1);
  n -= n % 2;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // extern "C"
