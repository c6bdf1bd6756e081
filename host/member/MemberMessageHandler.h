// Member-card requests: write or read a member card through the member-card unit.
#pragma once

#include <memory>
#include <string>

#include "BaseMember.h"
#include "MessageHandler.h"

namespace member {

// The fields of one member-card response, empty when made. Declared in the record's own order;
// the response document puts Password last.
struct TResponse {
  std::string RequestID;  // never filled
  std::string ResultCode;
  std::string ResultMessage;
  std::string CardNo;
  std::string Password;
  std::string ExpireDate;
  std::string GuestName;
  std::string Score;
};

}  // namespace member

// The DoorResponse document of a member-card response, on one line and without a declaration,
// every value escaped as XML character data. Raises EXmlTextError for a value XML cannot carry.
std::string MemberResponseToXml(const member::TResponse& AResponse);

// Keeps only the ASCII digits and letters of a card number, in their order.
std::string CleanCardNo(const std::string& ACardNo);

class TMemberMessageHandler final : public TMessageHandler {
public:
  // AUnit: the member-card unit to call; null when none is installed.
  TMemberMessageHandler(TInfoMemo& AMemo, TBaseMember* AUnit) : TMessageHandler(AMemo), FUnit(AUnit) {}

  // Only the unit touches a card: without one, every card call fails at once.
  bool NeedsWorker(const std::string& ARequest) const override {
    (void)ARequest;
    return FUnit != nullptr;
  }

  // Logs the request, then carries out "WriteMemberCard" or "ReadMemberCard" (no unit installed:
  // the card call fails), logs the response and answers; any other type gets no response. Throws,
  // after the log entry and without a response, for a request that lacks a value it needs; after
  // one more line saying why, for a request that is not well-formed XML or a response field XML
  // cannot carry.
  void HandleMessage(TConnection& AThread, const std::string& ARequest) override;

private:
  void SendResponse(TConnection& AThread, const member::TResponse& AResponse);

  TBaseMember* FUnit;
};

// The handler of member-card mode over AUnit, for the host's handler factory.
std::unique_ptr<TMessageHandler> CreateMemberMessageHandler(TInfoMemo& AMemo, TBaseMember* AUnit);
