// The member-card interface end to end: requests over loopback TCP, carried out by the sample
// member-card unit loaded from its shared library, or with no unit installed.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "HostFiles.h"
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
                "</ExpireDate><GuestName>" + AName + "</GuestName><Score>" + AScore + "</Score><Password>" + APassword +
                "</Password></DoorResponse>");
}

// Requests as the hotel system sends them: any element names, values by position.
std::string Write(const std::string& ACardNo, const std::string& APassword = "pw",
                  const std::string& AExpire = "2030-12-31", const std::string& AName = "Guest",
                  const std::string* AChannel = nullptr) {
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
// The log entry of a response, from the response as it stands on the wire.
std::string Sent(const std::string& AFramed) {
  return "返回结果: \r\n" + AFramed.substr(0, AFramed.size() - 1) + "\r\n";
}

}  // namespace

TEST(MemberInterface, WithoutUnitEveryCardCallFails) {
  TUnitHost host(3);
  EXPECT_EQ(host.Exchange(Read("1")), Response("500", "读卡失败"));
  // The card number is answered as the request gave it, not cleaned.
  EXPECT_EQ(host.Exchange(Write("A-001")), Response("500", "写卡失败", "A-001"));
  EXPECT_EQ(host.Log(), Received + Read("1") + "\r\n读卡失败\r\n" + Sent(Response("500", "读卡失败")) + Received +
                            Write("A-001") + "\r\n写卡失败,卡号为:A-001\r\n" +
                            Sent(Response("500", "写卡失败", "A-001")));
}

