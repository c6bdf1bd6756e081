/*
 * Loads the host's system settings from the INI file into TSysOption, and stores and checks the
 * administrator password as an argon2id hash through libsodium. Load takes every value from one
 * TIniFile reading, either leniently (ReadInteger, ReadBool) or within a range with a warning
 * (ReadRanged). Save reads the file afresh and changes only the Password key. FPassword and
 * FPasswordHashed must stay in step, because CheckPassword and Save go by the flag. EnsureSodium
 * runs before each libsodium call.
 */
#include "SysOption.h"

#include <sodium.h>

#include <optional>
#include <stdexcept>

#include "Consts.h"
#include "IniFile.h"
#include "Text.h"

#ifndef VELMOR_DEFAULT_ADMIN_PASSWORD
#error "VELMOR_DEFAULT_ADMIN_PASSWORD must be set by the build"
#endif

namespace {

constexpr const char* SysSection = "SysOption";
constexpr const char* DoorlockSection = "DoorlockOption";
constexpr const char* HashMarker = "$argon2id$";

// A missing key, or text that ParseInt32 rejects, gives def with no warning, unlike ReadRanged.
std::int32_t ReadInteger(const TIniFile& ini, const char* section, const char* key, std::int32_t def) {
  const auto text = ini.ReadString(section, key);
  if (!text) return def;
  return ParseInt32(*text).value_or(def);
}

// Any number but 0 reads true; a value that is not a number keeps def, so "yes" reads as the
// default.
bool ReadBool(const TIniFile& ini, const char* section, const char* key, bool def) {
  return ReadInteger(ini, section, key, def ? 1 : 0) != 0;
}

// sodium_init may be called any number of times; only a negative result means libsodium cannot be
// used.
void EnsureSodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

}  // namespace

const char* DefaultAdminPassword() { return VELMOR_DEFAULT_ADMIN_PASSWORD; }

