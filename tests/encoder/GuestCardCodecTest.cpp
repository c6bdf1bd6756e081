// The card layout: packing a record into two blocks, the message sequences, and decoding the
// answer to the final read.
#include "Frame.h"
#include "GuestCardCodec.h"
#include "Q518Codec.h"

#include <gtest/gtest.h>

#include "GuestCardFixture.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace crondel;
using Bytes = std::vector<uint8_t>;

namespace {

// The reply to the final read as the encoder sends it: status, block 1, block 2.
KxCarderFrame reply(uint8_t status, const CardBlock& b1, const CardBlock& b2) {
  // Ten bytes, then CheckByte over them appended last so Decode accepts the message; block 1
  // starts at byte 2 and block 2 at byte 6.
  Bytes m{0x80, status, b1[0], b1[1], b1[2], b1[3], b2[0], b2[1], b2[2], b2[3]};
  m.push_back(CheckByte(m.data(), m.size()));
  KxCarderFrame f;
  // Decode must consume the whole message, so a bad check byte or length fails here instead of
  // showing up later as a bad parse.
  EXPECT_EQ(Q518Codec().Decode(f, m.data(), m.size()), m.size());
  return f;
}

// Keeps only the first length bytes of each packet, so any bytes in data past the message play no
// part in the comparison.
std::vector<Bytes> bodies(const KxCarderFrame& f) {
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < f.count(); ++i)
    out.emplace_back(f.packet(i).data.begin(), f.packet(i).data.begin() + f.packet(i).length);
  return out;
}

// Every field a round trip must keep, isBlank included; the reserved bytes are left out.
bool sameFields(const GuestCardInfo& a, const GuestCardInfo& b) {
  return a.lockNo == b.lockNo && a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.seqInHour == b.seqInHour && a.timeUnit == b.timeUnit && a.timeLength == b.timeLength &&
         a.isLost == b.isLost && a.isBlank == b.isBlank;
}

// What the card can keep, written out from the widths of its fields: lock bits 20-31, a
// four-bit year from 2000, four-bit month, five-bit day and hour, six-bit number in the hour,
// two-bit unit whose length gets 2, 4, 6 or 6 bits, a one-bit lost flag.
bool fitsTheCard(const GuestCardInfo& g) {
  // Lock bits 0-19 must be clear: 0x123 << 20 passes, while 101 leaves 101 % 2^20 = 101 and fails.
  const bool lockFits = g.lockNo % (1u << 20) == 0;
  // With the lower bound checked first, year - 2000 is the four-bit value: 2015 gives 15 and fits,
  // 2016 gives 16 and does not.
  const bool yearFits = g.year >= 2000 && g.year - 2000 < 16;
  bool lengthFits = false;
  // The length's width follows the unit: two bits for unit 0, four for unit 1, six for units 2 and
  // 3; any other unit leaves lengthFits false, so the record is refused.
  switch (g.timeUnit) {
    case 0:
      lengthFits = g.timeLength < 4;
      break;
    case 1:
      lengthFits = g.timeLength < 16;
      break;
    case 2:
    case 3:
      lengthFits = g.timeLength < 64;
      break;
    default:
      break;
  }
  // Limits are bit widths, not calendar ranges: month 0 and month 15 both fit. isLost is signed,
  // so -1 fails as well as 2.
  return lockFits && yearFits && g.month < 16 && g.day < 32 && g.hour < 32 && g.seqInHour < 64 && lengthFits &&
         (g.isLost == 0 || g.isLost == 1);
}

// Used in failure messages to show which record went wrong.
std::string describe(const GuestCardInfo& g) {
  return "lock " + std::to_string(g.lockNo) + " " + std::to_string(g.year) + "-" + std::to_string(g.month) + "-" +
         std::to_string(g.day) + " " + std::to_string(g.hour) + "h #" + std::to_string(g.seqInHour) + " unit " +
         std::to_string(g.timeUnit) + " length " + std::to_string(g.timeLength) + " lost " + std::to_string(g.isLost);
}

}  // namespace

