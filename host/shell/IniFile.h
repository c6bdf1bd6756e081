// The settings file: an INI file in GBK, read key by key and written back whole and atomically.
#pragma once

#include <memory>
#include <optional>
#include <string>

// Holds one INI file in memory. Keys and sections match without regard to case; keys and comments
// the caller never touches are written back as they were.
class TIniFile {
public:
  // Reads the file if it is there; a missing file is an empty one.
  explicit TIniFile(std::string AFileName);
  ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  // The value with surrounding blanks and one pair of surrounding quotes removed; nothing when
  // the key is missing.
  std::optional<std::string> ReadString(const std::string& ASection, const std::string& AKey) const;
  void WriteString(const std::string& ASection, const std::string& AKey, const std::string& AValue);

  // Writes the whole file through a temporary file in the same folder and a rename, so a failure
  // leaves the old file whole. Throws std::runtime_error "Unable to write to <path>".
  void UpdateFile();

  const std::string& FileName() const { return FFileName; }

private:
  struct TData;
  std::string FFileName;
  std::unique_ptr<TData> FData;
  bool FUnreadable = false;  // the file exists but could not be read: never overwrite it
};
