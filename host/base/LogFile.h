// The daily log: one time-stamped entry per call, appended to "yyyymmdd.LOG" in GBK.
#pragma once

#include <mutex>
#include <string>

#include "DateTime.h"

class TLogFile {
public:
  // Keeps the file name; neither creates nor opens the file.
  explicit TLogFile(std::string AFileName);

  // Appends "yyyy-mm-dd hh:nn:ss " + AMessage + CR LF. Callable from any thread; entries never
  // interleave. A failure of the file never reaches the caller; the first one is said to the
  // operator (standard error and the panel), since the log cannot carry it.
  void WriteLog(const std::string& AMessage);

  const std::string FileName;

private:
  // Says the first failure to the operator; the caller holds FLock.
  void Failed(int AError);

  std::mutex FLock;
  bool FFailureSaid = false;  // under FLock
};

// The daily log of the process: set by the program's start-up (THostObjects) for its lifetime,
// null outside it. Every layer logs through WriteLog.
extern TLogFile* LogFile;

// Logs through LogFile when there is one; silent otherwise.
void WriteLog(const char* AMessage);

// The log file's name for a start date: AFolder + "yyyymmdd.LOG".
std::string LogFileNameFor(const std::string& AFolder, TDateTime AStart);
