// How a guest card is laid out in its two 4-byte blocks, the message sequences that read, write
// and erase it, and the decoding of the encoder's answer to the final read.
#pragma once

#include "crondel.h"

#include <array>
#include <cstdint>

namespace crondel {

class KxCarderFrame;

using CardBlock = std::array<uint8_t, 4>;
using WireAgent = std::array<uint8_t, 4>;

// The agent number as it goes on the wire: bytes 2, 3, 0, 1 of the caller's little-endian number.
WireAgent WireAgentBytes(const uint8_t* agentNum);

// Block 1: card serial (high, low), lock bits 20-23 with the lost flag, lock bits 24-31.
CardBlock PackBlock1(const GuestCardInfo& info, uint16_t cardSerial);
// Block 2: time unit byte, hour/sequence, day/hour, year/month. Byte 0 is only meaningful for
// time units 0-3.
CardBlock PackBlock2(const GuestCardInfo& info);

// Whether the two blocks hold every field of the record as it stands, so that the card reads back
// exactly this record: lockNo with its low 20 bits zero (bits 16-19 would land in the flag nibble
// and leave a card that never decodes again), year 2000-2015, month 0-15, day 0-31, hour 0-31,
// seqInHour 0-63, timeUnit 0-3 with timeLength 0-3 (unit 0), 0-15 (unit 1) or 0-63 (units 2
// and 3), isLost 0 or 1. isBlank and the reserved bytes are not part of the card.
bool CardCanHold(const GuestCardInfo& info);

// The builders append their messages to the frame, mark it ready and rewind its cursor.
// 0 on success, -1 when an argument is missing, the frame is full, or (write only) the card cannot
// hold the record: no block that would misrepresent it is ever sent.
int BuildReadRequest(KxCarderFrame* frame);
int BuildGuestCardRequest(KxCarderFrame* frame, const GuestCardInfo* info, const uint8_t* wireAgent,
                          uint16_t cardSerial);
int BuildEraseRequest(KxCarderFrame* frame, const uint8_t* wireAgent, uint16_t cardSerial);

// Decodes the reply to the final read into info (always zeroed first). Stores the card serial
// once the reply got far enough to carry it. 0 on success, -1 on a missing, short or unsuccessful
// reply or on card data that does not decode.
int ParseCardData(const KxCarderFrame* reply, GuestCardInfo* info, uint16_t* cardSerial);

}  // namespace crondel
