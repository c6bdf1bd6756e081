// Who is logged in to the web console: sessions that end after 15 minutes without a request, the
// token each session's forms carry, and the lockout of an address after five wrong passwords.
// Callable from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

class TWebSessions {
public:
  using TClock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes IdleLimit{15};
  static constexpr int MostWrongPasswords = 5;
  static constexpr std::chrono::minutes LockoutTime{1};
  // Sessions open at once; the one idle longest goes for a new one beyond them.
  static constexpr std::size_t MostSessions = 64;
  // Addresses whose wrong passwords are counted; beyond them every new address shares one count.
  static constexpr std::size_t MostCountedAddresses = 1024;

  struct TSession {
    std::string Id;         // the cookie's value
    std::string FormToken;  // what each of the session's forms carries
  };

  // A new session (after the right password), at ANow.
  TSession Open(TClock::time_point ANow);
  // The session of a cookie's value, when it is one and has not been idle too long; its idle
  // time starts again.
  std::optional<TSession> Find(const std::string& AId, TClock::time_point ANow);
  void Close(const std::string& AId);
  // Ends every session but AId (the password changed in it).
  void CloseAllBut(const std::string& AId);

  // How long AAddress must still wait before a password is taken from it; zero when it need not.
  TClock::duration LockedFor(const std::string& AAddress, TClock::time_point ANow);
  // A wrong password from AAddress; true when it is now locked out.
  bool Wrong(const std::string& AAddress, TClock::time_point ANow);
  // The right password from AAddress: its count starts again.
  void Right(const std::string& AAddress);

  // Drops sessions idle too long and counts whose lockout is over.
  void Expire(TClock::time_point ANow);

private:
  struct TOpen {
    std::string FormToken;
    TClock::time_point LastUse;
  };
  struct TCount {
    int Wrong = 0;
    TClock::time_point LockedUntil{};
  };
  TCount& CountOf(const std::string& AAddress);

  std::mutex FLock;
  std::map<std::string, TOpen> FSessions;
  std::map<std::string, TCount> FCounts;
  TCount FOthers;  // the addresses beyond MostCountedAddresses
};

// A random token of 32 bytes as 64 hexadecimal digits, from the system's secure source.
std::string RandomToken();
// Compares two tokens in a time that does not depend on where they differ.
bool SameToken(const std::string& A, const std::string& B);
