/*
 * Loads and saves the system settings through TIniFile and handles the administrator password with
 * libsodium's argon2id. Load and Save each open the file afresh. Load falls back to a key's
 * default when the key is missing or does not parse. Save writes its keys and then replaces the
 * file through UpdateFile, so keys it does not write keep their lines. Passwords are hashed on
 * Save and checked against either the hash or the plain text.
 */
#include "SysOption.h"

#include <sodium.h>

#include <stdexcept>

#include "IniFile.h"
#include "Text.h"

#ifndef VELMOR_DEFAULT_ADMIN_PASSWORD
#error "VELMOR_DEFAULT_ADMIN_PASSWORD must be set by the build"
#endif

namespace {

constexpr const char* SysSection = "SysOption";
constexpr const char* DoorlockSection = "DoorlockOption";
constexpr const char* HashMarker = "$argon2id$";

// A missing key and a value ParseInt32 rejects both give def, so "abc" or "99999999999" yields the
// default.
std::int32_t ReadInteger(const TIniFile& ini, const char* section, const char* key, std::int32_t def) {
  const auto text = ini.ReadString(section, key);
  if (!text) return def;
  return ParseInt32(*text).value_or(def);
}

// A number in [AMin, AMax]; anything else gives ADef.
std::int32_t ReadInRange(const TIniFile& ini, const char* section, const char* key, std::int32_t def, std::int32_t min,
                         std::int32_t max) {
  // The range test applies to the parsed value, so Workers=0 or Workers=2000 falls back to 16, not
  // to the nearest bound.
  const std::int32_t value = ReadInteger(ini, section, key, def);
  return value < min || value > max ? def : value;
}

// Any non-zero integer is true; text that does not parse gives def.
bool ReadBool(const TIniFile& ini, const char* section, const char* key, bool def) {
  return ReadInteger(ini, section, key, def ? 1 : 0) != 0;
}

void EnsureSodium() {
  // sodium_init returns 1 when already initialised, which is not below 0, so calling this before
  // every hash or verify is harmless.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

}  // namespace

const char* DefaultAdminPassword() { return VELMOR_DEFAULT_ADMIN_PASSWORD; }

std::string HashPassword(const std::string& APassword) {
  EnsureSodium();
  char out[crypto_pwhash_STRBYTES];
  // The result is a NUL-terminated string that fits crypto_pwhash_STRBYTES. It carries a random
  // salt, so hashing the same password twice gives different strings, and CheckPassword must
  // verify rather than compare.
  if (crypto_pwhash_str_alg(out, APassword.data(), APassword.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("Out of memory while hashing the password");
  return out;
}

// rfind at position 0 tests only the prefix; nothing after the marker is checked here.
bool IsHashedPassword(const std::string& AStored) { return AStored.rfind(HashMarker, 0) == 0; }

// Until Load runs, the password is the build's default.
TSysOption::TSysOption(std::string AFileName) : FileName(std::move(AFileName)), Password(DefaultAdminPassword()) {}

void TSysOption::Load() {
  const TIniFile ini(FileName);
  Password = ini.ReadString(SysSection, "Password").value_or(DefaultAdminPassword());
  DoorlockPortNo = ReadInteger(ini, SysSection, "DoorlockPortNo", 8886);
  PolicePortNo = ReadInteger(ini, SysSection, "PolicePortNo", 8885);
  MemberPortNo = ReadInteger(ini, SysSection, "MemberPortNo", 8883);
  ScanPortNo = ReadInteger(ini, SysSection, "ScanPortNo", 8881);
  DelayMinutes = ReadInteger(ini, DoorlockSection, "DelayMinutes", 0);
  DelayMinutes2 = ReadInteger(ini, DoorlockSection, "DelayMinutes2", 0);
  UseNativeDoorlockDb = ReadBool(ini, DoorlockSection, "UseNativeDoorlockDb", false);
  SaveDoorlockRecord = ReadBool(ini, DoorlockSection, "SaveDoorlockRecord", false);
  AllowedClients = ini.ReadString(SysSection, "AllowedClients").value_or("127.0.0.1");
  Workers = ReadInRange(ini, SysSection, "Workers", 16, 1, 1024);
  RequestTimeout = ReadInRange(ini, SysSection, "RequestTimeout", 30, 0, 24 * 3600);
  MaxConnections = ReadInRange(ini, SysSection, "MaxConnections", 1024, 1, 1000000);
}

void TSysOption::Save() {
  // Hash first: the field then holds what the file holds, whether or not the write succeeds.
  if (!IsHashedPassword(Password)) Password = HashPassword(Password);
  // The file is read again here, so changes made on disk since Load survive in every key Save does
  // not write.
  TIniFile ini(FileName);
  ini.WriteString(SysSection, "Password", Password);
  ini.WriteString(SysSection, "DoorlockPortNo", std::to_string(DoorlockPortNo));
  ini.WriteString(SysSection, "PolicePortNo", std::to_string(PolicePortNo));
  ini.WriteString(SysSection, "MemberPortNo", std::to_string(MemberPortNo));
  ini.WriteString(SysSection, "ScanPortNo", std::to_string(ScanPortNo));
  ini.WriteString(DoorlockSection, "DelayMinutes", std::to_string(DelayMinutes));
  ini.WriteString(DoorlockSection, "DelayMinutes2", std::to_string(DelayMinutes2));
  ini.WriteString(DoorlockSection, "UseNativeDoorlockDb", UseNativeDoorlockDb ? "1" : "0");
  ini.WriteString(DoorlockSection, "SaveDoorlockRecord", SaveDoorlockRecord ? "1" : "0");
  ini.UpdateFile();
}

bool TSysOption::CheckPassword(const std::string& APassword) const {
  // A hashed value is verified by libsodium. A plain one is compared byte for byte, so case and
  // every blank count.
  if (IsHashedPassword(Password)) {
    EnsureSodium();
    return crypto_pwhash_str_verify(Password.c_str(), APassword.data(), APassword.size()) == 0;
  }
  return APassword == Password;
}
