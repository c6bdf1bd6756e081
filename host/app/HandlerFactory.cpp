/*
 * Creates the message handler for a mode, handing it the stored door-lock services, police unit or
 * member unit.
 */
#include "HandlerFactory.h"

#include <stdexcept>

#include "MemberMessageHandler.h"
#include "PoliceMessageHandler.h"

std::unique_ptr<TMessageHandler> THandlerServices::Create(TInterfaceMode AMode, TInfoMemo& AMemo) const {
  switch (AMode) {
    case TInterfaceMode::Door:
      return std::make_unique<TDoorlockMessageHandler>(AMemo, FDoorlock);
    case TInterfaceMode::Police:
      return CreatePoliceMessageHandler(AMemo, FPolice);
    case TInterfaceMode::Member:
      return CreateMemberMessageHandler(AMemo, FMember);
    // Reached only for a value outside the three known modes.
    default:
      throw std::runtime_error("Unknown interface mode " + ModeNumber(AMode));
  }
}
