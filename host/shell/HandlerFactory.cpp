#include <stdexcept>

#include "MessageHandler.h"

namespace {

// Door-lock requests are taken and answered with nothing until the door-lock handler is in.
class TSilentMessageHandler final : public TMessageHandler {
public:
  using TMessageHandler::TMessageHandler;
  void HandleMessage(TConnection&, const std::string&) override {}
};

}  // namespace

std::unique_ptr<TMessageHandler> CreateMessageHandler(int AMode, TInfoMemo& AMemo) {
  switch (AMode) {
    case 1:
      return std::make_unique<TSilentMessageHandler>(AMemo);
    default:
      throw std::runtime_error("Unknown interface mode " + std::to_string(AMode));
  }
}
