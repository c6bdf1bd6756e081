// The daily log: one time-stamped entry per call, appended to "yyyymmdd.LOG" in GBK.
#pragma once

#include <sys/stat.h>

#include <mutex>
#include <string>

#include "DateTime.h"
#include "UniqueFd.h"

class TLogFile {
public:
  // Keeps the file name; neither creates nor opens the file.
  explicit TLogFile(std::string AFileName);

  // Appends "yyyy-mm-dd hh:nn:ss " + AMessage + CR LF in one write, handed to the system at once
  // (no sync of its own). Callable from any thread; entries never interleave. The file is opened
  // at the first entry and stays open; it is opened again when its name no longer leads to it
  // (removed or moved away) and after a failed write. A failure of the file never reaches the
  // caller; the first one is said to the operator (standard error and the panel), since the log
  // cannot carry it.
  void WriteLog(const std::string& AMessage);

  const std::string FileName;

private:
  // The caller holds FLock for these.
  // Opens the file unless it is open under its name; false (the failure said) when it cannot.
  bool Open();
  // Says the first failure to the operator.
  void Failed(int AError);

  std::mutex FLock;
  velmor::UniqueFd FFd;       // under FLock
  struct stat FOpened {};     // what FileName led to when FFd was opened
  bool FFailureSaid = false;  // under FLock
};

// The daily log of the process: set by the program's start-up (THostObjects) for its lifetime,
// null outside it. Every layer logs through WriteLog.
extern TLogFile* LogFile;

// Logs through LogFile when there is one; silent otherwise.
void WriteLog(const char* AMessage);

// The log file's name for a start date: AFolder + "yyyymmdd.LOG".
std::string LogFileNameFor(const std::string& AFolder, TDateTime AStart);
