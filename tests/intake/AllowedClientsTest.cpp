// The allowed-clients list: which entries it takes, which it reports, and what each one matches.
#include <gtest/gtest.h>

#include <asio/ip/address_v6.hpp>

#include <string>
#include <vector>

#include "AllowedClients.h"

namespace {

TEST(AllowedClientsTest, EntriesThatAreNoAddressOrBlockAreReportedAsWritten) {
  std::vector<std::string> invalid;
  const TAllowedClients allowed = TAllowedClients::Parse(
      " 10.0.0.1 ,,nonsense, 300.1.1.1/8, 10.1, 010.0.0.1, 1.2.3.4:80, 1.2.3.4/33, 1.2.3.4/008, 1.2.3.4/,"
      " 1.2.3.4/ 8, 1.2.3.4/-1, 1.2.3.4/8/8, 192.168.1.0/08 , ::1/129, fd00::/0008, fe80::1%eth0, :::1, fd00::/,"
      " [::1], ::1/8/8, 1::2::3, gggg::1, ::1 /64, fd00::/08",
      &invalid);
  EXPECT_EQ(invalid,
            (std::vector<std::string>{
                "nonsense", "300.1.1.1/8", "10.1",       "010.0.0.1",   "1.2.3.4:80", "1.2.3.4/33",  "1.2.3.4/008",
                "1.2.3.4/", "1.2.3.4/ 8",  "1.2.3.4/-1", "1.2.3.4/8/8", "::1/129",    "fd00::/0008", "fe80::1%eth0",
                ":::1",     "fd00::/",     "[::1]",      "::1/8/8",     "1::2::3",    "gggg::1",     "::1 /64"}));
  EXPECT_FALSE(allowed.Empty());
  EXPECT_TRUE(allowed.Allows("10.0.0.1"));
  EXPECT_TRUE(allowed.Allows("192.168.200.1")) << "a prefix of two digits with a leading zero is taken";
  EXPECT_TRUE(allowed.Allows("fd12::1")) << "an IPv6 prefix of up to three digits is taken";
  EXPECT_FALSE(allowed.Allows("8.0.0.1"));
  EXPECT_TRUE(TAllowedClients::Parse(" , ").Empty());
}

TEST(AllowedClientsTest, BlocksMatchTheirWholeRange) {
  struct TCase {
    const char* List;
    const char* Address;
    bool Allowed;
  };
  const TCase cases[] = {
      {"192.168.1.0/24", "192.168.1.0", true},  // the network's own address
      {"192.168.1.0/24", "192.168.1.255", true},
      {"192.168.1.0/24", "192.168.2.1", false},
      {"192.168.1.77/24", "192.168.1.3", true},  // host bits in the entry are ignored
      {"10.0.0.0/31", "10.0.0.1", true},
      {"10.0.0.1/32", "10.0.0.1", true},
      {"10.0.0.1/32", "10.0.0.2", false},
      {"10.0.0.1", "10.0.0.2", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"172.16.0.0/12", "172.31.255.255", true},
      {"172.16.0.0/12", "172.32.0.0", false},
      {"10.0.0.1, 127.0.0.0/8", "127.3.2.1", true},
      {"127.0.0.0/8", "", false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TAllowedClients::Parse(c.List).Allows(c.Address), c.Allowed) << c.List << " / " << c.Address;
}

// IPv6 entries beside IPv4 ones, and IPv4 clients that a listener taking both kinds sees as
// IPv4-mapped IPv6 addresses: those are matched as the IPv4 address they are, against the IPv4
// entries alone, so that the mapped form neither slips past the list nor is shut out by it.
TEST(AllowedClientsTest, Ipv6EntriesAndIpv4MappedPeers) {
  const char* const entries[] = {
      "127.0.0.1", "::1", "fd00::/8", "2001:db8::/32", "::/0", "::ffff:192.168.1.5", "::ffff:172.16.0.0/108"};
  struct TPeer {
    const char* Address;
    const char* AllowedBy;  // the entries that let it in, one letter each in the order above ("" none)
  };
  // 'a' 127.0.0.1, 'b' ::1, 'c' fd00::/8, 'd' 2001:db8::/32, 'e' ::/0, 'f' ::ffff:192.168.1.5,
  // 'g' ::ffff:172.16.0.0/108 (172.16.0.0/12).
  const TPeer peers[] = {
      {"127.0.0.1", "a"},
      {"::ffff:127.0.0.1", "a"},  // an IPv4 client of a listener that takes both kinds
      {"::ffff:7f00:1", "a"},     // the same written in hex
      {"::1", "abe"},             // this machine, as 127.0.0.1 is
      {"0:0:0:0:0:0:0:1", "abe"},
      {"::127.0.0.1", "e"},      // IPv4-compatible, not mapped: an IPv6 address like any other
      {"64:ff9b::7f00:1", "e"},  // translated from IPv4 by a gateway: the gateway's IPv6 client
      {"fd12:3456::1", "ce"},
      {"FD00::9", "ce"},
      {"fc00::1", "e"},
      {"fe80::1", "e"},
      {"2001:db8:ffff::1", "de"},
      {"2001:db9::1", "e"},
      {"192.168.1.5", "f"},
      {"::ffff:192.168.1.5", "f"},
      {"192.168.1.6", ""},
      {"172.31.255.255", "g"},
      {"::ffff:172.31.0.1", "g"},
      {"172.32.0.1", ""},
      {"::ffff:172.32.0.1", ""},
      {"10.0.0.1", ""},
  };
  for (std::size_t e = 0; e < std::size(entries); ++e) {
    const TAllowedClients allowed = TAllowedClients::Parse(entries[e]);
    ASSERT_FALSE(allowed.Empty()) << entries[e];
    const char letter = static_cast<char>('a' + e);
    for (const TPeer& peer : peers)
      EXPECT_EQ(allowed.Allows(peer.Address), std::string(peer.AllowedBy).find(letter) != std::string::npos)
          << entries[e] << " / " << peer.Address;
  }
  // The address of a client on a link-local address carries its interface, which the entries leave out.
  const asio::ip::address_v6::bytes_type linkLocal{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_TRUE(TAllowedClients::Parse("fe80::/10").Allows(asio::ip::address(asio::ip::address_v6(linkLocal, 3))));
  // A list of both kinds.
  const TAllowedClients both = TAllowedClients::Parse("127.0.0.1, ::1");
  for (const char* peer : {"127.0.0.1", "::ffff:127.0.0.1", "::1"}) EXPECT_TRUE(both.Allows(peer)) << peer;
  EXPECT_FALSE(both.Allows("127.0.0.2"));
  EXPECT_FALSE(both.Allows("::2"));
}

TEST(AllowedClientsTest, ListenAddressIsOneAddressOfEitherKind) {
  struct TCase {
    const char* Text;
    const char* Address;  // as the listener binds it; "" none
  };
  const TCase cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"::1", "::1"},
      {"::", "::"},
      {"FD00::0:1", "fd00::1"},
      {"::ffff:127.0.0.1", "127.0.0.1"},
      {"127.1", ""},
      {"127.0.0.1/8", ""},
      {"fe80::1%eth0", ""},
      {"[::1]", ""},
      {"localhost", ""},
      {"127.0.0.1:8886", ""},
      {"", ""},
  };
  for (const TCase& c : cases) {
    const auto address = ReadHostAddress(c.Text);
    EXPECT_EQ(address ? address->to_string() : "", c.Address) << c.Text;
  }
}

}  // namespace
