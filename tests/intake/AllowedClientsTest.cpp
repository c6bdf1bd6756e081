// The allowed-clients list: which entries it takes, which it reports, and what each one matches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AllowedClients.h"

namespace {

TEST(AllowedClientsTest, EntriesThatAreNoAddressOrBlockAreReportedAsWritten) {
  std::vector<std::string> invalid;
  const TAllowedClients allowed = TAllowedClients::Parse(
      " 10.0.0.1 ,,nonsense, 300.1.1.1/8, 10.1, 010.0.0.1, 1.2.3.4:80, 1.2.3.4/33, 1.2.3.4/008, 1.2.3.4/,"
      " 1.2.3.4/ 8, 1.2.3.4/-1, 1.2.3.4/8/8, ::1, 192.168.1.0/08 ,",
      &invalid);
  EXPECT_EQ(invalid,
            (std::vector<std::string>{"nonsense", "300.1.1.1/8", "10.1", "010.0.0.1", "1.2.3.4:80", "1.2.3.4/33",
                                      "1.2.3.4/008", "1.2.3.4/", "1.2.3.4/ 8", "1.2.3.4/-1", "1.2.3.4/8/8", "::1"}));
  EXPECT_FALSE(allowed.Empty());
  EXPECT_TRUE(allowed.Allows("10.0.0.1"));
  EXPECT_TRUE(allowed.Allows("192.168.200.1")) << "a prefix of two digits with a leading zero is taken";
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
      {"127.0.0.0/8", "::ffff:127.0.0.1", false},  // only IPv4 peers are matched
      {"127.0.0.0/8", "", false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TAllowedClients::Parse(c.List).Allows(c.Address), c.Allowed) << c.List << " / " << c.Address;
}

}  // namespace
