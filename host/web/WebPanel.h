// The panel as the web console sees it: it stands between the listeners and the host's own panel,
// passing every line on, and keeps the latest lines for the activity page and the counts that
// /metrics gives. Callable from any thread.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "InfoMemo.h"

// One line of the panel as the activity page shows it.
struct TWebLine {
  std::uint64_t Seq = 0;  // 1 for the first line of the run, then one up per line
  std::string Text;
  bool Failed = false;  // a request that failed or got no answer
  std::string Reason;   // why, when known
};

// The last card operation of one encoder, as the status page shows it.
struct TWebEncoderActivity {
  std::string Operation;  // the panel's name of it (发卡, 读卡…)
  std::string Result;     // the result code, or 无应答
  std::string Reason;
  std::string Time;  // yyyy-MM-dd hh:mm:ss
  bool Failed = false;
};

class TWebPanel final : public TInfoMemo {
public:
  // Lines kept for the activity page: the latest ones.
  static constexpr std::size_t KeptLines = 500;
  // The card-call time histogram's upper bounds, in seconds.
  static constexpr std::array<double, 9> Buckets = {0.1, 0.25, 0.5, 1, 2, 5, 10, 30, 60};

  explicit TWebPanel(TInfoMemo& APanel) : FPanel(APanel) {}

  void AddLine(const std::string& ALine) override;
  void AddActivity(const TRequestActivity& AActivity) override;

  // From now on lines are the run's, not the start's: those said before are the start-up
  // warnings of the status page.
  void StartupOver();
  std::vector<std::string> StartupLines() const;

  // The lines after ASeq (at most KeptLines), oldest first.
  std::vector<TWebLine> LinesAfter(std::uint64_t ASeq) const;
  // Waits until a line after ASeq is there, the waits are ended, or ADeadline passes; true for a
  // line.
  bool WaitForLineAfter(std::uint64_t ASeq, std::chrono::steady_clock::time_point ADeadline);
  // Ends every wait, now and from now on (the console stops).
  void EndWaits();

  // The last card operation of each encoder, by its name ("" for the only one).
  std::map<std::string, TWebEncoderActivity> EncoderActivity() const;
  // Cards issued today since the start.
  std::uint64_t CardsToday() const;

  // /metrics: the request counts by interface, type and result, and the card calls' times.
  void WriteMetrics(std::string& AOut) const;

private:
  void Keep(std::string AText, bool AFailed, std::string AReason);

  TInfoMemo& FPanel;
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TWebLine> FLines;
  std::uint64_t FLastSeq = 0;
  bool FStarted = false;
  bool FWaitsEnded = false;
  std::vector<std::string> FStartupLines;
  std::map<std::string, TWebEncoderActivity> FEncoders;
  std::string FCardsDay;  // the day CardsToday counts, yyyy-MM-dd
  std::uint64_t FCardsToday = 0;
  // Requests by interface, type and result.
  std::map<std::tuple<std::string, std::string, std::string>, std::uint64_t> FRequests;
  struct THistogram {
    std::array<std::uint64_t, Buckets.size()> Counts{};
    std::uint64_t Count = 0;
    double Sum = 0;
  };
  std::map<std::string, THistogram> FCardCalls;  // by encoder
};

// A label value of the metrics: what a client sent is named only when it is one of the known
// ones, so that no client can make the series grow without bound.
std::string MetricsRequestType(const std::string& AOperation);
std::string MetricsResult(const std::string& AResultCode);
// Escapes a label value for the Prometheus text format.
std::string MetricsLabel(const std::string& AValue);
