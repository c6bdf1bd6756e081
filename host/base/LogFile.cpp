#include "LogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "CodePage.h"
#include "Consts.h"
#include "FolderPath.h"
#include "OperatorNotice.h"
#include "Text.h"
#include "UniqueFd.h"

TLogFile* LogFile = nullptr;

namespace {

thread_local std::string LogPrefix;

// Every entry the log holds (a batch's among them) carries its kind in its first byte, which is
// never written: a request's result, or any other entry.
constexpr char ResultEntry = 'R';
constexpr char OtherEntry = 'L';

// Past the cap, a result is cut to this many bytes: one request cannot write more than this.
constexpr std::size_t MostResultBytes = 256;

constexpr std::uintmax_t MegaByte = 1024 * 1024;

// The day of a date-time as yyyymmdd.
int DayNumber(TDateTime AValue) {
  const auto f = DecodeDateTime(AValue);
  return (f.Year * 100 + f.Month) * 100 + f.Day;
}

// A text of the host's as the file carries it (GBK, continuation lines indented).
std::string AsEntry(const std::string& AText) { return Utf8ToGbk(IndentedContinuations(AText, "\r\n")); }

// AText (GBK) cut to at most AMost bytes on a character's boundary, ending in LogEntryCut; no line
// break is left at its end.
std::string CutShort(const std::string& AText, std::size_t AMost) {
  if (AText.size() <= AMost) return AText;
  std::size_t end = 0;
  while (end < AText.size()) {
    const std::size_t length = static_cast<unsigned char>(AText[end]) >= 0x81 ? 2 : 1;  // a lead byte
    if (end + length > AMost) break;
    end += length;
  }
  while (end > 0 && (AText[end - 1] == '\r' || AText[end - 1] == '\n' || AText[end - 1] == '\t')) --end;
  static const std::string cut = Utf8ToGbk(Consts::LogEntryCut);
  return AText.substr(0, end) + cut;
}

std::optional<TDiskSpace> FileSystemSpace(const std::string& AFolder) {
  std::error_code error;
  const auto space = std::filesystem::space(AFolder.empty() ? std::string(".") : AFolder, error);
  if (error || space.capacity == 0 || space.capacity == static_cast<std::uintmax_t>(-1)) return std::nullopt;
  return TDiskSpace{space.capacity, space.available};
}

// The folder part of a file name, with its trailing '/' ("" for a bare name).
std::string FolderOf(const std::string& AFileName) {
  const auto slash = AFileName.find_last_of('/');
  return slash == std::string::npos ? std::string() : AFileName.substr(0, slash + 1);
}

// The day of a day file's name, or nothing for any other name.
std::optional<int> DayOfName(const std::string& AName) {
  if (AName.size() != 12 || AName.compare(8, 4, ".LOG") != 0) return std::nullopt;
  int day = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    if (AName[i] < '0' || AName[i] > '9') return std::nullopt;
    day = day * 10 + (AName[i] - '0');
  }
  try {
    EncodeDate(day / 10000, day / 100 % 100, day % 100);
  } catch (const EConvertError&) {
    return std::nullopt;
  }
  return day;
}

}  // namespace

bool DiskSpaceLow(const TDiskSpace& ASpace) {
  return ASpace.Available < 200 * MegaByte || ASpace.Available * 20 < ASpace.Capacity;
}

TExpiredLogs RemoveExpiredLogs(const std::string& AFolder, TDateTime AToday, int AKeepDays) {
  TExpiredLogs result;
  if (AKeepDays <= 0) return result;
  const int oldestKept = DayNumber(std::floor(AToday) - AKeepDays);
  std::error_code error;
  std::filesystem::directory_iterator it(AFolder.empty() ? std::string(".") : AFolder, error), end;
  for (; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::optional<int> day = DayOfName(name);
    // A link or a folder of that name is no file the log wrote.
    std::error_code kind;
    if (!day || *day >= oldestKept || !it->is_regular_file(kind) || it->is_symlink(kind)) continue;
    std::error_code removed;
    if (std::filesystem::remove(it->path(), removed))
      result.Removed.push_back(name);
    else
      result.Failed.emplace_back(name, removed ? removed.message() : "");
  }
  return result;
}

TLogPrefix::TLogPrefix(std::string AText) : FOuter(std::exchange(LogPrefix, std::move(AText))) {}

TLogPrefix::~TLogPrefix() { LogPrefix = std::move(FOuter); }

void WriteLog(const char* AMessage) {
  // Read once: the pointer is cleared at the end of the run.
  if (TLogFile* const log = LogFile) log->WriteLog(AMessage);
}

void WriteResultLog(const std::string& AMessage) {
  if (TLogFile* const log = LogFile) log->WriteResult(AMessage);
}

