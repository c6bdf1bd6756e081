// The card codec: requests built from a record and read back as the encoder would answer them,
// and random bytes taken as the encoder's reply.
//
// Properties:
//  - a record the card can hold is written as blocks that the card's layout reads back as exactly
//    that record, with the card serial and the agent number where they belong; one it cannot hold
//    is refused and nothing is built;
//  - the read, write and erase sequences are the messages the encoder expects;
//  - a message framed by the encoder's framing decodes back whole; a reply that decodes into a
//    record gives one within the card's widths and equal to what its blocks hold.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <vector>

#include "CardModel.h"
#include "Frame.h"
#include "FuzzCheck.h"
#include "GuestCardCodec.h"
#include "Q518Codec.h"

using namespace crondel;

namespace {

const Q518Codec Codec;

std::vector<std::uint8_t> Body(const KxCarderFrame& AFrame, std::size_t AIndex) {
  const FramePacket& p = AFrame.packet(AIndex);
  return {p.data.begin(), p.data.begin() + p.length};
}

// The encoder's reply to the final read of a card holding the two blocks, as the engine hands it on.
KxCarderFrame ReplyFor(std::uint8_t AStatus, const CardBlock& ABlock1, const CardBlock& ABlock2) {
  std::vector<std::uint8_t> m{kStartMarker, AStatus};
  m.insert(m.end(), ABlock1.begin(), ABlock1.end());
  m.insert(m.end(), ABlock2.begin(), ABlock2.end());
  m.push_back(CheckByte(m.data(), m.size()));
  KxCarderFrame reply;
  FUZZ_CHECK(Codec.Decode(reply, m.data(), m.size()) == m.size());
  return reply;
}

void BuildThenParse(FuzzedDataProvider& AInput) {
  GuestCardInfo r{};
  r.lockNo = AInput.ConsumeBool() ? AInput.ConsumeIntegral<std::uint32_t>()
                                  : AInput.ConsumeIntegralInRange<std::uint32_t>(0, 4095) * 1048576u;
  r.year = AInput.ConsumeIntegralInRange<std::uint16_t>(1995, 2020);
  r.month = AInput.ConsumeIntegralInRange<std::uint16_t>(0, 17);
  r.day = AInput.ConsumeIntegralInRange<std::uint16_t>(0, 33);
  r.hour = AInput.ConsumeIntegralInRange<std::uint16_t>(0, 33);
  r.seqInHour = AInput.ConsumeIntegralInRange<std::uint16_t>(0, 65);
  r.timeUnit = AInput.ConsumeIntegralInRange<std::uint16_t>(0, 5);
  r.timeLength = AInput.ConsumeIntegralInRange<std::uint16_t>(0, 70);
  r.isLost = AInput.ConsumeIntegralInRange<std::int16_t>(-1, 2);
  if (AInput.ConsumeIntegralInRange<int>(0, 15) == 0) {
    // Anything at all, now and then.
    const auto raw = AInput.ConsumeBytes<std::uint8_t>(sizeof r);
    std::copy(raw.begin(), raw.end(), reinterpret_cast<std::uint8_t*>(&r));
  }
  const auto serial = AInput.ConsumeIntegral<std::uint16_t>();
  std::array<std::uint8_t, 4> agent{};
  for (auto& a : agent) a = AInput.ConsumeIntegral<std::uint8_t>();

  KxCarderFrame write;
  const int built = BuildGuestCardRequest(&write, &r, agent.data(), serial);
  if (!cardmodel::Holdable(r)) {
    FUZZ_CHECK(built == -1, "a record the card cannot hold was built into a write");
    return;
  }
  FUZZ_CHECK(built == 0 && write.ready && write.current == 0 && write.count() == 5);
  using B = std::vector<std::uint8_t>;
  const auto tail = cardmodel::Block1Tail(r);
  const auto block2 = cardmodel::Block2(r);
  const B first{0x17,
                1,
                agent[0],
                agent[1],
                agent[2],
                agent[3],
                static_cast<std::uint8_t>(serial >> 8),
                static_cast<std::uint8_t>(serial & 0xFF),
                tail[0],
                tail[1]};
  const B second{0x17, 2, agent[0], agent[1], agent[2], agent[3], block2[0], block2[1], block2[2], block2[3]};
  FUZZ_CHECK(Body(write, 0) == (B{0x02, 0x05}) && Body(write, 1) == first && Body(write, 2) == second &&
                 Body(write, 3) == (B{0x02, 0x05}) && Body(write, 4) == B{0x15},
             "the write sequence differs from the card's layout");

  // Read back as the encoder answers once both blocks are on the card.
  const CardBlock b1{first[6], first[7], first[8], first[9]};
  const CardBlock b2{second[6], second[7], second[8], second[9]};
  GuestCardInfo back{};
  std::uint16_t backSerial = 0;
  const KxCarderFrame reply = ReplyFor(0, b1, b2);
  FUZZ_CHECK(ParseCardData(&reply, &back, &backSerial) == 0);
  GuestCardInfo expected = r;
  expected.isBlank = 0;
  std::fill(std::begin(expected.reserved), std::end(expected.reserved), 0);
  FUZZ_CHECK(cardmodel::SameGuestData(back, expected) && backSerial == serial, "a card did not read back as written");

  KxCarderFrame erase;
  FUZZ_CHECK(BuildEraseRequest(&erase, agent.data(), serial) == 0 && erase.count() == 5);
  FUZZ_CHECK(Body(erase, 1) == (B{0x17, 1, agent[0], agent[1], agent[2], agent[3], first[6], first[7], 0, 0}) &&
             Body(erase, 2) == (B{0x17, 2, agent[0], agent[1], agent[2], agent[3], 0, 0, 0, 0}));
  KxCarderFrame read;
  FUZZ_CHECK(BuildReadRequest(&read) == 0 && read.count() == 4 && Body(read, 1) == (B{0x16, 1, 0, 0, 0, 0}));
}

void ParseRandomReply(FuzzedDataProvider& AInput) {
  std::vector<std::uint8_t> bytes = AInput.ConsumeRemainingBytes<std::uint8_t>();
  // Half the time the bytes get a right check byte, so that decoding goes further.
  if (!bytes.empty() && (bytes.size() % 2 == 0)) {
    bytes[0] = kStartMarker;
    bytes.back() = CheckByte(bytes.data(), bytes.size() - 1);
  }
  KxCarderFrame reply;
  const std::size_t used = Codec.Decode(reply, bytes.data(), bytes.size());
  FUZZ_CHECK(used == 0 || used == bytes.size());
  if (used == 0) {
    FUZZ_CHECK(!reply.ready);
    return;
  }
  FUZZ_CHECK(Codec.Check(bytes.data(), bytes.size()));
  // The pieces join up into the message again.
  std::vector<std::uint8_t> joined;
  for (std::size_t i = 0; i < reply.count(); ++i) {
    const auto body = Body(reply, i);
    joined.insert(joined.end(), body.begin(), body.end());
  }
  FUZZ_CHECK(joined == bytes, "a decoded message lost or changed bytes");

  GuestCardInfo info{};
  std::uint16_t serial = 0;
  if (ParseCardData(&reply, &info, &serial) != 0) return;
  FUZZ_CHECK(bytes.size() >= 11 && bytes[1] == 0);
  const CardBlock b1{bytes[2], bytes[3], bytes[4], bytes[5]};
  const CardBlock b2{bytes[6], bytes[7], bytes[8], bytes[9]};
  const auto expected = cardmodel::Read(b1, b2);
  FUZZ_CHECK(expected && cardmodel::SameGuestData(*expected, info), "a reply read as a record its blocks do not hold");
  FUZZ_CHECK(info.isBlank == 1 || cardmodel::Holdable(info), "a reply read as a record beyond the card's widths");
  FUZZ_CHECK(serial == (bytes[2] << 8 | bytes[3]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  FuzzedDataProvider input(AData, ASize);
  if (input.ConsumeBool())
    BuildThenParse(input);
  else
    ParseRandomReply(input);
  return 0;
}
