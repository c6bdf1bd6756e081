// The door-lock handler reading requests from the hotel system, with the delivered driver over a
// library that records every card call and answers from the input.
//
// Properties:
//  - a request that gets no answer made no card call;
//  - an answer is one well-formed UTF-8 XML document and its NUL, and it is "200" exactly when
//    the card call went through;
//  - every record handed to the library lies within the card's widths.
#include <fuzzer/FuzzedDataProvider.h>

#include <memory>
#include <string>

#include "BaseDoorlock.h"
#include "CardModel.h"
#include "CodePage.h"
#include "DoorlockMessageHandler.h"
#include "FakeCrondel.h"
#include "FuzzCheck.h"
#include "HarnessConnection.h"
#include "InfoMemo.h"
#include "Option.h"
#include "Q518Doorlock.h"
#include "SysOption.h"
#include "XmlReader.h"

namespace {

class TQuietMemo final : public TInfoMemo {
public:
  void AddLine(const std::string&) override {}
};

struct THost {
  TSysOption Settings{""};
  TOption DoorlockSettings{""};
  TQ518Doorlock Driver{DoorlockSettings};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  static THost host;
  FuzzedDataProvider input(AData, ASize);
  // The settings that shape a card, mostly as a hotel sets them.
  const int settings = input.ConsumeIntegral<std::uint8_t>();
  host.Settings.DelayMinutes =
      settings & 1 ? input.ConsumeIntegral<std::int32_t>() : input.ConsumeIntegralInRange<std::int32_t>(0, 120);
  host.Settings.DelayMinutes2 =
      settings & 2 ? input.ConsumeIntegral<std::int32_t>() : input.ConsumeIntegralInRange<std::int32_t>(0, 1440);
  host.Settings.UseNativeDoorlockDb = (settings & 0x1C) == 0x1C;  // the start then comes from the clock
  host.DoorlockSettings.SetAgentNum(settings & 0x20 ? input.ConsumeRandomLengthString(12) : "12345");
  const std::string request = input.ConsumeRandomLengthString(4096);
  fakecrondel::Begin(input);

  THarnessConnection client;
  TQuietMemo memo;
  TDoorlockMessageHandler handler(memo, TDoorlockServices{host.Settings, &host.Driver, nullptr});
  bool abandoned = false;
  try {
    handler.HandleMessage(client.Connection(), DecodeWireUtf8(request));
  } catch (const std::exception&) {
    abandoned = true;  // the intake logs it and closes the connection
  }
  const std::string written = client.Written();
  const fakecrondel::TRecord& calls = fakecrondel::Record();

  if (written.empty()) {
    FUZZ_CHECK(calls.Calls == 0, "a request without an answer made %d card calls", calls.Calls);
  } else {
    FUZZ_CHECK(!abandoned, "a request was answered and abandoned");
    const TXmlRoot root = CheckedAnswer(written);
    FUZZ_CHECK(root.Name == "DoorResponse" && root.Children.size() == 4 && root.Children[1].Name == "ResultCode");
    FUZZ_CHECK(calls.Calls <= 1, "one request made %d card calls", calls.Calls);
    FUZZ_CHECK((root.Children[1].Text == "200") == (calls.Succeeded == 1),
               "the result code %s does not say what the card call did", root.Children[1].Text.c_str());
  }
  for (const GuestCardInfo& record : calls.Written)
    FUZZ_CHECK(cardmodel::Holdable(record), "a record beyond the card's widths reached the library");
  return 0;
}
