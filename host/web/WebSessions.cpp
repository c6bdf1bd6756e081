/*
 * TWebSessions keeps sessions keyed by a random cookie id, each with its form token and last-use
 * time. Find refreshes that time, and Find or Expire drop sessions idle past IdleLimit.
 * Wrong-password counts are kept per address, up to MostCountedAddresses, after which new
 * addresses share FOthers. Every public method takes FLock, and CountOf expects it held.
 */
#include "WebSessions.h"

#include <sodium.h>

#include <stdexcept>

std::string RandomToken() {
  // sodium_init must succeed before randombytes_buf is used; only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // Two hex digits per byte plus the terminating NUL gives 65 chars.
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool SameToken(const std::string& A, const std::string& B) {
  // Empty tokens never match, not even each other.
  if (A.size() != B.size() || A.empty()) return false;
  return sodium_memcmp(A.data(), B.data(), A.size()) == 0;
}

TWebSessions::TSession TWebSessions::Open(TClock::time_point ANow) {
  // Both tokens are made before the lock is taken.
  TSession session{RandomToken(), RandomToken()};
  std::lock_guard lock(FLock);
  // When full, the session with the oldest LastUse is dropped, found by a scan over at most
  // MostSessions entries.
  if (FSessions.size() >= MostSessions) {
    auto oldest = FSessions.begin();
    for (auto it = FSessions.begin(); it != FSessions.end(); ++it)
      if (it->second.LastUse < oldest->second.LastUse) oldest = it;
    FSessions.erase(oldest);
  }
  FSessions[session.Id] = {session.FormToken, ANow};
  return session;
}

std::optional<TWebSessions::TSession> TWebSessions::Find(const std::string& AId, TClock::time_point ANow) {
  if (AId.empty()) return std::nullopt;
  std::lock_guard lock(FLock);
  const auto it = FSessions.find(AId);
  if (it == FSessions.end()) return std::nullopt;
  if (ANow - it->second.LastUse > IdleLimit) {
    FSessions.erase(it);
    return std::nullopt;
  }
  it->second.LastUse = ANow;
  return TSession{AId, it->second.FormToken};
}

void TWebSessions::Close(const std::string& AId) {
  std::lock_guard lock(FLock);
  FSessions.erase(AId);
}

void TWebSessions::CloseAllBut(const std::string& AId) {
  std::lock_guard lock(FLock);
  // Erasing returns the next iterator, so the loop only steps forward itself when it keeps AId.
  for (auto it = FSessions.begin(); it != FSessions.end();) it = it->first == AId ? std::next(it) : FSessions.erase(it);
}

TWebSessions::TCount& TWebSessions::CountOf(const std::string& AAddress) {
  const auto it = FCounts.find(AAddress);
  if (it != FCounts.end()) return it->second;
  // A new address past the limit shares the single FOthers count and its lockout.
  if (FCounts.size() >= MostCountedAddresses) return FOthers;
  return FCounts[AAddress];
}

TWebSessions::TClock::duration TWebSessions::LockedFor(const std::string& AAddress, TClock::time_point ANow) {
  std::lock_guard lock(FLock);
  const TCount& count = CountOf(AAddress);
  return count.LockedUntil > ANow ? count.LockedUntil - ANow : TClock::duration::zero();
}

bool TWebSessions::Wrong(const std::string& AAddress, TClock::time_point ANow) {
  std::lock_guard lock(FLock);
  TCount& count = CountOf(AAddress);
  // Calls one to four return false. The fifth resets the count and locks the address for
  // LockoutTime.
  if (++count.Wrong < MostWrongPasswords) return false;
  count.Wrong = 0;
  count.LockedUntil = ANow + LockoutTime;
  return true;
}

void TWebSessions::Right(const std::string& AAddress) {
  std::lock_guard lock(FLock);
  FCounts.erase(AAddress);
}

void TWebSessions::Expire(TClock::time_point ANow) {
  std::lock_guard lock(FLock);
  for (auto it = FSessions.begin(); it != FSessions.end();)
    it = ANow - it->second.LastUse > IdleLimit ? FSessions.erase(it) : std::next(it);
  for (auto it = FCounts.begin(); it != FCounts.end();)
    it = it->second.Wrong == 0 && it->second.LockedUntil <= ANow ? FCounts.erase(it) : std::next(it);
}