TEST(CardBlocks, PackingOfKnownCards) {
  // Block 2 for day 26, hour 15, number 1: 26 << 11 | 15 << 6 | 1 = 0xD3C1, stored low byte first
  // as 0xC1, 0xD3; the last byte is year 10 over month 8, 0xA8. In block 1 the serial 0xBEEF comes
  // high byte first, then lock code 0x123 over the lost flag, 0x1231, low byte first.
  EXPECT_EQ(PackBlock2(guest(0, 2010, 8, 26, 15, 1, 2, 1)), (CardBlock{0x81, 0xC1, 0xD3, 0xA8}));
  EXPECT_EQ(PackBlock1(guest(0x123u << 20, 2010, 1, 1, 0, 0, 0, 0, 1), 0xBEEF), (CardBlock{0xBE, 0xEF, 0x31, 0x12}));
  // Unit bytes of the four time units.
  EXPECT_EQ(PackBlock2(guest(0, 2000, 1, 1, 0, 0, 0, 3))[0], 0xE3);
  // Each value is a unit pattern with the length in its low bits: 0xE3 = 0xE0 | 3 above, here 0xC0
  // | 15, then 0x80 | 63 and 0x40 | 63.
  EXPECT_EQ(PackBlock2(guest(0, 2000, 1, 1, 0, 0, 1, 15))[0], 0xCF);
  EXPECT_EQ(PackBlock2(guest(0, 2000, 1, 1, 0, 0, 2, 63))[0], 0xBF);
  EXPECT_EQ(PackBlock2(guest(0, 2000, 1, 1, 0, 0, 3, 63))[0], 0x7F);
  // Only four bits of the year: 2016 lands on 2000.
  EXPECT_EQ(PackBlock2(guest(0, 2016, 1, 1, 0, 0, 0, 0))[3], 0x01);
}

TEST(CardBlocks, WireAgentOrderIsTwoThreeZeroOne) {
  const uint8_t agent258[] = {0x02, 0x01, 0x00, 0x00};
  // The four bytes hold 258 little-endian; the wire takes them as bytes 2, 3, 0, 1.
  EXPECT_EQ(WireAgentBytes(agent258), (WireAgent{0x00, 0x00, 0x02, 0x01}));
}

TEST(CardBlocks, EveryFieldWithinItsWidthReadsBackAsWritten) {
  // Each case sits at the edges of the widths rather than of the calendar: month 15, day 0, hour
  // 31.
  const GuestCardInfo cases[] = {
      guest(0, 2000, 1, 1, 0, 0, 0, 0),
      guest(4095u << 20, 2015, 12, 31, 23, 63, 3, 63, 1),
      guest(1234u << 20, 2010, 8, 26, 15, 1, 2, 1),
      guest(1u << 20, 2007, 15, 0, 31, 5, 1, 15),
      guest(0x800u << 20, 2001, 2, 3, 4, 5, 0, 3, 1),
  };
  for (const GuestCardInfo& in : cases) {
    GuestCardInfo out{};
    uint16_t serial = 0;
    const KxCarderFrame r = reply(0, PackBlock1(in, 0x1234), PackBlock2(in));
    // Block 1 carries the serial 0x1234, which must come back through the out pointer.
    ASSERT_EQ(ParseCardData(&r, &out, &serial), 0);
    EXPECT_EQ(serial, 0x1234);
    EXPECT_TRUE(sameFields(in, out)) << "lock " << in.lockNo << " year " << in.year << " unit " << in.timeUnit;
  }
}

