// Message framing: rendering a request, recognising a whole message, cutting a reply into packets.
#include "ComPort.h"
#include "Frame.h"
#include "Q518Codec.h"

#include <gtest/gtest.h>

#include <vector>

using namespace crondel;
using Bytes = std::vector<uint8_t>;

namespace {

// Wraps the body as the only packet of a frame and returns exactly the bytes Encode wrote; 32
// bytes of output covers the largest body used here, sixteen bytes plus marker and check byte.
Bytes encodeBody(const Bytes& body) {
  KxCarderFrame frame;
  EXPECT_TRUE(frame.append(body.data(), body.size()));
  // Encode writes nothing from a frame whose ready flag is clear, as the second test shows, so the
  // flag is set by hand.
  frame.ready = true;
  uint8_t out[32] = {};
  const std::size_t n = Q518Codec().Encode(frame, out, sizeof out);
  return Bytes(out, out + n);
}

}  // namespace

// The check byte is the complement of the low byte of the sum of the 0x80 marker and the body:
// 0x80 + 0x15 = 0x95, whose complement is 0x6A.
TEST(Q518Codec, EncodeFramesTheBodyWithMarkerAndCheckByte) {
  EXPECT_EQ(encodeBody({0x15}), (Bytes{0x80, 0x15, 0x6A}));
  EXPECT_EQ(encodeBody({0x02, 0x05}), (Bytes{0x80, 0x02, 0x05, 0x78}));
  EXPECT_EQ(encodeBody({0x16, 0x01, 0x00, 0x00, 0x00, 0x00}), (Bytes{0x80, 0x16, 0x01, 0, 0, 0, 0, 0x68}));
  // The sum wraps: 0x80 + 16 * 0xFF = 0x1070, so the check byte is the complement of 0x70.
  const Bytes framed = encodeBody(Bytes(16, 0xFF));
  // Marker, sixteen body bytes and one check byte.
  ASSERT_EQ(framed.size(), 18u);
  EXPECT_EQ(framed.back(), 0x8F);
}

TEST(Q518Codec, EncodeSendsThePacketAtTheCursorAndNothingFromAnUnreadyFrame) {
  KxCarderFrame frame;
  const uint8_t a[] = {0x02, 0x05};
  const uint8_t b[] = {0x15};
  frame.append(a, 2);
  frame.append(b, 1);
  uint8_t out[32] = {};
  EXPECT_EQ(Q518Codec().Encode(frame, out, sizeof out), 0u) << "not ready";
  frame.ready = true;
  // current picks which appended packet Encode sends; index 1 is the one-byte packet b, so three
  // bytes come out: marker, 0x15 and its check byte.
  frame.current = 1;
  ASSERT_EQ(Q518Codec().Encode(frame, out, sizeof out), 3u);
  EXPECT_EQ(out[1], 0x15);
  frame.current = 2;
  // With two packets, index 2 is out of range and gives zero bytes rather than an error.
  EXPECT_EQ(Q518Codec().Encode(frame, out, sizeof out), 0u) << "past the last packet";
  // A null output buffer also gives zero, whatever size is passed.
  EXPECT_EQ(Q518Codec().Encode(frame, nullptr, 32), 0u);
}

// Check judges the whole run as one message, not a search inside it: 0x80 + 0x15 + 0x6A = 0xFF,
// whose complement is 0x00, so appending 0x00 yields a valid longer message.
TEST(Q518Codec, CheckAcceptsExactlyOneWholeMessage) {
  struct Case {
    Bytes bytes;
    bool valid;
  } cases[] = {
      {{0x80, 0x15, 0x6A}, true},
      {{0x80, 0x7F}, true},         // an empty body is still a message
      {{0x80, 0x15, 0x6B}, false},  // wrong check byte
      {{0x81, 0x15, 0x69}, false},  // no start marker
      {{0x80}, false},              // too short
      {{}, false},
      {{0x80, 0x15, 0x6A, 0x01}, false},  // a trailing byte makes it no message
      {{0x80, 0x15, 0x6A, 0x00}, true},   // ...unless the run happens to check as a longer one
      {{0x80, 0x02, 0x05}, false},        // still arriving
  };
  for (const Case& c : cases)
    EXPECT_EQ(Q518Codec().Check(c.bytes.data(), c.bytes.size()), c.valid) << ::testing::PrintToString(c.bytes);
}

