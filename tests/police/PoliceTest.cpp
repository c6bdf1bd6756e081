// The police interface end to end: requests over loopback TCP, answered from the sample police
// unit loaded from its shared library, or with no unit installed.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <thread>
#include <vector>

#include "ConvertError.h"
#include "UnitHost.h"

using velmor_test::Framed;
using velmor_test::TTempDir;
using velmor_test::TUnitHost;
using velmor_test::WriteFile;

namespace {

const std::string EmptyResponse = "<PoliceResponse></PoliceResponse>";

// A guest file for the sample unit, with the escaping and the code-page cases in it.
const std::string GuestFile =
    "# written by the police-side software\r\n"
    "RoomNo=0101\r\n"
    "EnterTime=2024-05-01 14:00:00\r\n"
    "IdCardType=99\r\n"
    "IdCardNo=110101199001011234\r\n"
    "Name=张三\r\n"
    "Nationality=CHN\r\n"
    "GenderID=1\r\n"
    "Salutation=77\r\n"
    "CountryCode=156\r\n"
    "ProvinceCode=11\r\n"
    "Address=Rue <A> & 1号\r\n"
    "Birthday=1990-01-01\r\n";

const std::string GuestXml =
    "<Guest><RoomNo>0101</RoomNo><EnterTime>2024-05-01 14:00:00</EnterTime>"
    "<IdCardTypeID>11</IdCardTypeID><IdCardNo>110101199001011234</IdCardNo><Name>张三</Name>"
    "<Nationality>CHN</Nationality><GenderID>1</GenderID><SalutationID>2</SalutationID>"
    "<CountryCode>156</CountryCode><ProvinceCode>11</ProvinceCode>"
    "<Address>Rue &lt;A&gt; &amp; 1号</Address><Birthday>1990-01-01</Birthday></Guest>";

}  // namespace

TEST(GuestToXml, WorksOutTheSalutationFromTheGenderCode) {
  struct Case {
    std::string gender;
    std::string salutation;
  };
  const Case cases[] = {{"0", "1"},
                        {"1", "2"},
                        {"2", "3"},
                        {"-1", "0"},
                        {" 7", "8"},
                        // the largest code still gets its successor, with no wrap to a negative
                        {"2147483647", "2147483648"}};
  for (const auto& c : cases) {
    TGuest guest;
    guest.GenderID = c.gender;
    EXPECT_EQ(GuestToXml(guest),
              "<Guest><RoomNo></RoomNo><EnterTime></EnterTime><IdCardTypeID>11</IdCardTypeID>"
              "<IdCardNo></IdCardNo><Name></Name><Nationality></Nationality><GenderID>" +
                  c.gender + "</GenderID><SalutationID>" + c.salutation +
                  "</SalutationID><CountryCode></CountryCode><ProvinceCode></ProvinceCode>"
                  "<Address></Address><Birthday></Birthday></Guest>")
        << "GenderID '" << c.gender << "'";
  }
  for (const char* bad : {"x", "", "1.0", "2147483648"}) {
    TGuest guest;
    guest.GenderID = bad;
    EXPECT_THROW(GuestToXml(guest), EConvertError) << "GenderID '" << bad << "'";
  }
}

TEST(PoliceInterface, WithoutUnitAnswersEveryRequestWithAnEmptyResponse) {
  TUnitHost host(2);
  // The request is never looked at: XML, not XML and nothing at all get the same answer.
  for (const std::string request : {"<PoliceRequest type=\"Query\"><a>1</a></PoliceRequest>", "not xml", ""})
    EXPECT_EQ(host.Exchange(request), Framed(EmptyResponse)) << "request '" << request << "'";

  EXPECT_EQ(host.Log(),
            "收到消息: \r\n<PoliceRequest type=\"Query\"><a>1</a></PoliceRequest>\r\n"
            "返回结果: \r\n" +
                EmptyResponse +
                "\r\n"
                "收到消息: \r\nnot xml\r\n"
                "返回结果: \r\n" +
                EmptyResponse +
                "\r\n"
                "收到消息: \r\n\r\n"
                "返回结果: \r\n" +
                EmptyResponse + "\r\n");
}

TEST(PoliceInterface, SampleUnitServesTheGuestFileOfTheDataFolder) {
  TUnitHost host(2, SAMPLE_POLICE_UNIT);
  // No file yet: the unit holds no record.
  EXPECT_EQ(host.Exchange("<q/>"), Framed(EmptyResponse));

  WriteFile(host.Dir.File("PoliceGuest.txt"), GuestFile);
  const std::string response = "<PoliceResponse>" + GuestXml + "</PoliceResponse>";
  EXPECT_EQ(host.Exchange("<q/>"), Framed(response));
  EXPECT_EQ(host.Log(), "收到消息: \r\n<q/>\r\n返回结果: \r\n" + EmptyResponse +
                            "\r\n"
                            "收到消息: \r\n<q/>\r\n返回结果: \r\n" +
                            response + "\r\n");
  // Chinese text leaves the host as UTF-8: 张 is three bytes on the wire.
  EXPECT_NE(host.Exchange("").find("<Name>\xE5\xBC\xA0\xE4\xB8\x89</Name>"), std::string::npos);

  // The record is read afresh for every request.
  WriteFile(host.Dir.File("PoliceGuest.txt"), "GenderID=2\nRoomNo=A&B\n");
  const std::string changed = host.Exchange("");
  EXPECT_NE(changed.find("<RoomNo>A&amp;B</RoomNo>"), std::string::npos) << changed;
  EXPECT_NE(changed.find("<GenderID>2</GenderID><SalutationID>3</SalutationID>"), std::string::npos) << changed;
}

