// The member-card interface end to end: requests over loopback TCP, carried out by the sample
// member-card unit loaded from its shared library, or with no unit installed.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "UnitHost.h"

using velmor_test::Framed;
using velmor_test::TUnitHost;

namespace {

// The member response document; the values are given as they stand on the wire.
std::string Response(const std::string& ACode, const std::string& AMessage, const std::string& ACardNo = "",
                     const std::string& AExpire = "", const std::string& AName = "", const std::string& AScore = "",
                     const std::string& APassword = "") {
  return Framed("<DoorResponse><RequestID></RequestID><ResultCode>" + ACode + "</ResultCode><ResultMessage>" +
                AMessage + "</ResultMessage><CardNo>" + ACardNo + "</CardNo><ExpireDate>" + AExpire +
                "</ExpireDate><GuestName>" + AName + "</GuestName><Score>" + AScore + "</Score><Password>" +
                APassword + "</Password></DoorResponse>");
}

// Requests as the hotel system sends them: any element names, values by position.
std::string Write(const std::string& ACardNo, const std::string& APassword = "pw", const std::string& AExpire = "2030-12-31",
                  const std::string& AName = "Guest", const std::string* AChannel = nullptr) {
  std::string r = "<Request type=\"WriteMemberCard\"><RequestID>42</RequestID><CardNo>" + ACardNo + "</CardNo><P>" +
                  APassword + "</P><E>" + AExpire + "</E><N>" + AName + "</N>";
  if (AChannel) r += "<Channel>" + *AChannel + "</Channel>";
  return r + "</Request>";
}
std::string WriteOn(const std::string& ACardNo, const std::string& AChannel) {
  return Write(ACardNo, "pw", "2030-12-31", "Guest", &AChannel);
}
std::string Read(const std::string& ASwitch, const std::string* AChannel = nullptr) {
  std::string r = "<Request type=\"ReadMemberCard\"><RequestID/><Switch>" + ASwitch + "</Switch>";
  if (AChannel) r += "<Channel>" + *AChannel + "</Channel>";
  return r + "</Request>";
}
std::string ReadOn(const std::string& AChannel, const std::string& ASwitch = "1") { return Read(ASwitch, &AChannel); }

const std::string Received = "收到消息: \r\n";

}  // namespace

TEST(MemberInterface, WithoutUnitEveryCardCallFails) {
  TUnitHost host(3);
  EXPECT_EQ(host.Exchange(Read("1")), Response("500", "读卡失败"));
  // The card number is answered as the request gave it, not cleaned.
  EXPECT_EQ(host.Exchange(Write("A-001")), Response("500", "写卡失败", "A-001"));
  EXPECT_EQ(host.Log(), Received + Read("1") + "\r\n读卡失败\r\n" + Received + Write("A-001") +
                            "\r\n写卡失败,卡号为:A-001\r\n");
}

TEST(MemberInterface, RequestsThatAreNotServedGetNoResponse) {
  TUnitHost host(3, SAMPLE_MEMBER_UNIT);
  const std::string shortWrite = "<r type=\"WriteMemberCard\"><a/><b>1</b><c/><d/></r>";  // four children
  const std::string badSwitch = "<r type=\"ReadMemberCard\"><a/><b>x</b></r>";
  const std::string noSwitch = "<r type=\"ReadMemberCard\"><a/></r>";
  for (const std::string& request : {std::string("<r type=\"writemembercard\"><a/><b>1</b><c/><d/><e/></r>"),
                                    std::string("<r><a/><b>1</b></r>"), std::string("<r type=\"ReadCard\"><a/><b>1</b></r>"),
                                    std::string("not xml"), std::string("<r type=\"ReadMemberCard\"><a/><b>1</b>"),
                                    std::string(""), shortWrite, badSwitch, noSwitch}) {
    EXPECT_EQ(host.Exchange(request), "") << request;
    // Nothing but the request itself is logged.
    EXPECT_EQ(host.Log(), Received + request + "\r\n") << request;
    host.ClearLog();
  }
}