TLogFile::TLogFile(std::string AFileName, std::chrono::milliseconds ANameCheck)
    : FDaily(false),
      FFolder(FolderOf(AFileName)),
      FFileName(std::move(AFileName)),
      FNameCheck(ANameCheck),
      FDiskSpace(FileSystemSpace) {}

TLogFile::TLogFile(TDailyLogFolder AFolder, std::chrono::milliseconds ANameCheck)
    : FDaily(true), FFolder(WithTrailingSlash(AFolder.Path)), FNameCheck(ANameCheck), FDiskSpace(FileSystemSpace) {
  const TDateTime now = Now();
  FFileName = LogFileNameFor(FFolder, now);
  FDay = DayNumber(now);
}

std::string TLogFile::FileName() const {
  std::lock_guard lock(FLock);
  return FFileName;
}

void TLogFile::SetDiskSpaceQuery(TDiskSpaceQuery AQuery, std::chrono::milliseconds AEvery) {
  std::lock_guard lock(FLock);
  FDiskSpace = std::move(AQuery);
  FDiskEvery = AEvery;
}

void TLogFile::Start(const TLogLimits& ALimits) {
  std::vector<std::string> entries, panel;
  {
    std::lock_guard lock(FLock);
    FLimits = ALimits;
    const TDateTime now = Now();
    // The start is a roll-over to today's file: old files go, the disk is looked at.
    if (FDaily)
      Roll(DayNumber(now), now, entries, panel);
    else
      LookAtDisk(true, entries, panel);
  }
  // What the start found is logged as any entry is (it may wait in a batch).
  for (std::string& entry : entries) {
    entry.insert(0, 1, OtherEntry);
    if (!TOutputBatch::Hold(*this, std::move(entry))) WriteEntries({&entry, 1});
  }
  for (const std::string& line : panel) ShowOnPanel(line);
}

void TLogFile::WriteLog(const std::string& AMessage) { Write(LogPrefix + AMessage, false); }

void TLogFile::WriteResult(const std::string& AMessage) { Write(LogPrefix + AMessage, true); }

void TLogFile::Write(std::string&& AText, bool AResult) {
  // Converted outside the lock: the lock guards the file, nothing else.
  // Every line of an entry after its first is indented, so that nothing logged (a guest name, a
  // request) can start a line that reads like an entry of its own.
  std::string text = std::string(1, AResult ? ResultEntry : OtherEntry) + AsEntry(AText);
  if (TOutputBatch::Hold(*this, std::move(text))) return;
  WriteEntries({&text, 1});
}

void TLogFile::WriteHeld(const std::vector<std::string>& ALines) { WriteEntries(ALines); }

void TLogFile::WriteEntries(std::span<const std::string> ATexts) {
  std::vector<std::string> panel;  // shown once the lock is released
  {
    std::lock_guard lock(FLock);
    // The time stamp is taken under the lock, so the entries stand in time order; every entry of
    // one write has the same stamp, and so goes to the same day's file.
    const TDateTime now = Now();
    const auto f = DecodeDateTime(now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", f.Year, f.Month, f.Day, f.Hour, f.Minute,
                  f.Second);
    std::vector<std::string> upkeep;
    if (const int day = (f.Year * 100 + f.Month) * 100 + f.Day; FDaily && day != FDay)
      Roll(day, now, upkeep, panel);
    else
      LookAtDisk(false, upkeep, panel);

    // Opened first: the cap counts from the file's size.
    if (Open()) {
      std::string entries;
      const auto add = [&entries, &stamp](const std::string& AText) {
        entries += stamp;
        entries += AText;
        entries += "\r\n";
      };
      for (const std::string& text : upkeep) add(text);
      const std::int64_t cap = FLimits.MaxBytes;
      for (const std::string& held : ATexts) {
        if (held.empty()) continue;
        const bool result = held[0] == ResultEntry;
        const std::string_view text = std::string_view(held).substr(1);
        if (!FCapped && cap > 0 && !result &&
            FSize + static_cast<std::int64_t>(entries.size() + text.size()) + 22 > cap) {
          FCapped = true;
          const std::string line =
              FormatText(Consts::LogFileCapReached, std::to_string(cap / static_cast<std::int64_t>(MegaByte))) +
              FFileName;
          add(AsEntry(line));
          panel.push_back(line);
        }
        if (!FCapped)
          add(std::string(text));
        else if (result)
          add(CutShort(std::string(text), MostResultBytes));
      }

      std::size_t done = 0;
      int error = 0;
      while (done < entries.size()) {
        const std::ptrdiff_t n = velmor::WriteSome(FFd.get(), entries.data() + done, entries.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          error = n < 0 ? errno : ENOSPC;
          break;
        }
        done += static_cast<std::size_t>(n);
      }
      FSize += static_cast<std::int64_t>(done);
      if (error != 0) {
        FFd.reset();  // the next entry opens the file afresh
        Failed(error);
      }
    }
  }
  for (const std::string& line : panel) ShowOnPanel(line);
}

