// The host's system settings: listening ports, administrator password, door-lock delays and switches.
#pragma once

#include <cstdint>
#include <string>

class TSysOption {
public:
  // Keeps the file name; reads nothing.
  explicit TSysOption(std::string AFileName);

  // Reads every key from FileName; a missing file or key gives the key's default, silently. A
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

  std::int32_t DoorlockPortNo = 8886;
  bool UseNativeDoorlockDb = false;
  bool SaveDoorlockRecord = false;
  std::int32_t PolicePortNo = 8885;
  std::int32_t MemberPortNo = 8883;
  std::int32_t ScanPortNo = 8881;
  std::string FileName;
  std::int32_t DelayMinutes = 0;
  std::int32_t DelayMinutes2 = 0;
  // Who may connect: IPv4 addresses and CIDR blocks, comma-separated. Not written by Save.
  std::string AllowedClients = "127.0.0.1";
  // The request intake; not written by Save. Threads that serve requests (at least 1, at most
  // 1024); seconds a connection may take to deliver its request (0: no limit); open connections
  // beyond which new ones are closed at once (at least 1). Values out of range take the default.
  std::int32_t Workers = 16;
  std::int32_t RequestTimeout = 30;
  std::int32_t MaxConnections = 1024;

private:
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