TEST(CardBlocks, EveryRecordTheCardCanHoldReadsBackAsWritten) {
  // A fixed seed, so any failing record reappears on the next run; pick includes both of its ends.
  std::mt19937 rng(518);
  const auto pick = [&rng](unsigned low, unsigned high) {
    return std::uniform_int_distribution<unsigned>(low, high)(rng);
  };
  // The largest length each unit's width allows, the same limits fitsTheCard uses.
  const unsigned maxLength[] = {3, 15, 63, 63};
  const auto randomRecord = [&] {
    const unsigned unit = pick(0, 3);
    return guest(pick(0, 4095) << 20, static_cast<uint16_t>(2000 + pick(0, 15)), static_cast<uint16_t>(pick(0, 15)),
                 static_cast<uint16_t>(pick(0, 31)), static_cast<uint16_t>(pick(0, 31)),
                 static_cast<uint16_t>(pick(0, 63)), static_cast<uint16_t>(unit),
                 static_cast<uint16_t>(pick(0, maxLength[unit])), static_cast<int16_t>(pick(0, 1)));
  };
  std::size_t checked = 0;
  std::size_t failures = 0;
  const auto check = [&](const GuestCardInfo& in) {
    ++checked;
    const auto cardSerial = static_cast<uint16_t>(pick(1, 0xFFFF));
    const KxCarderFrame r = reply(0, PackBlock1(in, cardSerial), PackBlock2(in));
    GuestCardInfo out{};
    uint16_t serial = 0;
    // Both checks must accept the record before it is parsed; && stops at the first refusal, so a
    // record outside the widths counts as a failure without being parsed.
    const bool ok = fitsTheCard(in) && CardCanHold(in) && ParseCardData(&r, &out, &serial) == 0 &&
                    serial == cardSerial && sameFields(in, out);
    // Every failure is counted, but only the first five are printed.
    if (!ok && ++failures <= 5) ADD_FAILURE() << describe(in);
  };
  // Hour, number in the hour and day share bytes: every combination of the three.
  for (uint16_t hour = 0; hour < 32; ++hour)
    for (uint16_t seq = 0; seq < 64; ++seq)
      for (uint16_t day = 0; day < 32; ++day) {
        // Random other fields, then the three that share bytes 1-2 of block 2 set to every
        // combination: 32 * 64 * 32 = 65536 records.
        GuestCardInfo g = randomRecord();
        g.hour = hour;
        g.seqInHour = seq;
        g.day = day;
        check(g);
      }
  // The unit byte and the year/month byte: every unit, length, year, month and lost flag.
  for (uint16_t unit = 0; unit < 4; ++unit)
    for (uint16_t length = 0; length <= maxLength[unit]; ++length)
      for (uint16_t year = 2000; year <= 2015; ++year)
        for (uint16_t month = 0; month < 16; ++month)
          for (int16_t lost = 0; lost < 2; ++lost) {
            // 148 unit and length pairs (4 + 16 + 64 + 64) times 16 years, 16 months and 2 flags:
            // 75776 records.
            GuestCardInfo g = randomRecord();
            g.timeUnit = unit;
            g.timeLength = length;
            g.year = year;
            g.month = month;
            g.isLost = lost;
            check(g);
          }
  // Every lock code, with and without the lost flag beside it.
  for (uint32_t code = 0; code < 4096; ++code)
    for (int16_t lost = 0; lost < 2; ++lost) {
      // Lock code and lost flag share bytes 2-3 of block 1: 4096 codes times two flags, 8192
      // records.
      GuestCardInfo g = randomRecord();
      g.lockNo = code << 20;
      g.isLost = lost;
      check(g);
    }
  // 65536 + 75776 + 8192 = 149504, which shows every loop ran in full.
  EXPECT_EQ(checked, 32u * 64 * 32 + (4 + 16 + 64 + 64) * 16 * 16 * 2 + 4096 * 2);
  EXPECT_EQ(failures, 0u);
}

