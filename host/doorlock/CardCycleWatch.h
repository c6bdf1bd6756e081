// Tells the operator, at start and then at every local midnight, when today lies outside the
// locks' clock cycle ([DoorlockOption] CardYearBase) or near its end: every card would be refused,
// and nobody should learn that from a guest at the desk.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

class TOption;

class TCardCycleWatch {
public:
  // Looks once now, in the caller's thread, then at every midnight until destroyed, at the
  // CardYearBase of ASettings (which outlive the watch). What it finds goes to the log and the
  // panel (standard output when headless, the journal for the service).
  explicit TCardCycleWatch(const TOption& ASettings);
  ~TCardCycleWatch();
  TCardCycleWatch(const TCardCycleWatch&) = delete;
  TCardCycleWatch& operator=(const TCardCycleWatch&) = delete;

private:
  void Look() const;
  void Run(const std::stop_token& AStop);

  const TOption& FSettings;
  std::mutex FLock;
  std::condition_variable_any FWake;
  std::jthread FThread;  // last: stopped and joined first
};
