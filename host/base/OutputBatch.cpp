#include "OutputBatch.h"

#include <utility>

namespace {

thread_local TOutputBatch* OpenBatch = nullptr;

// Held beyond this, the lines are written at once: a long run holds no more than this in memory.
constexpr std::size_t MostHeld = 64 * 1024;

}  // namespace

TOutputBatch::TOutputBatch() : FOuter(OpenBatch) { OpenBatch = this; }

TOutputBatch::~TOutputBatch() {
  OpenBatch = FOuter;
  Flush();
}

bool TOutputBatch::Hold(TBatchedOutput& AOutput, std::string&& ALine) {
  TOutputBatch* const batch = OpenBatch;
  if (!batch) return false;
  THeld* held = nullptr;
  for (THeld& h : batch->FHeld)
    if (h.Output == &AOutput) held = &h;
  if (!held) held = &batch->FHeld.emplace_back(THeld{&AOutput, {}});
  held->Bytes += ALine.size();
  held->Lines.push_back(std::move(ALine));
  std::size_t bytes = 0;
  for (const THeld& h : batch->FHeld) bytes += h.Bytes;
  if (bytes > MostHeld) batch->Flush();
  return true;
}

void TOutputBatch::BeforeAnswer() {
  if (TOutputBatch* const batch = OpenBatch) batch->Flush(false);
}

void TOutputBatch::Flush(bool AAll) {
  // Taken out first: an output that logs while it writes starts a new batch of lines.
  std::vector<THeld> held;
  for (auto h = FHeld.begin(); h != FHeld.end();) {
    if (AAll || !h->Output->HoldPastAnswers()) {
      held.push_back(std::move(*h));
      h = FHeld.erase(h);
    } else {
      ++h;
    }
  }
  for (THeld& h : held) {
    try {
      h.Output->WriteHeld(h.Lines);
    } catch (...) {
      // A panel or log that cannot take its lines must not stop the thread that served them.
    }
  }
}
