// The police and member-card handlers reading requests, with units that answer with whatever
// texts the input holds.
//
// Property: every answer is one well-formed UTF-8 XML document and its NUL, with the root the
// hotel system expects; a request that cannot be answered that way gets no answer at all.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "BaseMember.h"
#include "BasePolice.h"
#include "CodePage.h"
#include "FuzzCheck.h"
#include "HarnessConnection.h"
#include "InfoMemo.h"
#include "MemberMessageHandler.h"
#include "PoliceMessageHandler.h"
#include "XmlReader.h"

namespace {

FuzzedDataProvider* Input = nullptr;

std::string Text() { return Input->ConsumeRandomLengthString(64); }

class TFuzzPolice final : public TBasePolice {
public:
  void ShowOptions() override {}
  bool GetGuest(TGuest& AGuest) override {
    if (!Input->ConsumeBool()) return false;
    for (std::string* field : {&AGuest.RoomNo, &AGuest.EnterTime, &AGuest.IdCardType, &AGuest.IdCardNo, &AGuest.Name,
                               &AGuest.Nationality, &AGuest.GenderID, &AGuest.Salutation, &AGuest.CountryCode,
                               &AGuest.ProvinceCode, &AGuest.Address, &AGuest.Birthday})
      *field = Text();
    return true;
  }
};

class TFuzzMember final : public TBaseMember {
public:
  void ShowOptions() override {}
  bool OpenPort() override { return true; }
  bool ClosePort() override { return true; }
  bool Beep() override { return true; }
  bool WriteCard(const std::string&, const std::string&, const std::string&, const std::string&,
                 std::int32_t) override {
    return Input->ConsumeBool();
  }
  bool ReadCard(bool, std::string& ACardNo, std::string& APassword, std::string& AExpireDate, std::string& AGuestName,
                std::string& AScore, std::int32_t) override {
    for (std::string* field : {&ACardNo, &APassword, &AExpireDate, &AGuestName, &AScore}) *field = Text();
    return Input->ConsumeBool();
  }
};

class TQuietMemo final : public TInfoMemo {
public:
  void AddLine(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  static TFuzzPolice police;
  static TFuzzMember member;
  FuzzedDataProvider input(AData, ASize);
  Input = &input;
  const bool isPolice = input.ConsumeBool();
  const std::string request = input.ConsumeRandomLengthString(4096);

  THarnessConnection client;
  TQuietMemo memo;
  try {
    if (isPolice)
      TPoliceMessageHandler(memo, &police).HandleMessage(client.Connection(), DecodeWireUtf8(request));
    else
      TMemberMessageHandler(memo, &member).HandleMessage(client.Connection(), DecodeWireUtf8(request));
  } catch (const std::exception&) {
    // Abandoned: the intake logs why and closes the connection.
  }
  const std::string written = client.Written();
  if (written.empty()) return 0;
  const TXmlRoot root = CheckedAnswer(written);
  FUZZ_CHECK(root.Name == (isPolice ? "PoliceResponse" : "DoorResponse"), "an answer with the root %s",
             root.Name.c_str());
  return 0;
}
