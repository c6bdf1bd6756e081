// What the web console is handed by the program's wiring: the listener, the encoders, the record
// store and the settings it shows and changes. Everything named here outlives the console.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DoorlockMessageHandler.h"

class TOption;
class TRecordStore;
class TSysOption;

// One encoder: its name on the pages (its listen port), the serial port it is on now, and what a
// card made on it works with (its driver and its turns, the shared store and settings).
struct TWebEncoder {
  std::string Name;
  std::function<std::string()> PortName;
  TDoorlockServices Services;
};

struct TWebHost {
  TOption& DoorlockSettings;
  TSysOption& Settings;
  TRecordStore* Store = nullptr;  // none in police and member modes
  std::string DatabasePath;       // Client.db of the data folder
  std::vector<TWebEncoder> Encoders;
  // Why the request listener serves no requests now; empty while it does.
  std::function<std::string()> ListenerProblem;
  // The request listener's port, 0 before it listens.
  std::function<std::uint16_t()> ListenerPort;
};
