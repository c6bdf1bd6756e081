// The settings file: an INI file in GBK. Saving edits the lines of the keys written and leaves
// every other byte of the file as it is on disk at that moment; the file is replaced atomically.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// One INI file. Keys and sections match without regard to (ASCII) case. A line is a section
// header "[name]", a key line "key=value", or anything else (comments starting with ';' or '#',
// blank lines, lines without "="), which is never looked at. A key given more than once counts
// where it first appears, across every header of its section; keys before the first header
// belong to the section "".
class TIniFile {
public:
  // Reads the file if it is there; a missing or unreadable file reads as an empty one.
  explicit TIniFile(std::string AFileName);

  // The value with surrounding blanks and one pair of surrounding quotes removed; nothing when
  // the key is missing.
  std::optional<std::string> ReadString(const std::string& ASection, const std::string& AKey) const;
  // Every key of the section with its value as ReadString gives it, in the order of the file; a
  // key given more than once is listed where it first appears, with that value.
  std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& ASection) const;
  // Every key line of the section, a key given more than once as often as it is given (for lists
  // whose repeats must be named rather than dropped).
  std::vector<std::pair<std::string, std::string>> ReadSectionLines(const std::string& ASection) const;
  // Notes a value (UTF-8) for UpdateFile; the file is not touched before. A value with blanks
  // around it, or with a pair of quotes around it, is written in double quotes so that it reads
  // back the same. Throws std::invalid_argument for a value holding a line break.
  void WriteString(const std::string& ASection, const std::string& AKey, const std::string& AValue);

  // Reads the file afresh and writes the values noted by WriteString into it: each replaces the
  // value of the key's line where it stands, or becomes a new line at the end of the section's
  // first header (the section is added at the end of the file when it has none). Every other byte
  // stays; new lines end as the file's lines do (CR LF in a file without any). The new file goes
  // through a temporary file in the same folder, fsync and a rename, so a failure leaves the old
  // file whole. A file that exists but cannot be read is never overwritten. Throws
  // std::runtime_error "Unable to write to <path>".
  void UpdateFile();

private:
  struct TEdit {
    std::string Section, Key, Value;
  };
  std::string FFileName;
  std::string FBytes;  // the file as read by the constructor
  std::vector<TEdit> FEdits;
};
