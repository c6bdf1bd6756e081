// The encoder model of the simulator on its own, without a terminal: what each request does to the
// card and what the encoder puts on the line in answer.
#include "Q518Device.h"

#include "GuestCardCodec.h"
#include "GuestCardFixture.h"
#include "Q518Codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Block = std::array<uint8_t, 4>;
using q518sim::Card;
using q518sim::Device;
using q518sim::Faults;

// A card's serial comes from the first two bytes of block 1: block 1 starting 12 34 gives 0x1234
// in the hub tests. guestCard() below begins 5A 3C, so it carries this serial.
constexpr uint16_t kSerial = 0x5A3C;
// Agent numbers as the library puts them on the wire (bytes 2, 3, 0, 1 of the number).
const Bytes kAgent258{0x00, 0x00, 0x02, 0x01};
// 999 is 0x000003E7. Its bytes 0 to 3 are E7 03 00 00, and taken in the order 2, 3, 0, 1 they give
// 00 00 E7 03.
const Bytes kAgent999{0x00, 0x00, 0xE7, 0x03};

// Prepends the start marker and appends a check byte computed over the marker and body together.
// For example, framed({0x00}) is 80 00 7F, as the bad-check test asserts.
Bytes framed(Bytes body) {
  body.insert(body.begin(), crondel::kStartMarker);
  body.push_back(crondel::CheckByte(body.data(), body.size()));
  return body;
}

// A read request is the single command byte 0x15; writes use 0x17.
const Bytes kRead = framed({0x15});

// Inside the frame a write is the command, the block number, four agent bytes and four data bytes,
// twelve bytes once framed.
Bytes writeRequest(uint8_t block, const Block& data, const Bytes& agent = kAgent258) {
  Bytes body{0x17, block};
  body.insert(body.end(), agent.begin(), agent.end());
  body.insert(body.end(), data.begin(), data.end());
  return framed(body);
}

// The answer to a read of this card: status 0, block 1, block 2.
Bytes readReply(const Card& card) {
  // A read reply is eleven bytes once framed, the card reply size counted in the hub test.
  Bytes body{0x00};
  body.insert(body.end(), card.block1.begin(), card.block1.end());
  body.insert(body.end(), card.block2.begin(), card.block2.end());
  return framed(body);
}

// Lock code 1234, 2010-08-26 15h, number 1, unit 2, length 1, as the card holds it.
Card guestCard() { return Card{{0x5A, 0x3C, 0x20, 0x4D}, {0x81, 0xC1, 0xD3, 0xA8}}; }

// Concatenates a plan's pieces in send order, giving the bytes a reader would see on the line.
Bytes joined(const std::vector<Bytes>& pieces) {
  Bytes line;
  for (const Bytes& piece : pieces) line.insert(line.end(), piece.begin(), piece.end());
  return line;
}

// A taken write is answered with status 00 alone. requests() keeps every request verbatim and in
// order, and stats() counts all three.
TEST(SimDevice, WrittenBlocksAreWhatTheCardHoldsAndWhatAReadReturns) {
  Device device(Card::Blank(kSerial), 258);
  const Card written = guestCard();
  const Bytes requests[] = {writeRequest(1, written.block1), writeRequest(2, written.block2), kRead};

  for (const Bytes& write : {requests[0], requests[1]}) {
    const q518sim::ReplyPlan plan = device.answer(write);
    EXPECT_EQ(plan.reply, framed({0x00}));
    EXPECT_TRUE(plan.cardChanged);
  }
  EXPECT_EQ(device.card(), written);

  const q518sim::ReplyPlan read = device.answer(kRead);
  EXPECT_EQ(read.reply, readReply(written));
  EXPECT_FALSE(read.cardChanged);
  EXPECT_EQ(read.pieces(), std::vector<Bytes>{read.reply}) << "a healthy reply goes out whole and alone";
  EXPECT_EQ(device.requests(), std::vector<Bytes>(std::begin(requests), std::end(requests)));
  EXPECT_EQ(device.stats().requests, 3u);
}

// A refused write is answered with status 02 and leaves the card untouched. A device built with no
// agent number takes any agent bytes; one built with 999 takes only 00 00 E7 03.
TEST(SimDevice, WriteIsRefusedWithoutTheAgentNumberOrInAnotherShapeAndLeavesTheCard) {
  const Block data{0x11, 0x22, 0x33, 0x44};
  const struct {
    const char* what;
    std::optional<uint32_t> agentNum;
    Bytes request;
    bool taken;
  } cases[] = {
      {"agent 258 where 999 is set", 999, writeRequest(2, data, kAgent258), false},
      {"agent 999 where 999 is set", 999, writeRequest(2, data, kAgent999), true},
      {"agent 258 in the caller's byte order", 258, writeRequest(2, data, {0x02, 0x01, 0x00, 0x00}), false},
      {"any agent where none is set", std::nullopt, writeRequest(2, data, {0x12, 0x34, 0x56, 0x78}), true},
      {"block 0", std::nullopt, writeRequest(0, data), false},
      {"block 3", std::nullopt, writeRequest(3, data), false},
      {"three data bytes", std::nullopt, framed({0x17, 0x02, 0x00, 0x00, 0x02, 0x01, 0x11, 0x22, 0x33}), false},
      {"five data bytes", std::nullopt, framed({0x17, 0x02, 0x00, 0x00, 0x02, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55}),
       false},
  };
  // Each case gets a fresh device, so a write taken in one case cannot show up in the next.
  for (const auto& c : cases) {
    Device device(guestCard(), c.agentNum);
    const q518sim::ReplyPlan plan = device.answer(c.request);
    EXPECT_EQ(plan.reply, framed({static_cast<uint8_t>(c.taken ? 0x00 : 0x02)})) << c.what;
    EXPECT_EQ(plan.cardChanged, c.taken) << c.what;
    Card expected = guestCard();
    if (c.taken) expected.block2 = data;
    EXPECT_EQ(device.card(), expected) << c.what;
  }
}