void TLogFile::Roll(int ADay, TDateTime ANow, std::vector<std::string>& AEntries, std::vector<std::string>& APanel) {
  FFd.reset();
  FFileName = LogFileNameFor(FFolder, ANow);
  FDay = ADay;
  FCapped = false;
  Expire(ANow, AEntries, APanel);
  LookAtDisk(true, AEntries, APanel);
}

void TLogFile::Expire(TDateTime ANow, std::vector<std::string>& AEntries, std::vector<std::string>& APanel) {
  const TExpiredLogs expired = RemoveExpiredLogs(FFolder, ANow, FLimits.KeepDays);
  const auto say = [&](const std::string& ALine) {
    AEntries.push_back(AsEntry(ALine));
    APanel.push_back(ALine);
  };
  if (!expired.Removed.empty())
    say(FormatText(FormatText(Consts::LogFilesRemoved, std::to_string(expired.Removed.size())),
                   std::to_string(FLimits.KeepDays)));
  if (!expired.Failed.empty()) {
    // One line however many: the first few named, the count says the rest.
    constexpr std::size_t MostNamed = 10;
    std::string names;
    for (std::size_t i = 0; i < expired.Failed.size() && i < MostNamed; ++i)
      names += (i ? "、" : "") +
               FormatText(FormatText(Consts::LogFileNotRemoved, expired.Failed[i].first), expired.Failed[i].second);
    if (expired.Failed.size() > MostNamed) names += Consts::LogEntryCut;
    say(FormatText(Consts::LogFilesNotRemoved, std::to_string(expired.Failed.size())) + names);
  }
}

void TLogFile::LookAtDisk(bool AForce, std::vector<std::string>& AEntries, std::vector<std::string>& APanel) {
  const auto now = std::chrono::steady_clock::now();
  if (!AForce && FDiskLooked && now - *FDiskLooked < FDiskEvery) return;
  FDiskLooked = now;
  const std::optional<TDiskSpace> space = FDiskSpace ? FDiskSpace(FFolder) : std::nullopt;
  if (!space) return;
  const bool low = DiskSpaceLow(*space);
  // Said when the space falls below, not at every look while it stays there.
  if (low && !FDiskLow) {
    char share[32];
    std::snprintf(share, sizeof share, "%.1f",
                  static_cast<double>(space->Available) * 100.0 / static_cast<double>(space->Capacity));
    const std::string line =
        FormatText(FormatText(Consts::DiskSpaceLow, std::to_string(space->Available / MegaByte)), share) +
        (FFolder.empty() ? std::string(".") : FFolder);
    AEntries.push_back(AsEntry(line));
    APanel.push_back(line);
  }
  FDiskLow = low;
}

bool TLogFile::Open() {
  // Still the file the name leads to? (Windows keeps an open file from being removed, and its
  // stat has no file number: there the name only has to lead to a file.)
  // Looked at once per FNameCheck: the name's check would be a system call for every entry.
  const auto checked = std::chrono::steady_clock::now();
  if (FFd.valid() && checked - FNameChecked < FNameCheck) return true;
  FNameChecked = checked;
  struct stat now {};
  if (FFd.valid() && ::stat(FFileName.c_str(), &now) == 0 && now.st_dev == FOpened.st_dev &&
      now.st_ino == FOpened.st_ino) {
    FSize = static_cast<std::int64_t>(now.st_size);  // others may write to it too
    return true;
  }
  FFd.reset();
  // The log holds guests' names: readable by the owner and an administrators' group alone.
  velmor::UniqueFd fd(
      ::open(FFileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | velmor::OpenNoInherit, velmor::GroupReadableFileMode));
  if (!fd.valid() || ::stat(FFileName.c_str(), &FOpened) != 0) {
    Failed(errno);
    return false;
  }
  // An empty file is the day's new one (an existing log keeps the mode it has).
  const auto size = ::lseek(fd.get(), 0, SEEK_END);
  if (size == 0) velmor::SetCreatedFileMode(fd.get(), velmor::GroupReadableFileMode);
  FSize = size > 0 ? static_cast<std::int64_t>(size) : 0;
  FFd = std::move(fd);
  return true;
}

void TLogFile::Failed(int AError) {
  if (FFailureSaid) return;
  FFailureSaid = true;
  NoticeOperator(FormatText(Consts::LogFileUnwritable, FFileName) + std::strerror(AError));
}

std::string LogFileNameFor(const std::string& AFolder, TDateTime ADay) {
  const auto f = DecodeDateTime(ADay);
  char name[32];
  std::snprintf(name, sizeof name, "%04d%02d%02d.LOG", f.Year, f.Month, f.Day);
  return WithTrailingSlash(AFolder) + name;
}
