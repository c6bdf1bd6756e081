#include "IniFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "CodePage.h"
#include "Consts.h"
#include "FileInPlace.h"
#include "Text.h"
#include "UniqueFd.h"

namespace {

enum class TReadResult { Read, Missing, Unreadable };

// AError: errno of an unreadable file.
TReadResult ReadBytes(const std::string& APath, std::string& AOut, int& AError) {
  AOut.clear();
  AError = 0;
  velmor::UniqueFd fd(::open(APath.c_str(), O_RDONLY | velmor::OpenNoInherit));
  if (fd.get() < 0) {
    AError = errno;
    // A link that names nothing is there all the same: someone meant a file to be read.
    if (errno == ENOENT && !IsLink(APath)) {
      AError = 0;
      return TReadResult::Missing;
    }
    return TReadResult::Unreadable;
  }
  char buffer[16384];
  for (;;) {
    const auto n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return TReadResult::Read;
    if (n < 0) {
      if (errno == EINTR) continue;
      AError = errno;  // a folder opens, and says so at its first read
      AOut.clear();
      return TReadResult::Unreadable;
    }
    AOut.append(buffer, static_cast<std::size_t>(n));
  }
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// A file that opens with the byte-order mark is UTF-8; any other is GBK.
bool IsUtf8File(std::string_view ABytes) { return ABytes.substr(0, ByteOrderMark.size()) == ByteOrderMark; }

// The bytes of a UTF-8 file as they are, each byte of a malformed sequence as "?" (so the host's
// texts are always UTF-8, as GbkToUtf8 makes them).
std::string CleanUtf8(std::string_view ABytes) {
  std::string out;
  out.reserve(ABytes.size());
  while (!ABytes.empty()) {
    const TUtf8Char c = NextUtf8Char(ABytes);
    const std::size_t length = c.Length == 0 ? 1 : c.Length;
    if (c.Length == 0)
      out.push_back('?');
    else
      out.append(ABytes.substr(0, length));
    ABytes.remove_prefix(length);
  }
  return out;
}

bool IsUtf8(std::string_view ABytes) {
  while (!ABytes.empty()) {
    const TUtf8Char c = NextUtf8Char(ABytes);
    if (c.Length == 0) return false;
    ABytes.remove_prefix(c.Length);
  }
  return true;
}

// The file's bytes in UTF-8, and UTF-8 in the file's bytes.
std::string Decoded(std::string_view ABytes, bool AUtf8) { return AUtf8 ? CleanUtf8(ABytes) : GbkToUtf8(ABytes); }
std::string InFileEncoding(std::string_view AText, bool AUtf8) { return AUtf8 ? CleanUtf8(AText) : Utf8ToGbk(AText); }

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// One line of the file, as offsets into its bytes. Neither GBK nor UTF-8 uses '\n', '=' or a
// byte below 0x40 inside a character, so lines, "=" and the first character of a line are found
// in the raw bytes; a section name is taken from the line in UTF-8, as ']' can be the second byte
// of a GBK character.
struct TLine {
  enum TKind { Other, Section, Key };
  TKind Kind = Other;
  std::size_t Begin = 0, End = 0;  // the text, without the line break
  std::size_t Next = 0;            // the start of the next line
  std::size_t ValueBegin = 0;      // for a key: the value, after "=" and the blanks that follow it
  std::string Name;                // the section's or the key's name, UTF-8
  std::string SectionName;         // for a key: the section it belongs to
};

std::vector<TLine> ParseLines(const std::string& ABytes) {
  std::vector<TLine> lines;
  std::string section;
  const bool utf8 = IsUtf8File(ABytes);
  std::size_t pos = utf8 ? ByteOrderMark.size() : 0;  // the byte-order mark is no text
  while (pos < ABytes.size()) {
    TLine line;
    line.Begin = pos;
    const std::size_t lf = ABytes.find('\n', pos);
    line.Next = lf == std::string::npos ? ABytes.size() : lf + 1;
    line.End = lf == std::string::npos ? ABytes.size() : lf;
    if (line.End > line.Begin && ABytes[line.End - 1] == '\r') --line.End;
    const std::string_view text = TrimSpaces(std::string_view(ABytes).substr(line.Begin, line.End - line.Begin));
    if (!text.empty() && text.front() == '[') {
      const std::string name = Decoded(text.substr(1), utf8);
      if (const std::size_t close = name.find(']'); close != std::string::npos) {
        line.Kind = TLine::Section;
        line.Name = TrimSpaces(std::string_view(name).substr(0, close));
        section = line.Name;
      }
    } else if (!text.empty() && text.front() != ';' && text.front() != '#') {
      if (const std::size_t eq = ABytes.find('=', line.Begin); eq < line.End) {
        line.Name = Decoded(TrimSpaces(std::string_view(ABytes).substr(line.Begin, eq - line.Begin)), utf8);
        if (!line.Name.empty()) {
          line.Kind = TLine::Key;
          line.SectionName = section;
          line.ValueBegin = eq + 1;
          while (line.ValueBegin < line.End && IsSpace(ABytes[line.ValueBegin])) ++line.ValueBegin;
        }
      }
    }
    lines.push_back(std::move(line));
    pos = lines.back().Next;
  }
  return lines;
}

const TLine* FindKey(const std::vector<TLine>& ALines, const std::string& ASection, const std::string& AKey) {
  for (const auto& line : ALines)
    if (line.Kind == TLine::Key && SameIgnoringAsciiCase(line.SectionName, ASection) &&
        SameIgnoringAsciiCase(line.Name, AKey))
      return &line;
  return nullptr;
}

// The line break of the file's first line; CR LF when it has none.
std::string LineBreakOf(const std::string& ABytes) {
  const std::size_t lf = ABytes.find('\n');
  if (lf == std::string::npos || (lf > 0 && ABytes[lf - 1] == '\r')) return "\r\n";
  return "\n";
}

// AValue (UTF-8) as it is written after "=": in the file's encoding, quoted when reading would
// otherwise strip blanks or quotes from it.
std::string Encoded(const std::string& AValue, bool AUtf8) {
  const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  const auto isQuote = [](char c) { return c == '"' || c == '\''; };
  const bool quote =
      !AValue.empty() && (isBlank(AValue.front()) || isBlank(AValue.back()) ||
                          (AValue.size() >= 2 && isQuote(AValue.front()) && AValue.back() == AValue.front()));
  return InFileEncoding(quote ? '"' + AValue + '"' : AValue, AUtf8);
}

void ApplyEdit(std::string& ABytes, const std::string& ASection, const std::string& AKey, const std::string& AValue) {
  const std::vector<TLine> lines = ParseLines(ABytes);
  const bool utf8 = IsUtf8File(ABytes);
  const std::string value = Encoded(AValue, utf8);
  if (const TLine* line = FindKey(lines, ASection, AKey)) {
    ABytes.replace(line->ValueBegin, line->End - line->ValueBegin, value);
    return;
  }
  const std::string lineBreak = LineBreakOf(ABytes);
  const std::string keyLine = InFileEncoding(AKey, utf8) + "=" + value + lineBreak;
  // After the last key line of the section's first header (or the header itself).
  const TLine* after = nullptr;
  for (const auto& line : lines) {
    if (line.Kind == TLine::Section) {
      if (after) break;
      if (SameIgnoringAsciiCase(line.Name, ASection)) after = &line;
    } else if (after && line.Kind == TLine::Key) {
      after = &line;
    }
  }
  if (after) {
    // The last line, without a line feed (a lone CR at its end is no line break).
    const bool unterminated = after->Next == 0 || ABytes[after->Next - 1] != '\n';
    ABytes.insert(after->Next, (unterminated ? lineBreak : std::string()) + keyLine);
    return;
  }
  // A new section at the end, after a blank line.
  if (!ABytes.empty()) {
    if (ABytes.back() != '\n') ABytes += lineBreak;
    const std::string blankLine = lineBreak + lineBreak;
    const bool endsBlank =
        ABytes == lineBreak || (ABytes.size() >= blankLine.size() &&
                                ABytes.compare(ABytes.size() - blankLine.size(), blankLine.size(), blankLine) == 0);
    if (!endsBlank) ABytes += lineBreak;
  }
  ABytes += "[" + InFileEncoding(ASection, utf8) + "]" + lineBreak + keyLine;
}

// Removes every line of the key (a key given twice would otherwise come back), each with its line
// break; the other bytes stay.
void DeleteLines(std::string& ABytes, const std::string& ASection, const std::string& AKey) {
  const std::vector<TLine> lines = ParseLines(ABytes);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line)
    if (line->Kind == TLine::Key && SameIgnoringAsciiCase(line->SectionName, ASection) &&
        SameIgnoringAsciiCase(line->Name, AKey))
      ABytes.erase(line->Begin, line->Next - line->Begin);
}

}  // namespace

