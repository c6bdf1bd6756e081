/*
 * Maps the interface mode to its request handler. Mode 1 builds the door-lock handler directly,
 * modes 2 and 3 use their own factories, and any other mode throws.
 */
#include <stdexcept>

#include "DoorlockMessageHandler.h"
#include "MemberMessageHandler.h"
#include "MessageHandler.h"
#include "PoliceMessageHandler.h"

std::unique_ptr<TMessageHandler> CreateMessageHandler(int AMode, TInfoMemo& AMemo) {
  switch (AMode) {
    case 1:
      return std::make_unique<TDoorlockMessageHandler>(AMemo);
    case 2:
      return CreatePoliceMessageHandler(AMemo);
    case 3:
      return CreateMemberMessageHandler(AMemo);
    default:
      throw std::runtime_error("Unknown interface mode " + std::to_string(AMode));
  }
}
