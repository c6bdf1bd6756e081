#include "LogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
}  // namespace

TLogPrefix::TLogPrefix(std::string AText) : FOuter(std::exchange(LogPrefix, std::move(AText))) {}

TLogPrefix::~TLogPrefix() { LogPrefix = std::move(FOuter); }

void WriteLog(const char* AMessage) {
  // Read once: the pointer is cleared at the end of the run.
  if (TLogFile* const log = LogFile) log->WriteLog(AMessage);
}

TLogFile::TLogFile(std::string AFileName, std::chrono::milliseconds ANameCheck)
    : FileName(std::move(AFileName)), FNameCheck(ANameCheck) {}

void TLogFile::WriteLog(const std::string& AMessage) {
  // Converted outside the lock: the lock guards the file, nothing else.
  // Every line of an entry after its first is indented, so that nothing logged (a guest name, a
  // request) can start a line that reads like an entry of its own.
  std::string text = Utf8ToGbk(IndentedContinuations(LogPrefix + AMessage, "\r\n"));
  if (TOutputBatch::Hold(*this, std::move(text))) return;
  WriteEntries({&text, 1});
}

void TLogFile::WriteHeld(const std::vector<std::string>& ALines) { WriteEntries(ALines); }

void TLogFile::WriteEntries(std::span<const std::string> ATexts) {
  std::lock_guard lock(FLock);
  // The time stamp is taken under the lock, so the entries stand in time order.
  const auto f = DecodeDateTime(Now());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", f.Year, f.Month, f.Day, f.Hour, f.Minute,
                f.Second);
  std::string entries;
  for (const std::string& text : ATexts) {
    entries += stamp;
    entries += text;
    entries += "\r\n";
  }

  if (!Open()) return;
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
  if (error != 0) {
    FFd.reset();  // the next entry opens the file afresh
    Failed(error);
  }
}

bool TLogFile::Open() {
  // Still the file the name leads to? (Windows keeps an open file from being removed, and its
  // stat has no file number: there the name only has to lead to a file.)
  // Looked at once per FNameCheck: the name's check would be a system call for every entry.
  const auto checked = std::chrono::steady_clock::now();
  if (FFd.valid() && checked - FNameChecked < FNameCheck) return true;
  FNameChecked = checked;
  struct stat now {};
  if (FFd.valid() && ::stat(FileName.c_str(), &now) == 0 && now.st_dev == FOpened.st_dev &&
      now.st_ino == FOpened.st_ino)
    return true;
  FFd.reset();
  // The log holds guests' names: readable by the owner and an administrators' group alone.
  velmor::UniqueFd fd(
      ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | velmor::OpenNoInherit, velmor::GroupReadableFileMode));
  if (!fd.valid() || ::stat(FileName.c_str(), &FOpened) != 0) {
    Failed(errno);
    return false;
  }
  // An empty file is the day's new one (an existing log keeps the mode it has).
  if (::lseek(fd.get(), 0, SEEK_END) == 0) velmor::SetCreatedFileMode(fd.get(), velmor::GroupReadableFileMode);
  FFd = std::move(fd);
  return true;
}

void TLogFile::Failed(int AError) {
  if (FFailureSaid) return;
  FFailureSaid = true;
  NoticeOperator(FormatText(Consts::LogFileUnwritable, FileName) + std::strerror(AError));
}

std::string LogFileNameFor(const std::string& AFolder, TDateTime AStart) {
  const auto f = DecodeDateTime(AStart);
  char name[32];
  std::snprintf(name, sizeof name, "%04d%02d%02d.LOG", f.Year, f.Month, f.Day);
  return WithTrailingSlash(AFolder) + name;
}