TEST(CardBlocks, CardCanHoldAgreesWithTheFieldWidths) {
  // A record that fits; each sweep below changes one of its fields.
  const GuestCardInfo base = guest(1234u << 20, 2010, 8, 26, 15, 1, 2, 1);
  // Just inside and just past each limit.
  struct Case {
    const char* what;
    GuestCardInfo inside;
    GuestCardInfo past;
  } cases[] = {
      {"lock", guest(0xFFFu << 20, 2010, 8, 26, 15, 1, 2, 1), guest((0xFFFu << 20) | 1, 2010, 8, 26, 15, 1, 2, 1)},
      {"lock bits 16-19", guest(1u << 20, 2010, 8, 26, 15, 1, 2, 1), guest(0x000F0000, 2010, 8, 26, 15, 1, 2, 1)},
      {"year low", guest(0, 2000, 8, 26, 15, 1, 2, 1), guest(0, 1999, 8, 26, 15, 1, 2, 1)},
      {"year high", guest(0, 2015, 8, 26, 15, 1, 2, 1), guest(0, 2016, 8, 26, 15, 1, 2, 1)},
      {"month", guest(0, 2010, 15, 26, 15, 1, 2, 1), guest(0, 2010, 16, 26, 15, 1, 2, 1)},
      {"day", guest(0, 2010, 8, 31, 15, 1, 2, 1), guest(0, 2010, 8, 32, 15, 1, 2, 1)},
      {"hour", guest(0, 2010, 8, 26, 31, 1, 2, 1), guest(0, 2010, 8, 26, 32, 1, 2, 1)},
      {"number in the hour", guest(0, 2010, 8, 26, 15, 63, 2, 1), guest(0, 2010, 8, 26, 15, 64, 2, 1)},
      {"time unit", guest(0, 2010, 8, 26, 15, 1, 3, 1), guest(0, 2010, 8, 26, 15, 1, 4, 1)},
      {"unit 0 length", guest(0, 2010, 8, 26, 15, 1, 0, 3), guest(0, 2010, 8, 26, 15, 1, 0, 4)},
      {"unit 1 length", guest(0, 2010, 8, 26, 15, 1, 1, 15), guest(0, 2010, 8, 26, 15, 1, 1, 16)},
      {"unit 2 length", guest(0, 2010, 8, 26, 15, 1, 2, 63), guest(0, 2010, 8, 26, 15, 1, 2, 64)},
      {"unit 3 length", guest(0, 2010, 8, 26, 15, 1, 3, 63), guest(0, 2010, 8, 26, 15, 1, 3, 64)},
      {"lost flag high", guest(0, 2010, 8, 26, 15, 1, 2, 1, 1), guest(0, 2010, 8, 26, 15, 1, 2, 1, 2)},
      {"lost flag low", guest(0, 2010, 8, 26, 15, 1, 2, 1, 0), guest(0, 2010, 8, 26, 15, 1, 2, 1, -1)},
  };
  for (const Case& c : cases) {
    // The model and CardCanHold must agree on each edge: inside is accepted by both, past by
    // neither.
    EXPECT_TRUE(fitsTheCard(c.inside) && CardCanHold(c.inside)) << c.what;
    EXPECT_FALSE(fitsTheCard(c.past) || CardCanHold(c.past)) << c.what;
  }

  std::size_t disagreements = 0;
  const auto agree = [&](const GuestCardInfo& g) {
    // Every disagreement is counted, only the first five printed.
    if (CardCanHold(g) != fitsTheCard(g) && ++disagreements <= 5)
      ADD_FAILURE() << describe(g) << ": CardCanHold says " << CardCanHold(g);
  };
  // Every value of each 16-bit field, the others as in base; every time length under each unit.
  for (uint32_t v = 0; v <= 0xFFFF; ++v) {
    const auto u = static_cast<uint16_t>(v);
    for (uint16_t GuestCardInfo::*field : {&GuestCardInfo::year, &GuestCardInfo::month, &GuestCardInfo::day,
                                           &GuestCardInfo::hour, &GuestCardInfo::seqInHour, &GuestCardInfo::timeUnit}) {
      GuestCardInfo g = base;
      // A pointer to member lets one loop set each 16-bit field in turn to all 65536 values.
      g.*field = u;
      agree(g);
    }
    // Unit 4 is included, where every length must be refused.
    for (uint16_t unit = 0; unit < 5; ++unit) {
      GuestCardInfo g = base;
      g.timeUnit = unit;
      g.timeLength = u;
      agree(g);
    }
    GuestCardInfo g = base;
    // The cast wraps values above 32767 to negatives, so every int16_t value is tried.
    g.isLost = static_cast<int16_t>(u);
    agree(g);
    g = base;
    // The same 16 bits in both halves: the low bits are set whenever v is not 0, so only v = 0 is
    // holdable.
    g.lockNo = v << 16 | v;
    agree(g);
  }
  for (unsigned bit = 0; bit < 32; ++bit) {
    GuestCardInfo g = base;
    // A lone bit fits only at 20-31; added to base's lock, any of bits 0-19 must make the record
    // unholdable.
    g.lockNo = 1u << bit;
    agree(g);
    g.lockNo = base.lockNo | 1u << bit;
    agree(g);
  }
  // Records with each field drawn either within its width or from anything its type holds;
  // isBlank and the reserved bytes are noise the check must not look at.
  std::mt19937 rng(518);
  const auto pick = [&rng](unsigned low, unsigned high) {
    return std::uniform_int_distribution<unsigned>(low, high)(rng);
  };
  const auto field = [&](unsigned low, unsigned high) {
    // One draw in eight (pick(0, 7) == 0) takes any 16-bit value; the rest stay within the width.
    return static_cast<uint16_t>(pick(0, 7) == 0 ? pick(0, 0xFFFF) : pick(low, high));
  };
  std::size_t holdable = 0;
  for (int i = 0; i < 200000; ++i) {
    // The lock follows the same one-in-eight rule over the full 32 bits.
    GuestCardInfo g =
        guest(pick(0, 7) == 0 ? pick(0, 0xFFFFFFFFu) : pick(0, 4095) << 20, field(2000, 2015), field(0, 15),
              field(0, 31), field(0, 31), field(0, 63), field(0, 3), field(0, 63), static_cast<int16_t>(field(0, 1)));
    // isBlank and the reserved bytes are randomized, so agreement cannot depend on them.
    g.isBlank = static_cast<int16_t>(pick(0, 0xFFFF));
    for (uint8_t& b : g.reserved) b = static_cast<uint8_t>(pick(0, 0xFF));
    agree(g);
    holdable += CardCanHold(g) ? 1 : 0;
  }
  // The bounds show the mix yields many records of each answer out of 200000.
  EXPECT_GT(holdable, 10000u) << "the draw reaches both answers";
  EXPECT_LT(holdable, 190000u) << "the draw reaches both answers";
  EXPECT_EQ(disagreements, 0u);
}