TEST(MemberInterface, RequestsThatAreNotServedGetNoResponse) {
  TUnitHost host(3, SAMPLE_MEMBER_UNIT);
  const std::string shortWrite = "<r type=\"WriteMemberCard\"><a/><b>1</b><c/><d/></r>";  // four children
  const std::string badSwitch = "<r type=\"ReadMemberCard\"><a/><b>x</b></r>";
  const std::string noSwitch = "<r type=\"ReadMemberCard\"><a/></r>";
  struct Served {
    std::string request, why;  // why: the intake's line for a request that ended in an error
  };
  const Served cases[] = {
      {"<r type=\"writemembercard\"><a/><b>1</b><c/><d/><e/></r>", ""},
      {"<r><a/><b>1</b></r>", ""},
      {"<r type=\"ReadCard\"><a/><b>1</b></r>", ""},
      {shortWrite, "请求未完成：The request has no value at position 4\r\n"},
      {badSwitch, "请求未完成：'x' is not a valid integer value\r\n"},
      {noSwitch, "请求未完成：The request has no value at position 1\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host.Exchange(c.request), "") << c.request;
    // The request, and why it ended when it ended in an error.
    EXPECT_EQ(host.Log(), Received + c.request + "\r\n" + c.why) << c.request;
    host.ClearLog();
  }
  // What is not XML at all gets one line more, saying why.
  struct Case {
    std::string request, why;
  };
  const Case notXml[] = {{"not xml", "syntax error（第 1 行，第 1 列）"},
                         {"<r type=\"ReadMemberCard\"><a/><b>1</b>", "no element found（第 1 行，第 38 列）"},
                         {"", "no element found（第 1 行，第 1 列）"}};
  for (const auto& c : notXml) {
    EXPECT_EQ(host.Exchange(c.request), "") << c.request;
    EXPECT_EQ(host.Log(), Received + c.request + "\r\n请求未完成：请求不是格式正确的 XML 文档：" + c.why + "\r\n")
        << c.request;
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
  EXPECT_EQ(host.Exchange(Read("1")),
            Response("200", "读卡成功", "1234ab", "2030-12-31", "A&amp;B &lt;C&gt; 李四", "0", "p&amp;w"));
  EXPECT_EQ(host.Log(),
            Received + write + "\r\n写卡成功,卡号为:12-34 ab\r\n" + Sent(Response("200", "写卡成功", "12-34 ab")) +
                Received + Read("1") + "\r\n读卡成功，卡号为：1234ab\r\n" +
                Sent(Response("200", "读卡成功", "1234ab", "2030-12-31", "A&amp;B &lt;C&gt; 李四", "0", "p&amp;w")));
}

TEST(MemberInterface, EntityInTheCardNumberReachesTheUnitAsPlainText) {
  TUnitHost host(3, SAMPLE_MEMBER_UNIT);
  EXPECT_EQ(host.Exchange(Write("&amp;")), Response("200", "写卡成功", "&amp;"));
  std::string cardNo, password, expire, name, score;
  ASSERT_TRUE(MemberUnit->ReadCard(false, cardNo, password, expire, name, score, HotelMemberChannel));
  EXPECT_EQ(cardNo, "&");
  EXPECT_EQ(host.Log(),
            Received + Write("&amp;") + "\r\n写卡成功,卡号为:&\r\n" + Sent(Response("200", "写卡成功", "&amp;")));
}

TEST(MemberInterface, DocumentsThatAreNotWellFormedGetNoResponseAndTheLogSaysWhy) {
  TUnitHost host(3, SAMPLE_MEMBER_UNIT);
  ASSERT_EQ(host.Exchange(Write("M1")), Response("200", "写卡成功", "M1"));
  struct Case {
    std::string name, request, why;
  };
  // Each is a ReadMemberCard request were it well-formed.
  const Case cases[] = {
      {"two root elements", "<r type=\"ReadMemberCard\"><a/><b>1</b></r><r/>",
       "junk after document element（第 1 行，第 42 列）"},
      {"text after the root", Read("1") + "\nx", "junk after document element（第 2 行，第 1 列）"},
      {"undeclared entity", "<r type=\"ReadMemberCard\"><a/><b>1&foo;</b></r>",
       "undefined entity（第 1 行，第 34 列）"},
      {"bare ampersand", "<r type=\"ReadMemberCard\"><a>&</a><b>1</b></r>",
       "not well-formed (invalid token)（第 1 行，第 30 列）"},
      {"duplicate attribute", "<r type=\"ReadMemberCard\" TYPE=\"x\" type=\"y\"><a/><b>1</b></r>",
       "duplicate attribute（第 1 行，第 35 列）"},
      {"raw control character", "<r type=\"ReadMemberCard\"><a>\x1B</a><b>1</b></r>",
       "not well-formed (invalid token)（第 1 行，第 29 列）"},
      {"reference to NUL", "<r type=\"ReadMemberCard\"><a>&#0;</a><b>1</b></r>",
       "reference to invalid character number（第 1 行，第 29 列）"},
      {"reference to a surrogate", "<r type=\"ReadMemberCard\"><a>&#xD800;</a><b>1</b></r>",
       "reference to invalid character number（第 1 行，第 29 列）"},
      {"DOCTYPE", "<!DOCTYPE r><r type=\"ReadMemberCard\"><a/><b>1</b></r>",
       "不接受文档类型声明（DOCTYPE）（第 1 行，第 12 列）"},
      {"external entity",
       "<!DOCTYPE r [<!ENTITY s SYSTEM \"/etc/hostname\">]><r type=\"ReadMemberCard\"><a/><b>&s;</b></r>",
       "不接受文档类型声明（DOCTYPE）（第 1 行，第 13 列）"},
  };
  for (const auto& c : cases) {
    host.ClearLog();
    EXPECT_EQ(host.Exchange(c.request), "") << c.name;
    EXPECT_EQ(host.Log(), Received + velmor_test::AsLogged(c.request) +
                              "\r\n请求未完成：请求不是格式正确的 XML 文档：" + c.why + "\r\n")
        << c.name;
    // The host goes on serving.
    EXPECT_EQ(host.Exchange(Read("1")), Response("200", "读卡成功", "M1", "2030-12-31", "Guest", "0", "pw"))
        << "after " << c.name;
  }
}

TEST(MemberInterface, CardTextsThatXmlCannotCarryEndTheRequestWithoutResponse) {
  TUnitHost host(3, SAMPLE_MEMBER_UNIT);
  struct Case {
    std::string name, expire, why;
  };
  // The unit's card is written directly: the wire could not have brought these texts in.
  const Case cases[] = {
      {"NUL", std::string("2030\0-12", 7), "字段 ExpireDate 含有 XML 不能表示的内容：字符 U+0000（第 4 字节）"},
      {"escape character", "\x1B[0m", "字段 ExpireDate 含有 XML 不能表示的内容：字符 U+001B（第 0 字节）"},
      {"GBK bytes", "\xB7\xA2", "字段 ExpireDate 含有 XML 不能表示的内容：不是 UTF-8 的字节 0xB7（第 0 字节）"},
      {"surrogate half", "x\xED\xB0\x80",
       "字段 ExpireDate 含有 XML 不能表示的内容：不是 UTF-8 的字节 0xED（第 1 字节）"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(MemberUnit->WriteCard("M2", "pw", c.expire, "Guest", HotelMemberChannel));
    host.ClearLog();
    EXPECT_EQ(host.Exchange(Read("1")), "") << c.name;
    EXPECT_EQ(host.Log(),
              Received + Read("1") + "\r\n读卡成功，卡号为：M2\r\n请求未完成：响应未发送：" + c.why + "\r\n")
        << c.name;
  }
  // Tab, CR and LF are text.
  ASSERT_TRUE(MemberUnit->WriteCard("M2", "pw", "2030\t12\r\n31", "Guest", HotelMemberChannel));
  EXPECT_EQ(host.Exchange(Read("1")), Response("200", "读卡成功", "M2", "2030\t12\r\n31", "Guest", "0", "pw"));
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
      {Read("1"), card("H1", "pw")},    // no channel: -1
      {ReadOn("x"), card("H1", "pw")},  // not a number: -1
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
          if (host.Exchange(ReadOn(channel)) != Response("200", "读卡成功", "C" + std::to_string(t) + std::to_string(i),
                                                         "2030-12-31", "Guest", "0", "pw"))
            ++wrong[t];
        }
      });
  }
  for (int t = 0; t < Threads; ++t) EXPECT_EQ(wrong[t], 0) << "client " << t;
}
