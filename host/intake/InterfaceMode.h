// The interface the host serves: door-lock, police or member card, chosen once at start-up.
#pragma once

#include <string>

// Door: the door-lock interface (guest cards on the encoder).
enum class TInterfaceMode { None = 0, Door = 1, Police = 2, Member = 3 };

// The process's mode: None until the host chooses it, before the listener starts.
extern TInterfaceMode InterfaceMode;

// The mode's number as the log and error texts give it (1 door-lock, 2 police, 3 member card).
inline std::string ModeNumber(TInterfaceMode AMode) { return std::to_string(static_cast<int>(AMode)); }
