// The settings file: any file read by the settings, then one key saved into it.
//
// Properties: reading never fails whatever the file holds; saving one key changes only that key's
// line, or adds it (with its section header when the section is missing) and nothing else; the
// saved value reads back as it was given.
#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "FuzzCheck.h"
#include "IniFile.h"
#include "Option.h"
#include "SysOption.h"

namespace {

const char* const Sections[] = {"SysOption", "DoorlockOption", "sysoption", ""};
const char* const Keys[] = {"Password", "DoorlockPortNo", "DelayMinutes", "PortName", "AgentNum", "Workers"};

// The folder the harness's file lives in: memory-backed when the machine has one.
std::string Folder() {
  if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  const char* tmp = std::getenv("TMPDIR");
  return tmp ? tmp : "/tmp";
}

// A text with every byte outside printable ASCII as \xNN, for the reports of broken properties.
std::string Escaped(const std::string& AText) {
  std::string out;
  for (const char ch : AText) {
    const auto c = static_cast<unsigned char>(ch);
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : std::string(hex);
  }
  return out;
}

std::string Slurp(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A name the settings file can hold: printable ASCII without the characters that end or mark one.
std::string Name(FuzzedDataProvider& AInput, const char* const* AKnown, std::size_t ACount) {
  if (AInput.ConsumeBool()) return AKnown[AInput.ConsumeIntegralInRange<std::size_t>(0, ACount - 1)];
  std::string name;
  for (char c : AInput.ConsumeRandomLengthString(12))
    if (c > ' ' && c < 0x7F && c != '=' && c != '[' && c != ']' && c != ';' && c != '#' && c != '"' && c != '\'')
      name += c;
  return name.empty() ? "Key" : name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  static const std::string path = Folder() + "/velmor-settings-fuzz-" + std::to_string(::getpid()) + ".ini";
  FuzzedDataProvider input(AData, ASize);
  const std::string section = Name(input, Sections, std::size(Sections));
  const std::string key = Name(input, Keys, std::size(Keys));
  std::string value;
  for (char c : input.ConsumeRandomLengthString(40))
    if (c != '\r' && c != '\n' && static_cast<unsigned char>(c) < 0x80) value += c;
  const std::string before = input.ConsumeRemainingBytesAsString();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << before;
  }

  // The readers of both kinds of settings take any file.
  TSysOption settings(path);
  settings.Load();
  TOption doorlock(path);
  doorlock.Load();

  TIniFile file(path);
  const bool had = file.ReadString(section, key).has_value();
  file.WriteString(section, key, value);
  file.UpdateFile();
  const std::string after = Slurp(path);
  const auto readBack = TIniFile(path).ReadString(section, key);
  FUZZ_CHECK(readBack == value, "[%s] %s = \"%s\" read back as \"%s\" from\n%s", section.c_str(), key.c_str(),
             Escaped(value).c_str(), Escaped(readBack.value_or("(none)")).c_str(), Escaped(after).c_str());

  // The file is what it was with one stretch replaced: within the key's line when the key was
  // there, otherwise nothing replaced and its line (with a header and a break or two) put in.
  std::size_t head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  std::size_t tail = 0;
  while (tail < before.size() - head && tail < after.size() - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
    ++tail;
  const std::string removed = before.substr(head, before.size() - head - tail);
  const std::string added = after.substr(head, after.size() - head - tail);
  const auto breaks = [](const std::string& AText) { return std::count(AText.begin(), AText.end(), '\n'); };
  if (had)
    FUZZ_CHECK(breaks(removed) == 0 && breaks(added) == 0, "saving a key changed more than its line");
  else
    FUZZ_CHECK(removed.empty() && breaks(added) >= 1 && breaks(added) <= 4, "adding a key changed %zu bytes into %zu",
               removed.size(), added.size());
  std::remove(path.c_str());
  return 0;
}
