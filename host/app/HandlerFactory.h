// The program's handler factory: the handler class of each interface mode, handed the process's
// objects it works with (settings, driver, record store, unit).
#pragma once

#include <memory>

#include "InterfaceMode.h"
#include "MessageHandler.h"

std::unique_ptr<TMessageHandler> CreateMessageHandler(TInterfaceMode AMode, TInfoMemo& AMemo);