TEST(Q518Codec, DecodeCutsATwentyByteReplyIntoSixteenAndFour) {
  Bytes reply{0x80};
  for (uint8_t i = 1; i <= 18; ++i) reply.push_back(i);
  // CheckByte computes the trailer over the marker and the eighteen body bytes, making a valid
  // twenty-byte message.
  reply.push_back(CheckByte(reply.data(), reply.size()));
  ASSERT_EQ(reply.size(), 20u);

  KxCarderFrame frame;
  // Decode returns the number of bytes it took, here the whole reply.
  ASSERT_EQ(Q518Codec().Decode(frame, reply.data(), reply.size()), 20u);
  EXPECT_TRUE(frame.ready);
  ASSERT_EQ(frame.count(), 2u);
  // The reply is cut after sixteen bytes, so the first packet starts with the marker and the last
  // four bytes, check byte included, form the second.
  EXPECT_EQ(frame.packet(0).length, 16);
  EXPECT_EQ(frame.packet(0).data[0], 0x80);
  EXPECT_EQ(frame.packet(0).data[1], 0x01);
  EXPECT_EQ(frame.packet(1).length, 4);
  EXPECT_EQ(frame.packet(1).data[3], reply.back()) << "the check byte ends the second packet";
}

// A failed decode returns zero and clears ready but leaves the earlier packets in place, so count
// alone does not tell whether the packets came from the last decode.
TEST(Q518Codec, DecodeOfAnInvalidMessageKeepsTheOldPacketsButClearsReady) {
  KxCarderFrame frame;
  const Bytes good{0x80, 0x15, 0x6A};
  ASSERT_EQ(Q518Codec().Decode(frame, good.data(), good.size()), 3u);
  const Bytes bad{0x80, 0x15, 0x00};
  EXPECT_EQ(Q518Codec().Decode(frame, bad.data(), bad.size()), 0u);
  EXPECT_FALSE(frame.ready);
  ASSERT_EQ(frame.count(), 1u);
  EXPECT_EQ(frame.packet(0).data[1], 0x15);
}

// Elsewhere than Windows, COMn maps to /dev/ttyS with n minus one, so COM1 is ttyS0 and COM10 is
// ttyS9; the prefix is matched in any case, and names that are not COM followed by a positive
// number, COM0 included, pass through unchanged.
TEST(PortName, BareComNamesMapToTheSerialDevicesAndOthersStayAsTheyAre) {
  struct Case {
    const char* name;
    const char* device;
  } cases[] = {
#if defined(_WIN32)
    // The device namespace, which also reaches COM10 and above.
    {"COM1", "\\\\.\\COM1"},
    {"com2", "\\\\.\\COM2"},
    {"COM10", "\\\\.\\COM10"},
    {"COM256", "\\\\.\\COM256"},
    {"\\\\.\\COM3", "\\\\.\\COM3"},
#else
    {"COM1", "/dev/ttyS0"},
    {"com2", "/dev/ttyS1"},
    {"COM10", "/dev/ttyS9"},
#endif
    {"COM0", "COM0"},
    {"COM", "COM"},
    {"COM1x", "COM1x"},
    {"/dev/pts/3", "/dev/pts/3"},
    {"", ""},
    {"XCOM1", "XCOM1"},
  };
  for (const Case& c : cases) EXPECT_EQ(DeviceForPortName(c.name), c.device) << c.name;
}