TEST(PoliceInterface, GenderCodeThatIsNoNumberGetsNoResponse) {
  TUnitHost host(2, SAMPLE_POLICE_UNIT);
  WriteFile(host.Dir.File("PoliceGuest.txt"), "RoomNo=0101\nGenderID=x\n");
  EXPECT_EQ(host.Exchange("<q/>"), "");
  // The response failed before it was logged or written; the intake says why the request ended.
  EXPECT_EQ(host.Log(), "收到消息: \r\n<q/>\r\n请求未完成：'x' is not a valid integer value\r\n");
}

TEST(PoliceInterface, FieldsThatXmlCannotCarryEndTheRequestWithoutResponse) {
  TUnitHost host(2, SAMPLE_POLICE_UNIT);
  struct Case {
    std::string name, line, why;
  };
  const Case cases[] = {
      {"NUL in the name", std::string("Name=张\0三", 11),
       "字段 Name 含有 XML 不能表示的内容：字符 U+0000（第 3 字节）"},
      {"control character",
       "Address=a\x01"
       "b",
       "字段 Address 含有 XML 不能表示的内容：字符 U+0001（第 1 字节）"},
      {"U+FFFF", "IdCardNo=\xEF\xBF\xBF", "字段 IdCardNo 含有 XML 不能表示的内容：字符 U+FFFF（第 0 字节）"},
      {"GBK bytes", "Name=\xD5\xC5\xC8\xFD", "字段 Name 含有 XML 不能表示的内容：不是 UTF-8 的字节 0xD5（第 0 字节）"},
      {"surrogate half", "RoomNo=01\xED\xA0\x80",
       "字段 RoomNo 含有 XML 不能表示的内容：不是 UTF-8 的字节 0xED（第 2 字节）"},
  };
  for (const auto& c : cases) {
    WriteFile(host.Dir.File("PoliceGuest.txt"), "GenderID=1\n" + c.line + "\n");
    host.ClearLog();
    EXPECT_EQ(host.Exchange("<q/>"), "") << c.name;
    EXPECT_EQ(host.Log(), "收到消息: \r\n<q/>\r\n请求未完成：响应未发送：" + c.why + "\r\n") << c.name;
  }
  // The next record that XML can carry is answered; tab and line ends are text.
  WriteFile(host.Dir.File("PoliceGuest.txt"), "GenderID=1\nAddress=a\tb\n");
  const std::string answer = host.Exchange("<q/>");
  EXPECT_NE(answer.find("<Address>a\tb</Address>"), std::string::npos) << answer;
  EXPECT_EQ(answer.find('\0'), answer.size() - 1) << "the response is cut short";
}

TEST(PoliceInterface, ConcurrentRequestsEachGetTheWholeRecord) {
  TUnitHost host(2, SAMPLE_POLICE_UNIT);
  WriteFile(host.Dir.File("PoliceGuest.txt"), GuestFile);
  const std::string expected = Framed("<PoliceResponse>" + GuestXml + "</PoliceResponse>");
  constexpr int Threads = 8, Requests = 25;
  std::vector<int> wrong(Threads, 0);
  {
    std::vector<std::jthread> clients;
    for (int t = 0; t < Threads; ++t)
      clients.emplace_back([&, t] {
        for (int i = 0; i < Requests; ++i)
          if (host.Exchange("<q/>") != expected) ++wrong[t];
      });
  }
  for (int t = 0; t < Threads; ++t) EXPECT_EQ(wrong[t], 0) << "client " << t;
}

TEST(UnitLibrary, InstallsTheUnitForItsLifetimeAndUnloadsTheLibraryAfterIt) {
  TTempDir dir;
  {
    auto library = InstallPoliceUnit(SAMPLE_POLICE_UNIT, dir.Path());
    ASSERT_EQ(PoliceUnit, &library->Unit());
    EXPECT_EQ(std::string(std::getenv("VELMOR_DATA_DIR")), dir.Folder());
    TGuest guest;
    EXPECT_FALSE(PoliceUnit->GetGuest(guest));  // no guest file in the folder
  }
  EXPECT_EQ(PoliceUnit, nullptr);
  // RTLD_NOLOAD finds a library only while it is still loaded.
  void* still = ::dlopen(SAMPLE_POLICE_UNIT, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(still, nullptr);
  if (still) ::dlclose(still);
}

TEST(UnitLibrary, RefusesWhatIsNoUnitWithTheReason) {
  TTempDir dir;
  const std::string missing = dir.File("libnothing.so");
  struct Case {
    std::string path;
    std::vector<std::string> parts;  // what the message must name
  };
  const Case cases[] = {
      {missing, {"cannot load the unit library " + missing, "No such file"}},
      // A member-card library has no police factory.
      {SAMPLE_MEMBER_UNIT, {SAMPLE_MEMBER_UNIT, "does not export CreatePoliceUnit", "undefined symbol"}},
      {NULL_POLICE_UNIT, {"the factory of the unit library " + std::string(NULL_POLICE_UNIT) + " returned no unit"}},
  };
  for (const auto& c : cases) {
    try {
      auto library = InstallPoliceUnit(c.path, dir.Path());
      ADD_FAILURE() << c.path << " was loaded";
    } catch (const EUnitLoadError& e) {
      for (const auto& part : c.parts) EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
    EXPECT_EQ(PoliceUnit, nullptr);
  }
}
