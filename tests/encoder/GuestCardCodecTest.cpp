// The card layout: packing a record into two blocks, the message sequences, and decoding the
// answer to the final read.
#include "Frame.h"
#include "GuestCardCodec.h"
#include "Q518Codec.h"

#include <gtest/gtest.h>

#include "GuestCardFixture.h"

#include <cstring>
#include <vector>

using namespace crondel;
using Bytes = std::vector<uint8_t>;

namespace {

// The reply to the final read as the encoder sends it: status, block 1, block 2.
KxCarderFrame reply(uint8_t status, const CardBlock &b1, const CardBlock &b2)
{
    Bytes m{0x80, status, b1[0], b1[1], b1[2], b1[3], b2[0], b2[1], b2[2], b2[3]};
    m.push_back(CheckByte(m.data(), m.size()));
    KxCarderFrame f;
    EXPECT_EQ(Q518Codec().Decode(f, m.data(), m.size()), m.size());
    return f;
}

std::vector<Bytes> bodies(const KxCarderFrame &f)
{
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < f.count(); ++i)
        out.emplace_back(f.packet(i).data.begin(), f.packet(i).data.begin() + f.packet(i).length);
    return out;
}

bool sameFields(const GuestCardInfo &a, const GuestCardInfo &b)
{
    return a.lockNo == b.lockNo && a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.seqInHour == b.seqInHour && a.timeUnit == b.timeUnit && a.timeLength == b.timeLength &&
           a.isLost == b.isLost && a.isBlank == b.isBlank;
}

} // namespace

TEST(CardBlocks, PackingOfKnownCards)
{
    EXPECT_EQ(PackBlock2(guest(0, 2010, 8, 26, 15, 1, 2, 1)), (CardBlock{0x81, 0xC1, 0xD3, 0xA8}));
    EXPECT_EQ(PackBlock1(guest(0x123u << 20, 2010, 1, 1, 0, 0, 0, 0, 1), 0xBEEF),
              (CardBlock{0xBE, 0xEF, 0x31, 0x12}));
    // Unit bytes of the four time units.
    EXPECT_EQ(PackBlock2(guest(0, 2000, 1, 1, 0, 0, 0, 3))[0], 0xE3);
    EXPECT_EQ(PackBlock2(guest(0, 2000, 1, 1, 0, 0, 1, 15))[0], 0xCF);
    EXPECT_EQ(PackBlock2(guest(0, 2000, 1, 1, 0, 0, 2, 63))[0], 0xBF);
    EXPECT_EQ(PackBlock2(guest(0, 2000, 1, 1, 0, 0, 3, 63))[0], 0x7F);
    // Only four bits of the year: 2016 lands on 2000.
    EXPECT_EQ(PackBlock2(guest(0, 2016, 1, 1, 0, 0, 0, 0))[3], 0x01);
}

TEST(CardBlocks, WireAgentOrderIsTwoThreeZeroOne)
{
    const uint8_t agent258[] = {0x02, 0x01, 0x00, 0x00};
    EXPECT_EQ(WireAgentBytes(agent258), (WireAgent{0x00, 0x00, 0x02, 0x01}));
}

TEST(CardBlocks, EveryFieldWithinItsWidthReadsBackAsWritten)
{
    const GuestCardInfo cases[] = {
        guest(0, 2000, 1, 1, 0, 0, 0, 0),
        guest(4095u << 20, 2015, 12, 31, 23, 63, 3, 63, 1),
        guest(1234u << 20, 2010, 8, 26, 15, 1, 2, 1),
        guest(1u << 20, 2007, 15, 0, 31, 5, 1, 15),
        guest(0x800u << 20, 2001, 2, 3, 4, 5, 0, 3, 1),
    };
    for (const GuestCardInfo &in : cases) {
        GuestCardInfo out{};
        uint16_t serial = 0;
        const KxCarderFrame r = reply(0, PackBlock1(in, 0x1234), PackBlock2(in));
        ASSERT_EQ(ParseCardData(&r, &out, &serial), 0);
        EXPECT_EQ(serial, 0x1234);
        EXPECT_TRUE(sameFields(in, out)) << "lock " << in.lockNo << " year " << in.year << " unit " << in.timeUnit;
    }
}