TEST(Sequences, ReadWriteAndEraseSendTheirMessagesInOrder) {
  KxCarderFrame read;
  ASSERT_EQ(BuildReadRequest(&read), 0);
  EXPECT_TRUE(read.ready);
  // Read: 0x02 0x05, a 0x16 message for block 1 with four zero bytes, 0x02 0x05 again, then 0x15.
  EXPECT_EQ(bodies(read), (std::vector<Bytes>{{0x02, 0x05}, {0x16, 0x01, 0, 0, 0, 0}, {0x02, 0x05}, {0x15}}));

  const uint8_t agent[] = {0xA0, 0xA1, 0xA2, 0xA3};
  const GuestCardInfo g = guest(0x123u << 20, 2010, 8, 26, 15, 1, 2, 1, 1);
  KxCarderFrame write;
  // Each block goes out in its own 0x17 message: block number first, the agent bytes in the order
  // given, then the four packed bytes, matching PackBlock1 and PackBlock2 above.
  ASSERT_EQ(BuildGuestCardRequest(&write, &g, agent, 0xBEEF), 0);
  EXPECT_EQ(bodies(write), (std::vector<Bytes>{{0x02, 0x05},
                                               {0x17, 0x01, 0xA0, 0xA1, 0xA2, 0xA3, 0xBE, 0xEF, 0x31, 0x12},
                                               {0x17, 0x02, 0xA0, 0xA1, 0xA2, 0xA3, 0x81, 0xC1, 0xD3, 0xA8},
                                               {0x02, 0x05},
                                               {0x15}}));

  KxCarderFrame erase;
  // Erase writes the serial back with zero lock bytes in block 1 and an all-zero block 2.
  ASSERT_EQ(BuildEraseRequest(&erase, agent, 0xBEEF), 0);
  EXPECT_EQ(bodies(erase), (std::vector<Bytes>{{0x02, 0x05},
                                               {0x17, 0x01, 0xA0, 0xA1, 0xA2, 0xA3, 0xBE, 0xEF, 0, 0},
                                               {0x17, 0x02, 0xA0, 0xA1, 0xA2, 0xA3, 0, 0, 0, 0},
                                               {0x02, 0x05},
                                               {0x15}}));
}

