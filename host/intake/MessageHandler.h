// The contract every request handler keeps: created per connection, HandleMessage once, freed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Connection.h"
#include "InfoMemo.h"
#include "InterfaceMode.h"

class TMessageHandler {
public:
  // Keeps AMemo; does nothing else (in particular it does not touch the connection).
  explicit TMessageHandler(TInfoMemo& AMemo) : FMemo(AMemo) {}
  virtual ~TMessageHandler() = default;
  TMessageHandler(const TMessageHandler&) = delete;
  TMessageHandler& operator=(const TMessageHandler&) = delete;

  // Whether HandleMessage may wait on a device (the encoder, a unit) for ARequest, asked once
  // before it: such a request is served on a worker, so that it never holds up the reading of
  // other connections. A request that needs none is served on the listener's thread as soon as it
  // is read, with no thread woken for it. Must be cheap and touch no device; when in doubt, true.
  virtual bool NeedsWorker(const std::string& ARequest) const {
    (void)ARequest;
    return true;
  }

  // Carries out one request and writes zero or one response on AThread. May throw; the listener
  // or the worker absorbs it. Never closes the connection.
  virtual void HandleMessage(TConnection& AThread, const std::string& ARequest) = 0;

  // What the request asked and how it ended, as far as the handler got; the intake adds the
  // interface, the times and, once the request is over, shows it on the panel.
  const TRequestActivity& Activity() const { return FActivity; }

protected:
  TInfoMemo& FMemo;
  TRequestActivity FActivity;
};

// Makes the handler of an interface mode. The program's wiring gives the real one, which hands
// each handler the objects it works with.
using THandlerFactory = std::function<std::unique_ptr<TMessageHandler>(TInterfaceMode AMode, TInfoMemo& AMemo)>;