TEST(Sequences, ReadWriteAndEraseSendTheirMessagesInOrder)
{
    KxCarderFrame read;
    ASSERT_EQ(BuildReadRequest(&read), 0);
    EXPECT_TRUE(read.ready);
    EXPECT_EQ(bodies(read), (std::vector<Bytes>{{0x02, 0x05}, {0x16, 0x01, 0, 0, 0, 0}, {0x02, 0x05}, {0x15}}));

    const uint8_t agent[] = {0xA0, 0xA1, 0xA2, 0xA3};
    const GuestCardInfo g = guest(0x123u << 20, 2010, 8, 26, 15, 1, 2, 1, 1);
    KxCarderFrame write;
    ASSERT_EQ(BuildGuestCardRequest(&write, &g, agent, 0xBEEF), 0);
    EXPECT_EQ(bodies(write), (std::vector<Bytes>{{0x02, 0x05},
                                                 {0x17, 0x01, 0xA0, 0xA1, 0xA2, 0xA3, 0xBE, 0xEF, 0x31, 0x12},
                                                 {0x17, 0x02, 0xA0, 0xA1, 0xA2, 0xA3, 0x81, 0xC1, 0xD3, 0xA8},
                                                 {0x02, 0x05},
                                                 {0x15}}));

    KxCarderFrame erase;
    ASSERT_EQ(BuildEraseRequest(&erase, agent, 0xBEEF), 0);
    EXPECT_EQ(bodies(erase), (std::vector<Bytes>{{0x02, 0x05},
                                                 {0x17, 0x01, 0xA0, 0xA1, 0xA2, 0xA3, 0xBE, 0xEF, 0, 0},
                                                 {0x17, 0x02, 0xA0, 0xA1, 0xA2, 0xA3, 0, 0, 0, 0},
                                                 {0x02, 0x05},
                                                 {0x15}}));
}

TEST(Sequences, BuildersAppendAndRewindTheCursor)
{
    const uint8_t agent[] = {1, 2, 3, 4};
    KxCarderFrame f;
    ASSERT_EQ(BuildReadRequest(&f), 0);
    f.current = 4;   // as after the first exchange
    ASSERT_EQ(BuildEraseRequest(&f, agent, 7), 0);
    EXPECT_EQ(f.count(), 9u) << "the read sequence stays in front of the erase";
    EXPECT_EQ(f.current, 0);
    EXPECT_EQ(f.packet(4).data[0], 0x02);
    EXPECT_EQ(f.packet(8).data[0], 0x15);
}

TEST(Sequences, MissingArgumentsAndUnwritableRecordsAreRefused)
{
    const uint8_t agent[] = {1, 2, 3, 4};
    const GuestCardInfo g = guest(0, 2010, 1, 1, 0, 0, 4, 1);   // no unit byte for unit 4
    KxCarderFrame f;
    EXPECT_EQ(BuildReadRequest(nullptr), -1);
    EXPECT_EQ(BuildEraseRequest(&f, nullptr, 0), -1);
    EXPECT_EQ(BuildGuestCardRequest(&f, &g, nullptr, 0), -1);
    EXPECT_EQ(BuildGuestCardRequest(&f, &g, agent, 0), -1);
    EXPECT_EQ(f.count(), 0u) << "nothing half-built is left behind";
}