// Only the tcp and rfc2217 schemes, in any letter case, give a network target; it needs a host and
// a decimal port from 1 to 65535 with nothing after it, and an IPv6 host must be bracketed, the
// brackets being dropped.
TEST(PortName, UrlsNameNetworkPortsAndMalformedOnesAreUnusable) {
  using Kind = PortTarget::Kind;
  using Net = NetAddress::Kind;
  struct Case {
    const char* name;
    Kind kind;
    Net net;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"tcp://127.0.0.1:2000", Kind::Network, Net::RawTcp, "127.0.0.1", 2000},
      {"TCP://encoder-3.hotel.lan:4001", Kind::Network, Net::RawTcp, "encoder-3.hotel.lan", 4001},
      {"rfc2217://10.0.0.7:65535", Kind::Network, Net::Rfc2217, "10.0.0.7", 65535},
      {"Rfc2217://[::1]:1", Kind::Network, Net::Rfc2217, "::1", 1},
      {"tcp://", Kind::Unusable, {}, "", 0},
      {"tcp://127.0.0.1", Kind::Unusable, {}, "", 0},
      {"tcp://127.0.0.1:", Kind::Unusable, {}, "", 0},
      {"tcp://:2000", Kind::Unusable, {}, "", 0},
      {"tcp://127.0.0.1:0", Kind::Unusable, {}, "", 0},
      {"rfc2217://127.0.0.1:65536", Kind::Unusable, {}, "", 0},
      {"tcp://127.0.0.1:20x0", Kind::Unusable, {}, "", 0},
      {"tcp://127.0.0.1:2000/", Kind::Unusable, {}, "", 0},
      {"tcp://127.0.0.1:+200", Kind::Unusable, {}, "", 0},
      {"tcp://::1:2000", Kind::Unusable, {}, "", 0},
      {"tcp://[::1]2000", Kind::Unusable, {}, "", 0},
      {"tcp://user@host:2000", Kind::Unusable, {}, "", 0},
      // Other schemes are no URLs of ours: device names, which the system will not find.
      {"telnet://127.0.0.1:2000", Kind::Serial, {}, "", 0},
      {"/dev/pts/3", Kind::Serial, {}, "", 0},
  };
  for (const Case& c : cases) {
    const PortTarget t = TargetForPortName(c.name);
    EXPECT_EQ(t.kind, c.kind) << c.name;
    // Only network targets carry an address; every other kind must leave it empty.
    if (c.kind == Kind::Network) {
      ASSERT_TRUE(t.address) << c.name;
      EXPECT_EQ(*t.address, (NetAddress{c.net, c.host, c.port})) << c.name;
    } else {
      EXPECT_FALSE(t.address) << c.name;
    }
    // A serial target keeps the name as given for its device.
    if (c.kind == Kind::Serial) {
      EXPECT_EQ(t.device, c.name);
    }
  }
}

// Two spellings of one serial port must give the same key, so that they contend for the same lock.
TEST(PortName, CallsOnOneDeviceShareALockKeyWhateverItsSpelling) {
#if defined(_WIN32)
  EXPECT_EQ(LockKeyForPortName("com3"), LockKeyForPortName("COM3"));
  EXPECT_EQ(LockKeyForPortName("COM3"), "\\\\.\\COM3");
#else
  // com3 maps to /dev/ttyS2, so both spellings give one key.
  EXPECT_EQ(LockKeyForPortName("com3"), LockKeyForPortName("/dev/ttyS2"));
#endif
  EXPECT_NE(LockKeyForPortName("COM3"), LockKeyForPortName("COM4"));
  // A network name is its own lock key, so a different port number gives a different key.
  EXPECT_EQ(LockKeyForPortName("tcp://127.0.0.1:2000"), "tcp://127.0.0.1:2000");
  EXPECT_NE(LockKeyForPortName("tcp://127.0.0.1:2000"), LockKeyForPortName("tcp://127.0.0.1:2001"));
}