TEST(Sequences, BuildersAppendAndRewindTheCursor) {
  const uint8_t agent[] = {1, 2, 3, 4};
  KxCarderFrame f;
  ASSERT_EQ(BuildReadRequest(&f), 0);
  // The cursor is moved as if the first exchange had run, so the check below shows the builder
  // resets it.
  f.current = 4;  // as after the first exchange
  ASSERT_EQ(BuildEraseRequest(&f, agent, 7), 0);
  // Four read packets plus five erase packets make 9, with the erase starting at index 4 and its
  // 0x15 at index 8.
  EXPECT_EQ(f.count(), 9u) << "the read sequence stays in front of the erase";
  EXPECT_EQ(f.current, 0);
  EXPECT_EQ(f.packet(4).data[0], 0x02);
  EXPECT_EQ(f.packet(8).data[0], 0x15);
}

TEST(Sequences, MissingArgumentsAndUnwritableRecordsAreRefused) {
  const uint8_t agent[] = {1, 2, 3, 4};
  const GuestCardInfo g = guest(0, 2010, 1, 1, 0, 0, 4, 1);  // no unit byte for unit 4
  // Lock value 101 sets bits below 20, which the card cannot keep.
  const GuestCardInfo lowLockBits = guest(101, 2010, 1, 1, 0, 0, 0, 1);
  KxCarderFrame f;
  EXPECT_EQ(BuildReadRequest(nullptr), -1);
  EXPECT_EQ(BuildEraseRequest(&f, nullptr, 0), -1);
  EXPECT_EQ(BuildGuestCardRequest(&f, &g, nullptr, 0), -1);
  EXPECT_EQ(BuildGuestCardRequest(&f, &g, agent, 0), -1);
  EXPECT_EQ(BuildGuestCardRequest(&f, &lowLockBits, agent, 0), -1);
  EXPECT_EQ(f.count(), 0u) << "nothing half-built is left behind";
}

