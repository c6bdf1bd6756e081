// The on-screen log panel as the core sees it: something that takes whole lines.
#pragma once

#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "Activity.h"
#include "OutputBatch.h"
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

// The headless host's panel: one line per line of standard output, flushed at once (or when the
// thread's TOutputBatch closes).
class TStdoutMemo final : public TInfoMemo, public TBatchedOutput {
public:
  explicit TStdoutMemo(std::ostream& AOut = std::cout) : FOut(AOut) {}
  void AddLine(const std::string& ALine) override {
    // A line holding line breaks goes on indented, as in the log.
    std::string line = IndentedContinuations(ALine, "\n");
    if (TOutputBatch::Hold(*this, std::move(line))) return;
    std::lock_guard lock(FLock);
    FOut << line << std::endl;
  }
  void WriteHeld(const std::vector<std::string>& ALines) override {
    std::lock_guard lock(FLock);
    for (const std::string& line : ALines) FOut << line << '\n';
    FOut.flush();
  }
  // The panel is no record of what a client was told: its lines wait for the batch's end.
  bool HoldPastAnswers() const override { return true; }

private:
  std::mutex FLock;
  std::ostream& FOut;
};
