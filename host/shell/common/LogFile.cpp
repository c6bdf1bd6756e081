/*
 * Appends time-stamped GBK lines to one log file through a global pointer that start-up sets,
 * opening the file for each entry, and tells the operator once when writing fails.
 */
#include "LogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CodePage.h"
#include "Consts.h"
#include "FolderPath.h"
#include "OperatorNotice.h"
#include "Text.h"
#include "UniqueFd.h"

TLogFile* LogFile = nullptr;

// Does nothing while LogFile is null, before start-up or after shutdown.
void WriteLog(const char* AMessage) {
  if (LogFile) LogFile->WriteLog(AMessage);
}

TLogFile::TLogFile(std::string AFileName) : FileName(std::move(AFileName)) {}

void TLogFile::WriteLog(const std::string& AMessage) {
  // Converted outside the lock: the lock guards the file, nothing else.
  const std::string text = Utf8ToGbk(AMessage);
  std::lock_guard lock(FLock);
  // The time stamp is taken under the lock, so the entries stand in time order.
  const auto f = DecodeDateTime(Now());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", f.Year, f.Month, f.Day, f.Hour, f.Minute,
                f.Second);
  std::string entry = stamp;
  entry += text;
  entry += "\r\n";

  // Opened per entry with O_APPEND and O_CREAT, so a file moved or removed between entries is
  // recreated by the next one.
  const velmor::UniqueFd fd(::open(FileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | velmor::OpenNoInherit, 0644));
  if (!fd.valid()) return Failed(errno);
  std::size_t done = 0;
  int error = 0;
  while (done < entry.size()) {
    const std::ptrdiff_t n = velmor::WriteSome(fd.get(), entry.data() + done, entry.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as ENOSPC, so the loop cannot spin forever.
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (error != 0) Failed(error);
}

void TLogFile::Failed(int AError) {
  // Only the first failure is reported; FFailureSaid is never reset, so later failures stay
  // silent.
  if (FFailureSaid) return;
  FFailureSaid = true;
  NoticeOperator(FormatText(Consts::LogFileUnwritable, FileName) + std::strerror(AError));
}

std::string LogFileNameFor(const std::string& AFolder, TDateTime AStart) {
  const auto f = DecodeDateTime(AStart);
  char name[32];
  // Year, month and day as eight digits plus ".LOG", so each start day has its own file name.
  std::snprintf(name, sizeof name, "%04d%02d%02d.LOG", f.Year, f.Month, f.Day);
  return WithTrailingSlash(AFolder) + name;
}