TEST(ParseCardData, RepliesThatDoNotHoldACard) {
  struct Case {
    const char* what;
    Bytes message;
    int result;
    uint16_t serial;  // 0xFFFF: left untouched
    int16_t isBlank;
  } cases[] = {
      {"blank card keeps its serial", {0x80, 0, 0x12, 0x34, 0, 0, 0, 0, 0, 0}, 0, 0x1234, 1},
      {"blank card without serial", {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 1},
      {"non-zero status stops before the serial", {0x80, 1, 0x12, 0x34, 0, 0, 0, 0, 0, 0}, -1, 0xFFFF, 0},
      {"short reply", {0x80, 0, 0x12, 0x34, 0, 0, 0, 0, 0}, -1, 0xFFFF, 0},
      {"flag nibble 2 is a format error after the serial", {0x80, 0, 0x12, 0x34, 0x02, 0, 0, 0, 0, 0}, -1, 0x1234, 0},
      {"lost flag alone is not blank", {0x80, 0, 0x12, 0x34, 0x01, 0, 0, 0, 0, 0}, 0, 0x1234, 0},
  };
  for (const Case& c : cases) {
    Bytes m = c.message;
    m.push_back(CheckByte(m.data(), m.size()));
    KxCarderFrame f;
    ASSERT_GT(Q518Codec().Decode(f, m.data(), m.size()), 0u) << c.what;
    GuestCardInfo out;
    // 0xAB in every byte makes any field the parser leaves uncleared visible.
    std::memset(&out, 0xAB, sizeof out);
    uint16_t serial = 0xFFFF;
    EXPECT_EQ(ParseCardData(&f, &out, &serial), c.result) << c.what;
    EXPECT_EQ(serial, c.serial) << c.what;
    EXPECT_EQ(out.isBlank, c.isBlank) << c.what;
    EXPECT_EQ(out.lockNo, 0u) << c.what;
    // Year reads 2000 only after a successful non-blank parse, from a zero year nibble; otherwise
    // the cleared 0 stays.
    EXPECT_EQ(out.year, c.result == 0 && !c.isBlank ? 2000 : 0) << c.what;
    EXPECT_EQ(out.reserved[0], 0) << c.what << ": the record is cleared first";
  }
  KxCarderFrame empty;
  GuestCardInfo out{};
  // A frame with no packet to read and a null frame both give -1.
  EXPECT_EQ(ParseCardData(&empty, &out, nullptr), -1);
  EXPECT_EQ(ParseCardData(nullptr, &out, nullptr), -1);
}

TEST(ParseCardData, UnitBytePatternsAreTriedFromUnitThreeDown) {
  struct Case {
    uint8_t unitByte;
    uint16_t unit;
    uint16_t length;
  } cases[] = {
      {0x7F, 3, 63}, {0x40, 3, 0}, {0xBF, 2, 63}, {0x81, 2, 1}, {0xCF, 1, 15},
      {0xD5, 0, 1},  {0xE2, 0, 2}, {0xFF, 0, 3},  {0x00, 0, 0},
  };
  for (const Case& c : cases) {
    // Block 1 is the same in every case; only the unit byte of block 2 changes, the rest of it
    // zero.
    const KxCarderFrame f = reply(0, {0x12, 0x34, 0x00, 0x01}, {c.unitByte, 0, 0, 0});
    GuestCardInfo out{};
    uint16_t serial = 0;
    ASSERT_EQ(ParseCardData(&f, &out, &serial), 0) << int(c.unitByte);
    // 0xD5, 0xE2 and 0xFF come back as unit 0 with their low two bits as length: 1, 2 and 3.
    EXPECT_EQ(out.timeUnit, c.unit) << int(c.unitByte);
    EXPECT_EQ(out.timeLength, c.length) << int(c.unitByte);
  }
}

TEST(ParseCardData, LongerRepliesUseOnlyTheirFirstTenBytes) {
  const GuestCardInfo g = guest(7u << 20, 2012, 3, 4, 5, 6, 1, 7);
  const CardBlock b1 = PackBlock1(g, 0x0102);
  const CardBlock b2 = PackBlock2(g);
  // Three extra bytes after block 2; CheckByte covers all 13, so Decode accepts the longer reply.
  Bytes m{0x80, 0, b1[0], b1[1], b1[2], b1[3], b2[0], b2[1], b2[2], b2[3], 0x55, 0x66, 0x77};
  m.push_back(CheckByte(m.data(), m.size()));
  KxCarderFrame f;
  ASSERT_GT(Q518Codec().Decode(f, m.data(), m.size()), 0u);
  GuestCardInfo out{};
  // A null serial pointer is accepted when the caller needs only the record.
  ASSERT_EQ(ParseCardData(&f, &out, nullptr), 0);
  EXPECT_TRUE(sameFields(g, out));
}
