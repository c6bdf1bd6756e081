// The settings file: an INI file in GBK (in UTF-8 when it opens with a byte-order mark). Saving
// edits the lines of the keys written and leaves every other byte of the file as it is on disk at
// that moment; the file is replaced atomically, keeping its owner and mode.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One INI file. Keys and sections match without regard to (ASCII) case. A line is a section
// header "[name]", a key line "key=value", or anything else (comments starting with ';' or '#',
// blank lines, lines without "="), which is never looked at. A key given more than once counts
// where it first appears, across every header of its section; keys before the first header
// belong to the section "". A file that begins with the UTF-8 byte-order mark is read and
// written in UTF-8; any other in GBK.
class TIniFile {
public:
  // Reads the file if it is there; a missing or unreadable file reads as an empty one (see
  // CheckReadable).
  explicit TIniFile(std::string AFileName);

  // Throws std::runtime_error naming the file and the system's reason when the file is there but
  // could not be read (no permission, a folder, a link to nothing, an I/O error): settings must
  // never fall back to their defaults unseen. A missing file is no error.
  void CheckReadable() const;
  // The start-up warnings for section and key lines written in the other encoding than the file
  // is read in: in a GBK file, a line that is evidently UTF-8 (LooksLikeUtf8Text); in a file with
  // the byte-order mark, a line that is not UTF-8. Each names the file, the line's number and its
  // section and key. Comments and other lines are never looked at.
  std::vector<std::string> TextWarnings() const;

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
  // file whole; a link is followed and stays a link. The new file gets the old one's mode and, on
  // POSIX systems, its owner and group (a process
  // that cannot give it the old owner, one not running as root on another user's file, leaves the
  // file as it is rather than take it over). A file that exists but cannot be read is never
  // overwritten. Throws std::runtime_error "Unable to write to <path>".
  void UpdateFile();
  // Notes for UpdateFile that every line of the key goes, with its line break.
  void DeleteKey(const std::string& ASection, const std::string& AKey);

private:
  struct TEdit {
    std::string Section, Key, Value;
    bool Delete = false;
  };
  std::string FFileName;
  std::string FBytes;  // the file as read by the constructor
  int FReadError = 0;  // errno of a file that is there but could not be read; 0 otherwise
  std::vector<TEdit> FEdits;
};

// True when ABytes (one line of a GBK file) were evidently written in UTF-8: they hold characters
// beyond ASCII, are well-formed UTF-8, and either cannot be GBK at all or read in UTF-8 as
// Chinese text (ideographs, CJK and full-width punctuation, general punctuation) and nothing
// else. Many UTF-8 byte strings are also GBK, and a GBK text is well-formed UTF-8 now and then;
// such a GBK text reads in UTF-8 as Latin, Greek, Cyrillic or other two-byte characters, or as
// code points outside Chinese text, hardly ever as Chinese text alone.
bool LooksLikeUtf8Text(std::string_view ABytes);
