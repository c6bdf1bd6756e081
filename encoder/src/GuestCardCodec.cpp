/*
 * Builds the message sequences that read, write and erase a guest card, packs a record into the
 * card's two 4-byte blocks, and decodes the encoder's reply back into a record. Each builder
 * appends to the caller's frame with chained appends, then finish marks the frame ready and
 * rewinds its cursor, or returns -1 once an append fails. Write and erase both end with a select
 * and a card read, so the last reply carries the blocks that ParseCardData decodes.
 */
#include "GuestCardCodec.h"

#include "Frame.h"
#include "Q518Codec.h"

#include <cstring>
#include <initializer_list>

namespace crondel {

namespace {

constexpr uint8_t kSelect[] = {0x02, 0x05};
constexpr uint8_t kReadBlock1[] = {0x16, 0x01, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kReadCard[] = {0x15};
constexpr uint8_t kWriteBlock = 0x17;

bool append(KxCarderFrame& frame, std::initializer_list<uint8_t> body) {
  return frame.append(body.begin(), body.size());
}

template <std::size_t N>
bool append(KxCarderFrame& frame, const uint8_t (&body)[N]) {
  return frame.append(body, N);
}

// The body is ten bytes: command, block number, four agent bytes, four data bytes; agent must
// point at four bytes.
bool appendWrite(KxCarderFrame& frame, uint8_t block, const uint8_t* agent, const CardBlock& data) {
  return append(frame,
                {kWriteBlock, block, agent[0], agent[1], agent[2], agent[3], data[0], data[1], data[2], data[3]});
}

// Builders pass their && chain here, so the first failed append stops the rest and the frame is
// not marked ready.
int finish(KxCarderFrame& frame, bool ok) {
  if (!ok) return -1;
  frame.ready = true;
  frame.current = 0;
  return 0;
}

uint8_t low8(unsigned v) { return static_cast<uint8_t>(v & 0xFFu); }

}  // namespace

// For 0x12345678 stored little-endian as 78 56 34 12, the wire bytes are 34 12 78 56.
WireAgent WireAgentBytes(const uint8_t* agentNum) { return {agentNum[2], agentNum[3], agentNum[0], agentNum[1]}; }

CardBlock PackBlock1(const GuestCardInfo& info, uint16_t cardSerial) {
  // Example: serial 0xABCD, lockNo 0x12300000, isLost 1 gives AB CD 31 12.
  return {low8(cardSerial >> 8u), low8(cardSerial), low8((info.lockNo >> 16u) | (info.isLost != 0 ? 1u : 0u)),
          low8(info.lockNo >> 24u)};
}

bool CardCanHold(const GuestCardInfo& info) {
  // The widest time length each unit byte leaves room for.
  constexpr uint16_t kMaxLength[] = {0x03, 0x0F, 0x3F, 0x3F};
  // The timeUnit check must come before the kMaxLength lookup; && short-circuits, so a unit above
  // 3 never indexes past the table.
  return (info.lockNo & 0x000FFFFFu) == 0 && info.year >= 2000 && info.year <= 2015 && info.month <= 15 &&
         info.day <= 31 && info.hour <= 31 && info.seqInHour <= 63 && info.timeUnit <= 3 &&
         info.timeLength <= kMaxLength[info.timeUnit] && (info.isLost == 0 || info.isLost == 1);
}

CardBlock PackBlock2(const GuestCardInfo& info) {
  uint8_t unit = 0;
  switch (info.timeUnit) {
    case 0:
      // Unit 0 leaves 2 length bits, unit 1 four, units 2 and 3 six; e.g. unit 2, length 10 gives
      // 0x8A.
      unit = low8(0xE0u + (info.timeLength & 0x03u));
      break;
    case 1:
      unit = low8(0xC0u + (info.timeLength & 0x0Fu));
      break;
    case 2:
      unit = low8(0x80u + (info.timeLength & 0x3Fu));
      break;
    case 3:
      unit = low8(0x40u + (info.timeLength & 0x3Fu));
      break;
    default:
      break;
  }
  // Hour is split: low 2 bits in byte 1, bits 2-4 in byte 2. Example: 2012-05-17, hour 13, seq 5
  // gives bytes 45 8B C5.
  return {unit, low8((unsigned{info.hour} << 6u) | (info.seqInHour & 0x3Fu)),
          low8((unsigned{info.day} << 3u) | ((info.hour >> 2u) & 7u)),
          low8(((info.year % 2000u) << 4u) | (info.month & 0x0Fu))};
}

int BuildReadRequest(KxCarderFrame* frame) {
  if (frame == nullptr) return -1;
  const bool ok =
      append(*frame, kSelect) && append(*frame, kReadBlock1) && append(*frame, kSelect) && append(*frame, kReadCard);
  return finish(*frame, ok);
}

int BuildGuestCardRequest(KxCarderFrame* frame, const GuestCardInfo* info, const uint8_t* wireAgent,
                          uint16_t cardSerial) {
  if (frame == nullptr || info == nullptr || wireAgent == nullptr || !CardCanHold(*info)) return -1;
  // Appends after what the frame already holds; the rewound cursor makes the next exchange replay
  // the whole frame.
  const bool ok = append(*frame, kSelect) && appendWrite(*frame, 1, wireAgent, PackBlock1(*info, cardSerial)) &&
                  appendWrite(*frame, 2, wireAgent, PackBlock2(*info)) && append(*frame, kSelect) &&
                  append(*frame, kReadCard);
  return finish(*frame, ok);
}

int BuildEraseRequest(KxCarderFrame* frame, const uint8_t* wireAgent, uint16_t cardSerial) {
  if (frame == nullptr || wireAgent == nullptr) return -1;
  // Erase keeps the card serial but zeros the lock bytes, the lost flag and all of block 2, so the
  // card decodes as blank.
  const CardBlock block1{low8(cardSerial >> 8u), low8(cardSerial), 0, 0};
  const bool ok = append(*frame, kSelect) && appendWrite(*frame, 1, wireAgent, block1) &&
                  appendWrite(*frame, 2, wireAgent, CardBlock{}) && append(*frame, kSelect) &&
                  append(*frame, kReadCard);
  return finish(*frame, ok);
}

int ParseCardData(const KxCarderFrame* reply, GuestCardInfo* info, uint16_t* cardSerial) {
  if (info == nullptr) return -1;
  std::memset(info, 0, sizeof *info);
  if (reply == nullptr || reply->count() == 0) return -1;
  const FramePacket& first = reply->packet(0);
  // 0x80, status, block 1, block 2, check byte: anything shorter cannot hold a card.
  if (first.length < 11 || first.data[0] != kStartMarker || first.data[1] != 0) return -1;
  const uint8_t* p = &first.data[2];
  const uint8_t* q = &first.data[6];
  // The serial is stored before the content checks, so a caller can tell a card answered even when
  // its blocks fail to decode.
  if (cardSerial != nullptr) *cardSerial = static_cast<uint16_t>(p[0] << 8u | p[1]);

  const unsigned flags = p[2] & 0x0Fu;
  // A blank card returns 0 with only isBlank set in info.
  if (flags == 0 && p[2] == 0 && p[3] == 0 && q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 0) {
    info->isBlank = 1;
    return 0;
  }
  if (flags > 1) return -1;

  info->lockNo = uint32_t{p[3]} << 24u | uint32_t{p[2] & 0xF0u} << 16u;
  info->isLost = flags == 1 ? 1 : 0;
  // Order matters: 0x40 and 0x80 prefixes first, then the 0xC0 nibble; anything else, 0xE0-0xE3 or
  // 0x00, reads as unit 0.
  if ((q[0] & 0xC0u) == 0x40u) {
    info->timeUnit = 3;
    info->timeLength = q[0] & 0x3Fu;
  } else if ((q[0] & 0xC0u) == 0x80u) {
    info->timeUnit = 2;
    info->timeLength = q[0] & 0x3Fu;
  } else if ((q[0] & 0xF0u) == 0xC0u) {
    info->timeUnit = 1;
    info->timeLength = q[0] & 0x0Fu;
  } else {
    info->timeUnit = 0;
    info->timeLength = q[0] & 0x03u;
  }
  // Four bits of year offset only reach 2000-2015.
  info->year = static_cast<uint16_t>(2000u + (q[3] >> 4u));
  info->month = q[3] & 0x0Fu;
  info->day = static_cast<uint16_t>(q[2] >> 3u);
  info->hour = static_cast<uint16_t>((q[2] & 7u) << 2u | q[1] >> 6u);
  info->seqInHour = q[1] & 0x3Fu;
  return 0;
}

}  // namespace crondel
