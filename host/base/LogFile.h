// The daily log: one time-stamped entry per call, appended to "yyyymmdd.LOG" in GBK; a new file
// each day, old ones removed, a day's file capped, a nearly full disk said.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "DateTime.h"
#include "OutputBatch.h"
#include "UniqueFd.h"

// How the log keeps within bounds ([SysOption] LogKeepDays and LogMaxMB).
struct TLogLimits {
  // Day files ("yyyymmdd.LOG") of a day more than this many days before today are removed at
  // start and at each day's roll; 0 keeps every file.
  int KeepDays = 0;
  // Past this many bytes, a day's file takes only the requests' results (WriteResult), cut short;
  // 0: no cap.
  std::int64_t MaxBytes = 0;
};

// The data folder's disk as the log looks at it.
struct TDiskSpace {
  std::uintmax_t Capacity = 0;
  std::uintmax_t Available = 0;  // to the host, not to the system's administrator
};
// True when ASpace has less than 5 % or less than 200 MB available.
bool DiskSpaceLow(const TDiskSpace& ASpace);

// The day files of a folder whose day lies more than AKeepDays days before AToday's: only regular
// files named "yyyymmdd.LOG" with a real date (20261301.LOG is no day file). What was removed and
// what could not be, by name.
struct TExpiredLogs {
  std::vector<std::string> Removed;
  std::vector<std::pair<std::string, std::string>> Failed;  // name, the system's reason
};
TExpiredLogs RemoveExpiredLogs(const std::string& AFolder, TDateTime AToday, int AKeepDays);

// Names the folder of a daily log (TLogFile's second constructor).
struct TDailyLogFolder {
  std::string Path;
};

class TLogFile final : public TBatchedOutput {
public:
  // A log of one fixed file, kept whatever the day (no roll, nothing removed). Keeps the name;
  // neither creates nor opens the file. ANameCheck: how often, at most, an entry looks whether
  // the name still leads to the open file.
  explicit TLogFile(std::string AFileName, std::chrono::milliseconds ANameCheck = std::chrono::seconds(1));
  // The daily log of a folder: each write goes to the folder's "yyyymmdd.LOG" of its time
  // stamp's day, so a host running past midnight begins the next day's file with its first entry
  // of that day. Creates nothing yet.
  explicit TLogFile(TDailyLogFolder AFolder, std::chrono::milliseconds ANameCheck = std::chrono::seconds(1));

  // Takes ALimits for the entries to come and does now what the start asks: removes the day
  // files older than ALimits.KeepDays (daily log only) and looks at the disk's free space. What it
  // finds is logged and shown on the panel (ShowOnPanel).
  void Start(const TLogLimits& ALimits);

  // Appends "yyyy-mm-dd hh:nn:ss " + AMessage + CR LF in one write, handed to the system at once
  // (no sync of its own). Callable from any thread; entries never interleave. The file is opened
  // at the first entry and stays open; it is opened again after a failed write, and when its name
  // no longer leads to it (removed or moved away), which is looked at once per ANameCheck: an
  // entry made sooner after the move still goes to the file moved away. A failure of the file never reaches the
  // caller; the first one is said to the operator (standard error and the panel), since the log
  // cannot carry it. While a TOutputBatch is open on the calling thread, the entry waits until
  // the batch closes or a connection is answered, and goes out with the others held, in one write.
  // Past the day's cap, the entry is dropped; the first one dropped is replaced by a line that
  // says so, which is also shown on the panel.
  void WriteLog(const std::string& AMessage);
  // The same for the entry that records how a request ended (its result): it is written past the
  // day's cap too, cut to its first 256 bytes there.
  void WriteResult(const std::string& AMessage);
  // Entries converted by WriteLog, each stamped with the time of this call, in one write.
  void WriteHeld(const std::vector<std::string>& ALines) override;
  bool HoldPastAnswers() const override { return false; }

  // The file the next entry goes to as of now (the current day's, for a daily log).
  std::string FileName() const;

  // Tests: how the disk's space is looked up, and how often, at most, an entry looks at it (once
  // a minute unless set).
  using TDiskSpaceQuery = std::function<std::optional<TDiskSpace>(const std::string& AFolder)>;
  void SetDiskSpaceQuery(TDiskSpaceQuery AQuery, std::chrono::milliseconds AEvery);

private:
  void Write(std::string&& AText, bool AResult);
  void WriteEntries(std::span<const std::string> ATexts);
  // The caller holds FLock for these. Lines for the panel are added to APanel, shown once the
  // lock is released.
  // Moves to ADay's file (yyyymmdd), removing old day files.
  void Roll(int ADay, TDateTime ANow, std::vector<std::string>& AEntries, std::vector<std::string>& APanel);
  // Removes the expired day files; the lines that say so go to AEntries (GBK) and APanel.
  void Expire(TDateTime ANow, std::vector<std::string>& AEntries, std::vector<std::string>& APanel);
  // Looks at the disk (when AForce or its time has come): says a new shortage once.
  void LookAtDisk(bool AForce, std::vector<std::string>& AEntries, std::vector<std::string>& APanel);
  // Opens the file unless it is open under its name; false (the failure said) when it cannot.
  bool Open();
  // Says the first failure to the operator.
  void Failed(int AError);

  const bool FDaily;
  const std::string FFolder;  // with a trailing '/'
  mutable std::mutex FLock;
  std::string FFileName;   // under FLock
  int FDay = 0;            // under FLock: the day (yyyymmdd) of FFileName for a daily log
  TLogLimits FLimits;      // under FLock
  velmor::UniqueFd FFd;    // under FLock
  struct stat FOpened {};  // what FFileName led to when FFd was opened
  std::int64_t FSize = 0;  // under FLock: the open file's size as this log knows it
  bool FCapped = false;    // under FLock: the day's file is past its cap
  const std::chrono::milliseconds FNameCheck;
  std::chrono::steady_clock::time_point FNameChecked;  // under FLock
  bool FFailureSaid = false;                           // under FLock
  TDiskSpaceQuery FDiskSpace;                          // under FLock
  std::chrono::milliseconds FDiskEvery = std::chrono::minutes(1);
  std::optional<std::chrono::steady_clock::time_point> FDiskLooked;  // under FLock
  bool FDiskLow = false;                                             // under FLock: said, not yet over
};

// The daily log of the process: set by the program's start-up (THostObjects) for its lifetime,
// null outside it. Every layer logs through WriteLog.
extern TLogFile* LogFile;

// While one lives on a thread, every entry that thread logs begins with its text (the encoder a
// request is for, where the host drives several).
class TLogPrefix {
public:
  explicit TLogPrefix(std::string AText);
  ~TLogPrefix();
  TLogPrefix(const TLogPrefix&) = delete;
  TLogPrefix& operator=(const TLogPrefix&) = delete;

private:
  std::string FOuter;
};

// Logs through LogFile when there is one; silent otherwise.
void WriteLog(const char* AMessage);
// Logs a request's result (TLogFile::WriteResult) through LogFile when there is one.
void WriteResultLog(const std::string& AMessage);

// The log file's name for a day: AFolder + "yyyymmdd.LOG".
std::string LogFileNameFor(const std::string& AFolder, TDateTime ADay);