TEST(MemberInterface, WritesAndReadsACardThroughTheSampleUnit) {
  TUnitHost host(3, SAMPLE_MEMBER_UNIT);
  // The type is found whatever the attribute name's case and with blanks around the value.
  const std::string write =
      "<MemberCard TYPE=\" WriteMemberCard\t\"><RequestID>42</RequestID><No>12-34 ab</No><P>p&amp;w</P>"
      "<E>2030-12-31</E><N>A&amp;B &lt;C&gt; 李四</N></MemberCard>";
  EXPECT_EQ(host.Exchange(write), Response("200", "写卡成功", "12-34 ab"));
  EXPECT_EQ(host.Exchange(Read("1")), Response("200", "读卡成功", "1234ab", "2030-12-31", "A&amp;B &lt;C&gt; 李四",
                                               "0", "p&amp;w"));
  EXPECT_EQ(host.Log(), Received + write + "\r\n写卡成功,卡号为:12-34 ab\r\n" + Received + Read("1") +
                            "\r\n读卡成功，卡号为：1234ab\r\n");
}

TEST(MemberInterface, EntityInTheCardNumberReachesTheUnitAsPlainText) {
  TUnitHost host(3, SAMPLE_MEMBER_UNIT);
  EXPECT_EQ(host.Exchange(Write("&amp;")), Response("200", "写卡成功", "&amp;"));
  std::string cardNo, password, expire, name, score;
  ASSERT_TRUE(MemberUnit->ReadCard(false, cardNo, password, expire, name, score, HotelMemberChannel));
  EXPECT_EQ(cardNo, "&");
  EXPECT_EQ(host.Log(), Received + Write("&amp;") + "\r\n写卡成功,卡号为:&\r\n");
}

TEST(MemberInterface, ChannelAndSwitchComeFromTheRequest) {
  TUnitHost host(3, SAMPLE_MEMBER_UNIT);
  // The sample unit keeps one card per channel, so the card read back tells which channel was used.
  EXPECT_EQ(host.Exchange(Write("H1")), Response("200", "写卡成功", "H1"));            // five children: -1
  EXPECT_EQ(host.Exchange(WriteOn("A11", "11")), Response("200", "写卡成功", "A11"));  // 11
  EXPECT_EQ(host.Exchange(WriteOn("Q7", "7")), Response("200", "写卡成功", "Q7"));     // any number
  const auto card = [](const std::string& ANo, const std::string& APassword) {
    return Response("200", "读卡成功", ANo, "2030-12-31", "Guest", "0", APassword);
  };
  struct Case {
    std::string request;
    std::string answer;
  };
  const Case cases[] = {
      {Read("1"), card("H1", "pw")},               // no channel: -1
      {ReadOn("x"), card("H1", "pw")},             // not a number: -1
      {ReadOn("11"), card("A11", "pw")},
      {ReadOn("7"), card("Q7", "pw")},
      {ReadOn("5"), Response("500", "读卡失败")},  // nothing written there
      {Read("01"), card("H1", "pw")},              // 01 is 1: on, the password comes too
      {Read("2"), card("H1", "")},                 // off
      {Read("0"), card("H1", "")},
  };
  for (const auto& c : cases) EXPECT_EQ(host.Exchange(c.request), c.answer) << c.request;

  EXPECT_EQ(host.Exchange(WriteOn("X2", "x")), Response("200", "写卡成功", "X2"));  // not a number: -1
  EXPECT_EQ(host.Exchange(Read("1")), card("X2", "pw"));
}

TEST(MemberInterface, ConcurrentRequestsIntoTheUnit) {
  TUnitHost host(3, SAMPLE_MEMBER_UNIT);
  constexpr int Threads = 8, Rounds = 15;
  std::vector<int> wrong(Threads, 0);
  {
    std::vector<std::jthread> clients;
    for (int t = 0; t < Threads; ++t)
      clients.emplace_back([&, t] {
        // Each client has a channel of its own and must read back exactly what it wrote.
        const std::string channel = std::to_string(100 + t);
        for (int i = 0; i < Rounds; ++i) {
          const std::string no = "C" + std::to_string(t) + "-" + std::to_string(i);
          if (host.Exchange(WriteOn(no, channel)) != Response("200", "写卡成功", no)) ++wrong[t];
          if (host.Exchange(ReadOn(channel)) !=
              Response("200", "读卡成功", "C" + std::to_string(t) + std::to_string(i), "2030-12-31", "Guest", "0", "pw"))
            ++wrong[t];
        }
      });
  }
  for (int t = 0; t < Threads; ++t) EXPECT_EQ(wrong[t], 0) << "client " << t;
}
