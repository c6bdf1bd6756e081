// The door-lock driver's settings: the encoder's serial port and the lock system's agent number.
#pragma once

#include <mutex>
#include <string>

// PortName and AgentNum live in [DoorlockOption] of Option.ini. The main thread changes them while
// workers read them, so each is read and written whole under a lock.
class TOption {
public:
  // Keeps the path; reads nothing.
  explicit TOption(std::string AIniPath);

  // The port and agent number until Load, and after it while the file gives none.
  static constexpr const char* DefaultPortName = "COM1";
  static constexpr const char* DefaultAgentNum = "";

  // Reads PortName, then AgentNum, each taking its default when the file gives none.
  void Load();
  // Writes PortName, then AgentNum, each in its own line; every other byte of the file stays as
  // it is on disk now. The file is replaced whole or not at all; on failure throws "Unable to
  // write to <path>".
  void Save();

  std::string PortName() const;
  std::string AgentNum() const;
  void SetPortName(std::string AValue);
  void SetAgentNum(std::string AValue);

  const std::string IniPath;

private:
  mutable std::mutex FLock;
  std::string FPortName = DefaultPortName;
  std::string FAgentNum = DefaultAgentNum;
};

// The door-lock driver's settings: set by the program's start-up (THostObjects) for its lifetime,
// null outside it.
extern TOption* Option;