TIniFile::TIniFile(std::string AFileName) : FFileName(std::move(AFileName)) {
  if (ReadBytes(FFileName, FBytes, FReadError) != TReadResult::Read) FBytes.clear();
}

void TIniFile::CheckReadable() const {
  if (FReadError != 0)
    throw std::runtime_error(
        FormatText(FormatText(Consts::SettingsFileUnreadable, FFileName), std::strerror(FReadError)));
}

namespace {

// A key line's value: blanks and one pair of quotes around it removed, in UTF-8.
std::string ValueOf(const std::string& ABytes, const TLine& ALine) {
  std::string s = TrimBlanks(
      Decoded(std::string_view(ABytes).substr(ALine.ValueBegin, ALine.End - ALine.ValueBegin), IsUtf8File(ABytes)));
  if (s.size() >= 2 && ((s.front() == '"' && s.back() == '"') || (s.front() == '\'' && s.back() == '\'')))
    s = s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

std::optional<std::string> TIniFile::ReadString(const std::string& ASection, const std::string& AKey) const {
  const std::vector<TLine> lines = ParseLines(FBytes);
  const TLine* line = FindKey(lines, ASection, AKey);
  if (!line) return std::nullopt;
  return ValueOf(FBytes, *line);
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSection(const std::string& ASection) const {
  std::vector<std::pair<std::string, std::string>> entries;
  for (auto& entry : ReadSectionLines(ASection)) {
    bool seen = false;
    for (const auto& kept : entries) seen = seen || SameIgnoringAsciiCase(kept.first, entry.first);
    if (!seen) entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionLines(const std::string& ASection) const {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& line : ParseLines(FBytes))
    if (line.Kind == TLine::Key && SameIgnoringAsciiCase(line.SectionName, ASection))
      lines.emplace_back(line.Name, ValueOf(FBytes, line));
  return lines;
}

void TIniFile::WriteString(const std::string& ASection, const std::string& AKey, const std::string& AValue) {
  if (AValue.find_first_of("\r\n") != std::string::npos)
    throw std::invalid_argument("A setting cannot hold a line break: " + AKey);
  FEdits.push_back({ASection, AKey, AValue});
}

void TIniFile::DeleteKey(const std::string& ASection, const std::string& AKey) {
  FEdits.push_back({ASection, AKey, {}, true});
}

void TIniFile::UpdateFile() {
  const std::runtime_error failure(FormatText(Consts::UnableToWriteTo, FFileName));
  // Afresh: a key changed on disk since the constructor read the file is kept.
  std::string bytes;
  int error = 0;
  if (ReadBytes(FFileName, bytes, error) == TReadResult::Unreadable) throw failure;
  for (const auto& edit : FEdits)
    if (edit.Delete)
      DeleteLines(bytes, edit.Section, edit.Key);
    else
      ApplyEdit(bytes, edit.Section, edit.Key, edit.Value);

  if (!PutFileInPlace(FFileName, bytes)) throw failure;
}

namespace {

// True when ABytes could be GBK: bytes of ASCII, and pairs of a lead byte 0x81-0xFE and a trail
// byte 0x40-0xFE other than 0x7F.
bool CouldBeGbk(std::string_view ABytes) {
  for (std::size_t i = 0; i < ABytes.size();) {
    const auto lead = static_cast<unsigned char>(ABytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (lead == 0x80 || lead == 0xFF || i + 1 == ABytes.size()) return false;
    const auto trail = static_cast<unsigned char>(ABytes[i + 1]);
    if (trail < 0x40 || trail == 0x7F || trail == 0xFF) return false;
    i += 2;
  }
  return true;
}

// The characters a Chinese settings line holds beyond ASCII: ideographs and the punctuation that
// goes with them. All take three bytes in UTF-8.
bool IsChineseTextChar(char32_t AChar) {
  return (AChar >= 0x2000 && AChar <= 0x206F) ||  // general punctuation: “” ‘’ …
         (AChar >= 0x3000 && AChar <= 0x303F) ||  // CJK symbols and punctuation: 、。《》
         (AChar >= 0x3400 && AChar <= 0x4DBF) ||  // ideographs, extension A
         (AChar >= 0x4E00 && AChar <= 0x9FFF) ||  // ideographs
         (AChar >= 0xF900 && AChar <= 0xFAFF) ||  // compatibility ideographs
         (AChar >= 0xFF00 && AChar <= 0xFFEF);    // full-width forms: （），：
}

}  // namespace

bool LooksLikeUtf8Text(std::string_view ABytes) {
  bool beyondAscii = false, allChinese = true;
  for (std::string_view rest = ABytes; !rest.empty();) {
    const TUtf8Char c = NextUtf8Char(rest);
    if (c.Length == 0) return false;
    if (c.CodePoint >= 0x80) {
      beyondAscii = true;
      allChinese = allChinese && IsChineseTextChar(c.CodePoint);
    }
    rest.remove_prefix(c.Length);
  }
  return beyondAscii && (allChinese || !CouldBeGbk(ABytes));
}

std::vector<std::string> TIniFile::TextWarnings() const {
  std::vector<std::string> warnings;
  const bool utf8 = IsUtf8File(FBytes);
  int number = 0;
  for (const auto& line : ParseLines(FBytes)) {
    ++number;
    if (line.Kind == TLine::Other) continue;
    const std::string_view text = std::string_view(FBytes).substr(line.Begin, line.End - line.Begin);
    const bool misread = utf8 ? !IsUtf8(text) : LooksLikeUtf8Text(text);
    if (!misread) continue;
    // The line as its writer meant it: the section's header or "[section] key", the key in the
    // encoding it is evidently written in.
    std::string what;
    if (line.Kind == TLine::Section) {
      what = std::string(TrimSpaces(utf8 ? GbkToUtf8(text) : std::string(text)));
    } else {
      const std::string_view key = TrimSpaces(text.substr(0, FBytes.find('=', line.Begin) - line.Begin));
      what = "[" + line.SectionName + "] " + (utf8 ? GbkToUtf8(key) : std::string(key));
    }
    const char* format = utf8 ? Consts::SettingsLineNotUtf8 : Consts::SettingsLineUtf8;
    warnings.push_back(FormatText(FormatText(FormatText(format, FFileName), std::to_string(number)), what));
  }
  return warnings;
}
