// The on-screen log panel as the core sees it: something that takes whole lines.
#pragma once

#include <iostream>
#include <mutex>
#include <string>

#include "Activity.h"
#include "Text.h"

// The console shows these lines in its window (handing them to the UI thread); the headless
// host prints them. Nothing written here goes to the log file.
class TInfoMemo {
public:
  virtual ~TInfoMemo() = default;
  virtual void AddLine(const std::string& ALine) = 0;
  // One line per request served; a panel that shows more of it (the console's status bar)
  // overrides this.
  virtual void AddActivity(const TRequestActivity& AActivity) { AddLine(ActivityLine(AActivity)); }
};

// The headless host's panel: one line per line of standard output.
class TStdoutMemo final : public TInfoMemo {
public:
  explicit TStdoutMemo(std::ostream& AOut = std::cout) : FOut(AOut) {}
  void AddLine(const std::string& ALine) override {
    // A line holding line breaks goes on indented, as in the log.
    const std::string line = IndentedContinuations(ALine, "\n");
    std::lock_guard lock(FLock);
    FOut << line << std::endl;
  }

private:
  std::mutex FLock;
  std::ostream& FOut;
};
