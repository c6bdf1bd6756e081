#include "HandlerFactory.h"

#include <stdexcept>

#include "BaseDoorlock.h"
#include "DoorlockMessageHandler.h"
#include "MemberMessageHandler.h"
#include "MemberUnit.h"
#include "PoliceMessageHandler.h"
#include "PoliceUnit.h"
#include "RecordStore.h"
#include "SysOption.h"

std::unique_ptr<TMessageHandler> CreateMessageHandler(TInterfaceMode AMode, TInfoMemo& AMemo) {
  switch (AMode) {
    case TInterfaceMode::Door:
      return std::make_unique<TDoorlockMessageHandler>(AMemo, TDoorlockServices{*SysOption, Doorlock, RecordStore});
    case TInterfaceMode::Police:
      return CreatePoliceMessageHandler(AMemo, PoliceUnit);
    case TInterfaceMode::Member:
      return CreateMemberMessageHandler(AMemo, MemberUnit);
    default:
      throw std::runtime_error("Unknown interface mode " + ModeNumber(AMode));
  }
}
