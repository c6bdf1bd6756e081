// The contract every request handler keeps: created per connection, HandleMessage once, freed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Connection.h"
#include "InfoMemo.h"

class TMessageHandler {
public:
  // Keeps AMemo; does nothing else (in particular it does not touch the connection).
  explicit TMessageHandler(TInfoMemo& AMemo) : FMemo(AMemo) {}
  virtual ~TMessageHandler() = default;
  TMessageHandler(const TMessageHandler&) = delete;
  TMessageHandler& operator=(const TMessageHandler&) = delete;

  // Carries out one request and writes zero or one response on AThread. May throw; the worker
  // absorbs it. Never closes the connection.
  virtual void HandleMessage(TConnection& AThread, const std::string& ARequest) = 0;

protected:
  TInfoMemo& FMemo;
};

// Makes the handler of an interface mode (1 door-lock, 2 police, 3 member card).
using THandlerFactory = std::function<std::unique_ptr<TMessageHandler>(int AMode, TInfoMemo& AMemo)>;

// The host's own factory: the handler class of each mode.
std::unique_ptr<TMessageHandler> CreateMessageHandler(int AMode, TInfoMemo& AMemo);