std::string HashPassword(const std::string& APassword) {
  EnsureSodium();
  char out[crypto_pwhash_STRBYTES];
  // Writes a NUL-terminated hash string with a fresh random salt into out; a nonzero result
  // throws.
  if (crypto_pwhash_str_alg(out, APassword.data(), APassword.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("Out of memory while hashing the password");
  return out;
}

bool IsHashedPassword(const std::string& AStored) {
  // A value without the marker is plain at once; one with the marker that libsodium cannot decode
  // also counts as plain, and CheckPassword then compares it exactly.
  if (AStored.rfind(HashMarker, 0) != 0) return false;
  EnsureSodium();
  // -1: not a hash string libsodium can decode; 0 or 1: one, with or without today's parameters.
  return crypto_pwhash_argon2id_str_needs_rehash(AStored.c_str(), crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE,
                                                 crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE) != -1;
}

TSysOption* SysOption = nullptr;

TSysOption::TSysOption(std::string AFileName)
    : FileName(std::move(AFileName)), FPassword(TrimBlanks(DefaultAdminPassword())) {}

void TSysOption::Load() {
  const TIniFile ini(FileName);
  // This throws before any field changes, so a failed Load leaves the previous values in place.
  ini.CheckReadable();
  // A missing key takes the build's default password, trimmed like a stored one.
  const std::string password = TrimBlanks(ini.ReadString(SysSection, "Password").value_or(DefaultAdminPassword()));
  FPasswordHashed = IsHashedPassword(password);
  FPassword = password;
  DoorlockPortNo = ReadInteger(ini, SysSection, "DoorlockPortNo", DefaultDoorlockPortNo);
  PolicePortNo = ReadInteger(ini, SysSection, "PolicePortNo", DefaultPolicePortNo);
  MemberPortNo = ReadInteger(ini, SysSection, "MemberPortNo", DefaultMemberPortNo);
  ScanPortNo = ReadInteger(ini, SysSection, "ScanPortNo", DefaultScanPortNo);
  DelayMinutes = ReadInteger(ini, DoorlockSection, "DelayMinutes", DefaultDelayMinutes);
  DelayMinutes2 = ReadInteger(ini, DoorlockSection, "DelayMinutes2", DefaultDelayMinutes2);
  UseNativeDoorlockDb = ReadBool(ini, DoorlockSection, "UseNativeDoorlockDb", DefaultUseNativeDoorlockDb);
  SaveDoorlockRecord = ReadBool(ini, DoorlockSection, "SaveDoorlockRecord", DefaultSaveDoorlockRecord);
  AllowedClients = ini.ReadString(SysSection, "AllowedClients").value_or(DefaultAllowedClients);
  ListenAddress = TrimBlanks(ini.ReadString(SysSection, "ListenAddress").value_or(""));
  // Cleared just before the ReadRanged calls that fill it, so a repeated Load reports only its own
  // warnings.
  FWarnings.clear();
  Workers = ReadRanged(ini, "Workers", DefaultWorkers, 1, 1024);
  RequestTimeout = ReadRanged(ini, "RequestTimeout", DefaultRequestTimeout, 0, 24 * 3600);
  MaxConnections = ReadRanged(ini, "MaxConnections", DefaultMaxConnections, 1, 1000000);
  Database = TrimBlanks(ini.ReadString(SysSection, "Database").value_or(""));
  LogKeepDays = ReadRanged(ini, "LogKeepDays", DefaultLogKeepDays, 0, MostLogKeepDays);
  LogMaxMB = ReadRanged(ini, "LogMaxMB", DefaultLogMaxMB, LeastLogMaxMB, MostLogMaxMB);
  WebPortNo = ReadRanged(ini, "WebPortNo", DefaultWebPortNo, 0, 65535);
  WebAllowedClients = ini.ReadString(SysSection, "WebAllowedClients").value_or(DefaultWebAllowedClients);
  WebProbeSeconds = ReadRanged(ini, "WebProbeSeconds", DefaultWebProbeSeconds, 0, 24 * 3600);
}

std::int32_t TSysOption::ReadRanged(const TIniFile& AIni, const char* AKey, std::int32_t ADef, std::int32_t AMin,
                                    std::int32_t AMax) {
  const auto text = AIni.ReadString(SysSection, AKey);
  // Example: "Workers=" gives 16 with no warning, while "Workers=0" or "Workers=abc" gives 16 with
  // one warning.
  if (!text || text->empty()) return ADef;
  const std::optional<std::int32_t> value = ParseInt32(*text);
  if (value && *value >= AMin && *value <= AMax) return *value;
  std::string warning = FormatText(Consts::SettingUnusable, AKey);
  // FormatText is applied once for each number, in the order AMin, AMax, ADef; the value as
  // written follows, in quotes.
  for (const std::int32_t number : {AMin, AMax, ADef}) warning = FormatText(warning, std::to_string(number));
  FWarnings.push_back(warning + "“" + *text + "”");
  return ADef;
}

void TSysOption::SetPassword(const std::string& APassword) {
  FPassword = TrimBlanks(APassword);
  FPasswordHashed = false;
}

void TSysOption::Save() {
  // Hash first: the field then holds what the file holds, whether or not the write succeeds.
  if (!FPasswordHashed) {
    FPassword = HashPassword(FPassword);
    FPasswordHashed = true;
  }
  // A fresh reading with only Password noted, so other fields, even ones changed after Load, never
  // reach the file.
  TIniFile ini(FileName);
  ini.WriteString(SysSection, "Password", FPassword);
  ini.UpdateFile();
}

bool TSysOption::CheckPassword(const std::string& APassword) const {
  if (FPasswordHashed) {
    EnsureSodium();
    // The parameters and salt are taken from the stored string itself; 0 means a match.
    return crypto_pwhash_str_verify(FPassword.c_str(), APassword.data(), APassword.size()) == 0;
  }
  // The candidate is not trimmed here, so blanks around it make the check fail.
  return APassword == FPassword;
}
