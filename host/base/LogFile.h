// The daily log: one time-stamped entry per call, appended to "yyyymmdd.LOG" in GBK.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "DateTime.h"
#include "OutputBatch.h"
#include "UniqueFd.h"

class TLogFile final : public TBatchedOutput {
public:
  // Keeps the file name; neither creates nor opens the file. ANameCheck: how often, at most, an
  // entry looks whether the name still leads to the open file.
  explicit TLogFile(std::string AFileName, std::chrono::milliseconds ANameCheck = std::chrono::seconds(1));

  // Appends "yyyy-mm-dd hh:nn:ss " + AMessage + CR LF in one write, handed to the system at once
  // (no sync of its own). Callable from any thread; entries never interleave. The file is opened
  // at the first entry and stays open; it is opened again after a failed write, and when its name
  // no longer leads to it (removed or moved away), which is looked at once per ANameCheck: an
  // entry made sooner after the move still goes to the file moved away. A failure of the file never reaches the
  // caller; the first one is said to the operator (standard error and the panel), since the log
  // cannot carry it. While a TOutputBatch is open on the calling thread, the entry waits until
  // the batch closes or a connection is answered, and goes out with the others held, in one write.
  void WriteLog(const std::string& AMessage);
  // Entries converted by WriteLog, each stamped with the time of this call, in one write.
  void WriteHeld(const std::vector<std::string>& ALines) override;
  bool HoldPastAnswers() const override { return false; }

  const std::string FileName;

private:
  void WriteEntries(std::span<const std::string> ATexts);
  // The caller holds FLock for these.
  // Opens the file unless it is open under its name; false (the failure said) when it cannot.
  bool Open();
  // Says the first failure to the operator.
  void Failed(int AError);

  std::mutex FLock;
  velmor::UniqueFd FFd;    // under FLock
  struct stat FOpened {};  // what FileName led to when FFd was opened
  const std::chrono::milliseconds FNameCheck;
  std::chrono::steady_clock::time_point FNameChecked;  // under FLock
  bool FFailureSaid = false;                           // under FLock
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

// The log file's name for a start date: AFolder + "yyyymmdd.LOG".
std::string LogFileNameFor(const std::string& AFolder, TDateTime AStart);
