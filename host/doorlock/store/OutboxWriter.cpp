/*
 * Runs one thread that waits, checks for waiting entries and hands delivery to the store's
 * callbacks. Wake sets FWoken under FLock before notifying, so a wake that comes during a round is
 * still seen at the next wait. The pause grows only over failed rounds in a row.
 */
#include "OutboxWriter.h"

#include <algorithm>
#include <utility>

TOutboxWriter::TOutboxWriter(TCalls ACalls, std::chrono::milliseconds AFirstPause,
                             std::chrono::milliseconds ALongestPause)
    : FCalls(std::move(ACalls)), FFirstPause(AFirstPause), FLongestPause(ALongestPause) {}

TOutboxWriter::~TOutboxWriter() {
  if (FThread.joinable()) {
    FThread.request_stop();
    FThread.join();
  }
}

void TOutboxWriter::Start() {
  FThread = std::jthread([this](std::stop_token AStop) { Run(AStop); });
}

void TOutboxWriter::Wake() {
  {
    std::lock_guard lock(FLock);
    FWoken = true;
  }
  FWakeUp.notify_one();
}

void TOutboxWriter::Run(const std::stop_token& AStop) {
  std::chrono::milliseconds pause = FFirstPause;
  bool failing = false;
  while (!AStop.stop_requested()) {
    {
      std::unique_lock lock(FLock);
      FWakeUp.wait_for(lock, AStop, failing ? pause : FFirstPause, [this] { return FWoken; });
      if (std::exchange(FWoken, false)) pause = FFirstPause;
    }
    if (AStop.stop_requested()) break;
    try {
      if (!FCalls.AnyWaiting()) {
        failing = false;
        pause = FFirstPause;
        continue;
      }
      FCalls.DeliverWaiting(AStop);
      failing = false;
      pause = FFirstPause;
      FCalls.Delivered();
    } catch (const std::exception& e) {
      // With 1 s and 30 s, the first failure keeps 1 s, then 2, 4, 8 and 16 s follow, and 32 s is
      // capped to 30 s.
      if (failing) pause = std::min(pause * 2, FLongestPause);
      failing = true;
      FCalls.Failed(e);
    }
  }
}