TEST(ParseCardData, RepliesThatDoNotHoldACard)
{
    struct Case {
        const char *what;
        Bytes message;
        int result;
        uint16_t serial;   // 0xFFFF: left untouched
        int16_t isBlank;
    } cases[] = {
        {"blank card keeps its serial", {0x80, 0, 0x12, 0x34, 0, 0, 0, 0, 0, 0}, 0, 0x1234, 1},
        {"blank card without serial", {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 1},
        {"non-zero status stops before the serial", {0x80, 1, 0x12, 0x34, 0, 0, 0, 0, 0, 0}, -1, 0xFFFF, 0},
        {"short reply", {0x80, 0, 0x12, 0x34, 0, 0, 0, 0, 0}, -1, 0xFFFF, 0},
        {"flag nibble 2 is a format error after the serial", {0x80, 0, 0x12, 0x34, 0x02, 0, 0, 0, 0, 0}, -1,
         0x1234, 0},
        {"lost flag alone is not blank", {0x80, 0, 0x12, 0x34, 0x01, 0, 0, 0, 0, 0}, 0, 0x1234, 0},
    };
    for (const Case &c : cases) {
        Bytes m = c.message;
        m.push_back(CheckByte(m.data(), m.size()));
        KxCarderFrame f;
        ASSERT_GT(Q518Codec().Decode(f, m.data(), m.size()), 0u) << c.what;
        GuestCardInfo out;
        std::memset(&out, 0xAB, sizeof out);
        uint16_t serial = 0xFFFF;
        EXPECT_EQ(ParseCardData(&f, &out, &serial), c.result) << c.what;
        EXPECT_EQ(serial, c.serial) << c.what;
        EXPECT_EQ(out.isBlank, c.isBlank) << c.what;
        EXPECT_EQ(out.lockNo, 0u) << c.what;
        EXPECT_EQ(out.year, c.result == 0 && !c.isBlank ? 2000 : 0) << c.what;
        EXPECT_EQ(out.reserved[0], 0) << c.what << ": the record is cleared first";
    }
    KxCarderFrame empty;
    GuestCardInfo out{};
    EXPECT_EQ(ParseCardData(&empty, &out, nullptr), -1);
    EXPECT_EQ(ParseCardData(nullptr, &out, nullptr), -1);
}

TEST(ParseCardData, UnitBytePatternsAreTriedFromUnitThreeDown)
{
    struct Case {
        uint8_t unitByte;
        uint16_t unit;
        uint16_t length;
    } cases[] = {
        {0x7F, 3, 63}, {0x40, 3, 0}, {0xBF, 2, 63}, {0x81, 2, 1}, {0xCF, 1, 15},
        {0xD5, 0, 1},  {0xE2, 0, 2}, {0xFF, 0, 3},  {0x00, 0, 0},
    };
    for (const Case &c : cases) {
        const KxCarderFrame f = reply(0, {0x12, 0x34, 0x00, 0x01}, {c.unitByte, 0, 0, 0});
        GuestCardInfo out{};
        uint16_t serial = 0;
        ASSERT_EQ(ParseCardData(&f, &out, &serial), 0) << int(c.unitByte);
        EXPECT_EQ(out.timeUnit, c.unit) << int(c.unitByte);
        EXPECT_EQ(out.timeLength, c.length) << int(c.unitByte);
    }
}

TEST(ParseCardData, LongerRepliesUseOnlyTheirFirstTenBytes)
{
    const GuestCardInfo g = guest(7u << 20, 2012, 3, 4, 5, 6, 1, 7);
    const CardBlock b1 = PackBlock1(g, 0x0102);
    const CardBlock b2 = PackBlock2(g);
    Bytes m{0x80, 0, b1[0], b1[1], b1[2], b1[3], b2[0], b2[1], b2[2], b2[3], 0x55, 0x66, 0x77};
    m.push_back(CheckByte(m.data(), m.size()));
    KxCarderFrame f;
    ASSERT_GT(Q518Codec().Decode(f, m.data(), m.size()), 0u);
    GuestCardInfo out{};
    ASSERT_EQ(ParseCardData(&f, &out, nullptr), 0);
    EXPECT_TRUE(sameFields(g, out));
}
