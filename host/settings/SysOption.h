// The host's system settings: listening ports, administrator password, door-lock delays and switches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TIniFile;

class TSysOption {
public:
  // Keeps the file name; reads nothing.
  explicit TSysOption(std::string AFileName);

  // Reads every key from FileName; a missing file or key gives the key's default, silently; a file
  // that is there but cannot be read throws, naming it and why (TIniFile::CheckReadable). A
  // Password that is a valid argon2id hash string is held as a hash; any other value is a plain
  // password, its quotes and then the blanks and control characters around it removed.
  void Load();
  // Writes the password, hashed first when it is plain, to [SysOption] Password; no other line of
  // the file changes, and the rest of the file is taken as it is on disk now. The file is replaced
  // whole or not at all; on failure throws "Unable to write to <path>".
  void Save();

  // The operator's new password (the password dialog, --set-password): blanks and control
  // characters around it are removed, as the password dialog removes them from what is typed. It
  // is plain whatever its text, and is hashed by Save.
  void SetPassword(const std::string& APassword);
  // True when APassword is the administrator password: against the hash when the password is
  // hashed, otherwise an exact, case-sensitive comparison with the plain value.
  bool CheckPassword(const std::string& APassword) const;
  // The password as Save writes it: the hash once hashed, otherwise the plain text.
  const std::string& StoredPassword() const { return FPassword; }
  bool PasswordIsHashed() const { return FPasswordHashed; }

  // Each setting's value until Load, and after it while the file gives none (or, for the intake's
  // numbers, none in range).
  static constexpr std::int32_t DefaultDoorlockPortNo = 8886;
  static constexpr bool DefaultUseNativeDoorlockDb = false;
  static constexpr bool DefaultSaveDoorlockRecord = false;
  static constexpr std::int32_t DefaultPolicePortNo = 8885;
  static constexpr std::int32_t DefaultMemberPortNo = 8883;
  static constexpr std::int32_t DefaultScanPortNo = 8881;
  static constexpr std::int32_t DefaultDelayMinutes = 0;
  static constexpr std::int32_t DefaultDelayMinutes2 = 0;
  static constexpr const char* DefaultAllowedClients = "127.0.0.1";
  static constexpr std::int32_t DefaultWorkers = 16;
  static constexpr std::int32_t DefaultRequestTimeout = 30;
  static constexpr std::int32_t DefaultMaxConnections = 1024;
  static constexpr std::int32_t DefaultLogKeepDays = 0;
  static constexpr std::int32_t DefaultLogMaxMB = 512;
  static constexpr std::int32_t DefaultWebPortNo = 8880;
  static constexpr const char* DefaultWebAllowedClients = "127.0.0.1";
  static constexpr std::int32_t DefaultWebProbeSeconds = 60;
  // The bounds of LogKeepDays and LogMaxMB.
  static constexpr std::int32_t MostLogKeepDays = 36500;
  static constexpr std::int32_t LeastLogMaxMB = 1;
  static constexpr std::int32_t MostLogMaxMB = 1024 * 1024;

  std::int32_t DoorlockPortNo = DefaultDoorlockPortNo;
  bool UseNativeDoorlockDb = DefaultUseNativeDoorlockDb;
  bool SaveDoorlockRecord = DefaultSaveDoorlockRecord;
  std::int32_t PolicePortNo = DefaultPolicePortNo;
  std::int32_t MemberPortNo = DefaultMemberPortNo;
  std::int32_t ScanPortNo = DefaultScanPortNo;
  std::string FileName;
  std::int32_t DelayMinutes = DefaultDelayMinutes;
  std::int32_t DelayMinutes2 = DefaultDelayMinutes2;
  // Who may connect: IPv4 and IPv6 addresses and networks, comma-separated. Not written by Save.
  std::string AllowedClients = DefaultAllowedClients;
  // The one address every listener binds, IPv4 or IPv6; empty (the default): every address of
  // the machine, IPv6 and IPv4 alike. Blanks around it are removed. Not written by Save.
  std::string ListenAddress;
  // The request intake; not written by Save. Threads that serve requests (at least 1, at most
  // 1024); seconds a connection may take to deliver its request (0: no limit); open connections
  // beyond which new ones are closed at once (at least 1). Values out of range take the default,
  // with a warning (Warnings).
  std::int32_t Workers = DefaultWorkers;
  std::int32_t RequestTimeout = DefaultRequestTimeout;
  std::int32_t MaxConnections = DefaultMaxConnections;
  // The card record store: empty for Client.db in the data folder; a PostgreSQL connection URI
  // (postgresql://user@host:port/dbname) for a store shared by several hosts. Not written by Save.
  std::string Database;
  // The daily log; not written by Save. Day files of a day more than LogKeepDays days ago are
  // removed (0, the default: none; at most 100 years); past LogMaxMB megabytes (1 to 1048576,
  // default 512) a day's file takes only the requests' results.
  std::int32_t LogKeepDays = DefaultLogKeepDays;
  std::int32_t LogMaxMB = DefaultLogMaxMB;
  // The web console of the headless host; not written by Save. Its port (0: none), who may use it
  // (as AllowedClients), and how often each idle encoder is asked whether it answers (0: never).
  std::int32_t WebPortNo = DefaultWebPortNo;
  std::string WebAllowedClients = DefaultWebAllowedClients;
  std::int32_t WebProbeSeconds = DefaultWebProbeSeconds;

  // What Load could not take of the file, one warning each (a number out of its range, or no
  // number, and the default taken instead); the start-up shows them.
  const std::vector<std::string>& Warnings() const { return FWarnings; }

private:
  // A number of [SysOption] in [AMin, AMax]; anything else gives ADef, and a value written but not
  // taken gives a warning. An empty value counts as none.
  std::int32_t ReadRanged(const TIniFile& AIni, const char* AKey, std::int32_t ADef, std::int32_t AMin,
                          std::int32_t AMax);

  std::vector<std::string> FWarnings;
  std::string FPassword;
  bool FPasswordHashed = false;
};

// The host's system settings: set by the program's start-up (THostObjects) for its lifetime, null
// outside it.
extern TSysOption* SysOption;

// The deployment's default administrator password (a build setting).
const char* DefaultAdminPassword();

// Hashes a password for storage (argon2id, random salt); the result starts with "$argon2id$".
std::string HashPassword(const std::string& APassword);
// True when AStored is a valid argon2id hash string, as HashPassword makes them.
bool IsHashedPassword(const std::string& AStored);