// The mask is XORed into what is stored while the reply still reports success. For block 1:
// 5A^01=5B, 3C^02=3E, 70^04=74, 12^08=1A. Block 2 uses the second half: 42^10=52, 03^20=23,
// 04^40=44, 05^80=85.
TEST(SimDevice, WhatAWriteStoresUnderMiswriteAndPartialErase) {
  const Block lockData{0x5A, 0x3C, 0x70, 0x12};
  const Block timeData{0x42, 0x03, 0x04, 0x05};
  const std::array<uint8_t, 8> mask{0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
  const struct {
    const char* what;
    Faults faults;
    uint8_t block;
    Block sent;
    Card stored;
  } cases[] = {
      {"block 1 takes the first half of the mask",
       {.miswrite = mask},
       1,
       lockData,
       Card{{0x5B, 0x3E, 0x74, 0x1A}, guestCard().block2}},
      {"block 2 takes the second half of the mask",
       {.miswrite = mask},
       2,
       timeData,
       Card{guestCard().block1, {0x52, 0x23, 0x44, 0x85}}},
      // Partial erase is about writes of zeros only.
      {"partial erase, lock number written", {.partialErase = true}, 1, lockData, Card{lockData, guestCard().block2}},
      {"partial erase, time written", {.partialErase = true}, 2, timeData, Card{guestCard().block1, timeData}},
      {"partial erase, then the mask",
       {.miswrite = mask, .partialErase = true},
       1,
       {0x5A, 0x3C, 0x00, 0x00},
       Card{{0x5B, 0x3E, 0x04, 0x08}, guestCard().block2}},
  };
  for (const auto& c : cases) {
    Device device(guestCard(), std::nullopt, c.faults);
    const q518sim::ReplyPlan plan = device.answer(writeRequest(c.block, c.sent));
    EXPECT_EQ(plan.reply, framed({0x00})) << c.what << ": the write is answered as done";
    EXPECT_EQ(device.card(), c.stored) << c.what;
  }
}

// CardCanHold keeps each record within what the layout can pack. The expected card is the same
// record packed with lockNo, seqInHour and timeLength zeroed, so the test follows the layout
// rather than fixed bytes.
TEST(SimDevice, PartialEraseClearsLockNumberNumberInTheHourAndLengthOfEveryTimeUnit) {
  // The card's own layout decides which bits those are: an erase leaves what the same record
  // without them packs to.
  const GuestCardInfo records[] = {
      guest(0xFFFu << 20, 2015, 15, 31, 31, 63, 0, 3, 1),  guest(0xFFFu << 20, 2015, 15, 31, 31, 63, 1, 15, 1),
      guest(0xFFFu << 20, 2015, 15, 31, 31, 63, 2, 63, 1), guest(0xFFFu << 20, 2015, 15, 31, 31, 63, 3, 63, 1),
      guest(1234u << 20, 2010, 8, 26, 15, 1, 1, 9),
  };
  for (const GuestCardInfo& record : records) {
    ASSERT_TRUE(crondel::CardCanHold(record));
    Device device(Card{crondel::PackBlock1(record, kSerial), crondel::PackBlock2(record)}, 258, {.partialErase = true});
    // Block 1 is written as its serial bytes 5A 3C followed by zeros, and block 2 as all zeros;
    // these are the writes a partial erase acts on.
    device.answer(writeRequest(1, {0x5A, 0x3C, 0x00, 0x00}));
    device.answer(writeRequest(2, {0x00, 0x00, 0x00, 0x00}));

    GuestCardInfo left = record;
    left.lockNo = 0;
    left.seqInHour = 0;
    left.timeLength = 0;
    EXPECT_EQ(device.card(), (Card{crondel::PackBlock1(left, kSerial), crondel::PackBlock2(left)}))
        << "time unit " << record.timeUnit << ", length " << record.timeLength;
  }
}

// badCheck must change only the check byte and must not turn it into 0x80, which a reader would
// take as the start of a new message.
TEST(SimDevice, WrongCheckByteNeitherChecksNorOpensAMessage) {
  // A done write is answered 80 00 7F: one more on that check byte would be a start marker.
  ASSERT_EQ(framed({0x00}).back(), 0x7F);
  const crondel::Q518Codec codec;
  for (const Bytes& request : {writeRequest(1, {0x5A, 0x3C, 0x00, 0x00}), kRead}) {
    Device healthy(guestCard());
    Device faulty(guestCard(), std::nullopt, {.badCheck = true});
    const Bytes good = healthy.answer(request).reply;
    const Bytes bad = faulty.answer(request).reply;
    ASSERT_EQ(bad.size(), good.size());
    EXPECT_TRUE(std::equal(good.begin(), good.end() - 1, bad.begin())) << "only the check byte differs";
    EXPECT_FALSE(codec.Check(bad.data(), bad.size()));
    EXPECT_NE(bad.back(), crondel::kStartMarker);
  }
}

// Every line starts with a false start marker placed in the noise. No prefix of the line, from two
// bytes up, may pass the codec's check, or a reader would accept noise plus reply bytes as a
// message.
TEST(SimDevice, FalseStartInTheNoiseNeverCompletesAMessageWithWhatFollows) {
  const crondel::Q518Codec codec;
  // The last card puts 80, 7F and FF bytes into the reply, so those values reach the line after
  // the noise.
  const Card cards[] = {Card::Blank(0), Card::Blank(kSerial), guestCard(),
                        Card{{0x80, 0x80, 0x7F, 0x01}, {0xFF, 0x80, 0x00, 0x7F}}};
  for (const Card& card : cards) {
    for (const Bytes& request : {kRead, writeRequest(2, card.block2)}) {
      for (std::size_t noise = 2; noise <= 12; ++noise) {
        for (const bool truncate : {false, true}) {
          Device device(card, std::nullopt, {.noiseBytes = noise, .noiseMarker = true, .truncateReply = truncate});
          const q518sim::ReplyPlan plan = device.answer(request);
          const Bytes line = joined(plan.pieces());
          ASSERT_EQ(plan.noise.size(), noise);
          ASSERT_EQ(line.front(), crondel::kStartMarker);
          EXPECT_EQ(std::count(plan.noise.begin(), plan.noise.end(), crondel::kStartMarker), 1);
          for (std::size_t n = 2; n <= line.size(); ++n)
            EXPECT_FALSE(codec.Check(line.data(), n))
                << "card " << card.serial() << ", " << noise << " noise bytes, a message of " << n << " bytes";
          // Only without truncation is the reply expected to end the line whole and to pass the
          // check.
          if (!truncate) {
            // The real reply behind it is still whole.
            ASSERT_TRUE(std::equal(plan.reply.rbegin(), plan.reply.rend(), line.rbegin()));
            EXPECT_TRUE(codec.Check(plan.reply.data(), plan.reply.size()));
          }
        }
      }
    }
  }
}

// Three reads come first; then faults are set with afterRequests 2. Reads four and five are still
// answered normally, and the clearRequests between them does not reset the count. Reads six and
// seven get status 01 followed by eight zero card bytes.
TEST(SimDevice, FaultsBeginAfterTheirNumberOfRequestsCountedFromWhenTheyWereSet) {
  Device device(guestCard());
  // Byte 1 of a reply is the status, the byte right after the start marker.
  const auto status = [&] { return device.answer(kRead).reply.at(1); };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(status(), 0x00);

  device.setFaults({.noCard = true, .afterRequests = 2});
  EXPECT_EQ(status(), 0x00) << "the requests before the faults were set do not count";
  device.clearRequests();
  EXPECT_EQ(status(), 0x00) << "forgetting the requests does not restart the count";
  EXPECT_EQ(status(), 0x01);
  EXPECT_EQ(status(), 0x01);

  device.setFaults({.noCard = true, .afterRequests = 1});
  EXPECT_EQ(status(), 0x00) << "new faults count afresh";
  EXPECT_EQ(status(), 0x01);
  // The count is five because clearRequests also zeroed the counters after read four, leaving
  // reads five to nine.
  EXPECT_EQ(device.stats().requests, 5u);

  // Faults given at the start count from the first request.
  Device started(guestCard(), std::nullopt, {.noCard = true, .afterRequests = 1});
  EXPECT_EQ(started.answer(kRead).reply, readReply(guestCard()));
  EXPECT_EQ(started.answer(kRead).reply, framed({0x01, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// A silent device drops the whole reply, noise included, and does not apply the write, yet it
// still logs the request.
TEST(SimDevice, SilentEncoderTakesTheRequestInAndActsOnNothing) {
  Device device(Card::Blank(kSerial), std::nullopt, {.silent = true, .noiseBytes = 3});
  const q518sim::ReplyPlan plan = device.answer(writeRequest(2, {0x81, 0xC1, 0xD3, 0xA8}));
  EXPECT_TRUE(plan.pieces().empty());
  EXPECT_FALSE(plan.cardChanged);
  EXPECT_EQ(device.card(), Card::Blank(kSerial));
  EXPECT_EQ(device.requests().size(), 1u);
}

}  // namespace
