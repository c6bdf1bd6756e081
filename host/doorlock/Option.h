// The door-lock driver's settings: the encoder's serial port and the lock system's agent number.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// PortName and AgentNum live in [DoorlockOption] of Option.ini. The main thread changes them while
// workers read them, so each is read and written whole under a lock.
class TOption {
public:
  // Keeps the path; reads nothing.
  explicit TOption(std::string AIniPath);

  // The port and agent number until Load, and after it while the file gives none.
  static constexpr const char* DefaultPortName = "COM1";
  static constexpr const char* DefaultAgentNum = "";

  // Lock numbers of the room-to-lock map: a lock number n is written to the card as n × 1048576.
  static constexpr std::int64_t FirstLockNumber = 1;
  static constexpr std::int64_t LastLockNumber = 4095;

  // The first year of the locks' clock cycle until Load, and after it while the file gives none:
  // the years 2000-2015, which the card has always been written with.
  static constexpr int DefaultCardYearBase = 2000;

  // Reads PortName, then AgentNum, then CardYearBase, each taking its default when the file gives
  // none, then the room-to-lock map of [LockMap]. A file that is there but cannot be read throws
  // (TIniFile::CheckReadable): nothing falls back to the defaults unseen.
  void Load();
  // Writes PortName, then AgentNum, each in its own line; every other byte of the file stays as
  // it is on disk now. The file is replaced whole or not at all; on failure throws "Unable to
  // write to <path>".
  void Save();

  std::string PortName() const;
  std::string AgentNum() const;
  void SetPortName(std::string AValue);
  void SetAgentNum(std::string AValue);

  // What one card call needs, read together: a call never pairs one setting's new value with
  // another's old one.
  struct TCardSettings {
    std::string PortName, AgentNum, CardYearBaseText;
  };
  TCardSettings CardSettings() const;
  // Sets the port and the agent number together.
  void SetCardSettings(std::string APortName, std::string AAgentNum);

  // CardYearBase: the first year of the sixteen-year cycle the locks' clocks run on (2000, 2016,
  // 2032…); nothing when the file's value is not such a year. CardYearBaseText is the value as
  // the file gives it.
  std::optional<int> CardYearBase() const;
  static std::optional<int> ParseCardYearBase(const std::string& AText);
  std::string CardYearBaseText() const;

  // The room-to-lock map ([LockMap], "RoomCode=LockNumber" lines) is in use when its section has
  // at least one key line, usable or not. Room codes match exactly as sent.
  bool LockMapInUse() const;
  // The lock number (1-4095) of a room code; nothing when the map has no usable line for it.
  std::optional<std::int64_t> LockNumberOf(const std::string& ARoomCode) const;
  // The map's lines that were left out, each as "RoomCode=Value" as written.
  std::vector<std::string> LockMapRejected() const;

  // The start-up warnings for lines of the file (any section) written in the other encoding than
  // the file is read in, as TIniFile::TextWarnings gives them at Load.
  std::vector<std::string> TextWarnings() const;

  // The encoders beyond the first: [Encoders] lines "ListenPort=PortName", one listener port and
  // one encoder each. The first encoder is PortName on the door-lock listener port.
  struct TEncoderLine {
    std::uint16_t ListenPort = 0;
    std::string PortName;
  };
  // The usable lines, in the file's order; a listen port of 1-65535 named once with a port name.
  std::vector<TEncoderLine> Encoders() const;
  // The lines left out, each as "ListenPort=PortName" as written.
  std::vector<std::string> EncodersRejected() const;

  // How long a card request waits for its encoder, from its arrival, before it is answered that
  // the encoder is busy: EncoderWaitSeconds of [DoorlockOption], 1-3600, default 15. A value
  // outside that range, or no number, gives the default and is named by EncoderWaitProblem.
  static constexpr int DefaultEncoderWaitSeconds = 15;
  int EncoderWaitSeconds() const;
  std::string EncoderWaitProblem() const;

  const std::string IniPath;

private:
  mutable std::mutex FLock;
  std::string FPortName = DefaultPortName;
  std::string FAgentNum = DefaultAgentNum;
  std::string FCardYearBase = std::to_string(DefaultCardYearBase);
  bool FLockMapInUse = false;
  std::map<std::string, std::int64_t> FLockMap;
  std::vector<std::string> FLockMapRejected;
  std::vector<std::string> FTextWarnings;
  std::vector<TEncoderLine> FEncoders;
  std::vector<std::string> FEncodersRejected;
  int FEncoderWaitSeconds = DefaultEncoderWaitSeconds;
  std::string FEncoderWaitProblem;
};

// The door-lock driver's settings: set by the program's start-up (THostObjects) for its lifetime,
// null outside it.
extern TOption* Option;
