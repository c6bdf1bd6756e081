#include <stdexcept>

#include "DoorlockMessageHandler.h"
#include "MessageHandler.h"

std::unique_ptr<TMessageHandler> CreateMessageHandler(int AMode, TInfoMemo& AMemo) {
  switch (AMode) {
    case 1:
      return std::make_unique<TDoorlockMessageHandler>(AMemo);
    default:
      throw std::runtime_error("Unknown interface mode " + std::to_string(AMode));
  }
}
