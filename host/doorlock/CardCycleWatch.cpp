#include "CardCycleWatch.h"

#include <chrono>
#include <cmath>

#include "DateTime.h"
#include "LogFile.h"
#include "OperatorNotice.h"
#include "Option.h"
#include "Q518Doorlock.h"

TCardCycleWatch::TCardCycleWatch(const TOption& ASettings) : FSettings(ASettings) {
  Look();
  FThread = std::jthread([this](std::stop_token AStop) { Run(AStop); });
}

TCardCycleWatch::~TCardCycleWatch() {
  FThread.request_stop();
  FThread.join();
}

void TCardCycleWatch::Look() const {
  // An unusable CardYearBase is said with the other door-lock settings at start.
  const auto yearBase = FSettings.CardYearBase();
  if (!yearBase) return;
  const std::string warning = Q518::CardCycleWarning(*yearBase, Now());
  if (warning.empty()) return;
  WriteLog(warning.c_str());
  ShowOnPanel(warning);
}

void TCardCycleWatch::Run(const std::stop_token& AStop) {
  for (;;) {
    // A second past the next midnight: the date has surely changed by then.
    const TDateTime now = Now();
    const auto untilMidnight =
        std::chrono::milliseconds(static_cast<std::int64_t>((std::floor(now) + 1 - now) * 86400000.0) + 1000);
    {
      std::unique_lock lock(FLock);
      FWake.wait_for(lock, AStop, untilMidnight, [] { return false; });
    }
    if (AStop.stop_requested()) return;
    Look();
  }
}
