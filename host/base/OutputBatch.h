// Lines held while a thread serves a run of short requests, written together when the run ends.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Something that takes whole lines and can write several of them at one go (the log file, the
// headless panel).
class TBatchedOutput {
public:
  // Writes ALines, each one whole and in order, with as few system calls as it can.
  virtual void WriteHeld(const std::vector<std::string>& ALines) = 0;
  // False for an output whose lines about a request must be written before its client sees the
  // answer (the log: someone who reads it after an answer finds the request there).
  virtual bool HoldPastAnswers() const = 0;

protected:
  ~TBatchedOutput() = default;
};

// While a batch is open on a thread, the lines that thread gives the log and the panel are held
// and written when the batch closes, or for the log when a connection is about to be answered
// or closed (BeforeAnswer): one write per output for a request or for the whole run instead of
// one per line. Lines of other threads are not held. Nothing waits on the batch and it holds no lock, so
// a batch can be opened anywhere; it writes early once it holds much. The outputs it holds lines
// for must outlive it.
class TOutputBatch {
public:
  TOutputBatch();
  ~TOutputBatch();
  TOutputBatch(const TOutputBatch&) = delete;
  TOutputBatch& operator=(const TOutputBatch&) = delete;

  // Holds ALine for AOutput when a batch is open on this thread; false when none is, and then ALine is
  // left as it was.
  static bool Hold(TBatchedOutput& AOutput, std::string&& ALine);

  // A connection is about to be answered or closed on this thread: what is held for an output
  // that does not hold past answers is written now.
  static void BeforeAnswer();

  // Writes what is held (AAll false: only for outputs that do not hold past answers).
  void Flush(bool AAll = true);

private:
  struct THeld {
    TBatchedOutput* Output;
    std::vector<std::string> Lines;
    std::size_t Bytes = 0;
  };
  // The first few outputs a batch meets; there are two in practice.
  std::vector<THeld> FHeld;
  TOutputBatch* FOuter;
};
