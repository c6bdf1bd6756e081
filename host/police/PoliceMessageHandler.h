// Police requests: every request is answered with the guest record the police unit holds.
#pragma once

#include <memory>
#include <string>

#include "BasePolice.h"
#include "MessageHandler.h"

class TPoliceMessageHandler final : public TMessageHandler {
public:
  // AUnit: the police unit to ask; null when none is installed.
  TPoliceMessageHandler(TInfoMemo& AMemo, TBasePolice* AUnit) : TMessageHandler(AMemo), FUnit(AUnit) {}

  // Only the unit may take its time: without one, the answer is at hand.
  bool NeedsWorker(const std::string& ARequest) const override {
    (void)ARequest;
    return FUnit != nullptr;
  }

  // Logs the request (which is not otherwise looked at), asks the police unit for its record
  // (none when no unit is installed) and answers with it.
  void HandleMessage(TConnection& AThread, const std::string& ARequest) override;

private:
  // Renders the PoliceResponse for AGuest (null: no record), logs it and writes it.
  void SendResponse(TConnection& AThread, const TGuest* AGuest);

  TBasePolice* FUnit;
};

// The Guest element of a record, on one line and without a declaration. IdCardTypeID is always
// 11 and SalutationID is GenderID plus one. Throws EConvertError when GenderID is not a whole
// number.
std::string GuestToXml(const TGuest& AGuest);

// The handler of police mode over AUnit, for the host's handler factory.
std::unique_ptr<TMessageHandler> CreatePoliceMessageHandler(TInfoMemo& AMemo, TBasePolice* AUnit);
