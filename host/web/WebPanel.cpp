/*
 * TWebPanel handles each line and activity in two steps. It first records the line or activity in
 * its own state under FLock, then passes it unchanged to the wrapped FPanel. Keep numbers each
 * line, holds the latest KeptLines of them in a deque and wakes readers. Those readers follow the
 * log by sequence number through LinesAfter and WaitForLineAfter. Request counts and card-call
 * times are folded into label values from small fixed sets, and WriteMetrics prints them in the
 * Prometheus text format.
 */
#include "WebPanel.h"

#include <cstdio>

#include "Consts.h"
#include "DateTime.h"

namespace {

// The interface's name in the metrics' labels.
std::string InterfaceLabel(const std::string& AName) {
  // Any other interface name becomes "other", so this label has at most four values.
  if (AName == Consts::DoorlockInterfaceName) return "doorlock";
  if (AName == Consts::PoliceInterfaceName) return "police";
  if (AName == Consts::MemberInterfaceName) return "member";
  return "other";
}

std::string Number(double AValue) {
  char text[64];
  // "%.9g" drops trailing zeros, so the bucket bounds print as "0.1", "0.25" or "60", never as
  // "60.000000".
  std::snprintf(text, sizeof text, "%.9g", AValue);
  return text;
}

}  // namespace

std::string MetricsRequestType(const std::string& AOperation) {
  static const char* const known[] = {"IssueCard",
                                      "ReadCard",
                                      "EraseCard",
                                      Consts::PoliceOperation,
                                      Consts::ReadMemberCardType,
                                      Consts::WriteMemberCardType};
  // An activity with no operation gets "none"; a name outside the known list gets "other", so
  // "Foo" counts under "other".
  if (AOperation.empty()) return "none";
  for (const char* type : known)
    if (AOperation == type) return AOperation;
  return "other";
}

std::string MetricsResult(const std::string& AResultCode) {
  if (AResultCode.empty()) return "none";
  // Only "200" and "500" are named; "404" becomes "other".
  if (AResultCode == "200" || AResultCode == "500") return AResultCode;
  return "other";
}

std::string MetricsLabel(const std::string& AValue) {
  std::string out;
  for (const char c : AValue) {
    // A value of a"b becomes a\"b, and a newline becomes the two characters \n, so a label value
    // can never end its quotes or line early.
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

void TWebPanel::AddLine(const std::string& ALine) {
  // This is a plain line, so it is kept unfailed and without a reason.
  Keep(ALine, false, {});
  FPanel.AddLine(ALine);
}

void TWebPanel::AddActivity(const TRequestActivity& AActivity) {
  {
    std::lock_guard lock(FLock);
    const std::string interfaceLabel = InterfaceLabel(AActivity.Interface);
    // The first request with a given key creates its counter at zero and then counts it.
    ++FRequests[{interfaceLabel, MetricsRequestType(AActivity.Operation), MetricsResult(AActivity.ResultCode)}];
    if (AActivity.CardOperation) {
      THistogram& histogram = FCardCalls[AActivity.Encoder];
      const double seconds = static_cast<double>(AActivity.DurationMs) / 1000.0;
      // Buckets are cumulative: 1500 ms is 1.5 s, so it lands in the 2, 5, 10, 30 and 60 buckets
      // but not below them. Over 60 s it shows only in Count, the +Inf bucket.
      for (std::size_t i = 0; i < Buckets.size(); ++i)
        if (seconds <= Buckets[i]) ++histogram.Counts[i];
      ++histogram.Count;
      histogram.Sum += seconds;
      TWebEncoderActivity& last = FEncoders[AActivity.Encoder];
      last.Operation = OperationName(AActivity.Operation);
      last.Result = ResultText(AActivity);
      // A success clears the reason, so an earlier failure's reason does not stay on the status
      // page.
      last.Reason = AActivity.Failed() ? AActivity.Reason : std::string();
      last.Time = DateTimeToStr(AActivity.Start);
      last.Failed = AActivity.Failed();
    }
    if (AActivity.CardIssued()) {
      const std::string today = DateToStr(Now());
      // The first card issued on a new day restarts the count at zero before counting itself.
      if (today != FCardsDay) {
        FCardsDay = today;
        FCardsToday = 0;
      }
      ++FCardsToday;
    }
  }
  // Keep takes FLock itself, so it is called only after the block above releases the non-recursive
  // mutex. FPanel is also called outside the lock.
  Keep(ActivityLine(AActivity), AActivity.Failed(), AActivity.Reason);
  FPanel.AddActivity(AActivity);
}

void TWebPanel::Keep(std::string AText, bool AFailed, std::string AReason) {
  {
    std::lock_guard lock(FLock);
    // Every line before StartupOver is also kept here, apart from the KeptLines trim below.
    if (!FStarted) FStartupLines.push_back(AText);
    FLines.push_back({++FLastSeq, std::move(AText), AFailed, std::move(AReason)});
    while (FLines.size() > KeptLines) FLines.pop_front();
  }
  // The notify comes after the lock is released, so woken waiters can take it at once.
  FChanged.notify_all();
}

void TWebPanel::StartupOver() {
  std::lock_guard lock(FLock);
  FStarted = true;
}

std::vector<std::string> TWebPanel::StartupLines() const {
  std::lock_guard lock(FLock);
  return FStartupLines;
}

std::vector<TWebLine> TWebPanel::LinesAfter(std::uint64_t ASeq) const {
  std::lock_guard lock(FLock);
  std::vector<TWebLine> lines;
  for (const TWebLine& line : FLines)
    if (line.Seq > ASeq) lines.push_back(line);
  return lines;
}

bool TWebPanel::WaitForLineAfter(std::uint64_t ASeq, std::chrono::steady_clock::time_point ADeadline) {
  std::unique_lock lock(FLock);
  // The predicate also wakes on FWaitsEnded, and the final test returns false in that case. After
  // EndWaits, every wait with no newer line returns false at once.
  return FChanged.wait_until(lock, ADeadline, [&] { return FLastSeq > ASeq || FWaitsEnded; }) && FLastSeq > ASeq;
}

void TWebPanel::EndWaits() {
  {
    std::lock_guard lock(FLock);
    FWaitsEnded = true;
  }
  FChanged.notify_all();
}

std::map<std::string, TWebEncoderActivity> TWebPanel::EncoderActivity() const {
  std::lock_guard lock(FLock);
  return FEncoders;
}

std::uint64_t TWebPanel::CardsToday() const {
  std::lock_guard lock(FLock);
  // When no card has been issued today, FCardsDay still holds an earlier day, so the answer is 0.
  return FCardsDay == DateToStr(Now()) ? FCardsToday : 0;
}

void TWebPanel::WriteMetrics(std::string& AOut) const {
  std::lock_guard lock(FLock);
  AOut += "# HELP velmor_requests_total Requests served, by interface, type and result (none: no answer).\n";
  AOut += "# TYPE velmor_requests_total counter\n";
  for (const auto& [key, count] : FRequests) {
    const auto& [interfaceLabel, type, result] = key;
    // The interface and result labels come from fixed sets, so only the type goes through
    // MetricsLabel.
    AOut += "velmor_requests_total{interface=\"" + interfaceLabel + "\",type=\"" + MetricsLabel(type) + "\",result=\"" +
            result + "\"} " + std::to_string(count) + "\n";
  }
  AOut += "# HELP velmor_card_call_seconds Time of the requests that reached the encoder or the unit.\n";
  AOut += "# TYPE velmor_card_call_seconds histogram\n";
  for (const auto& [encoder, histogram] : FCardCalls) {
    const std::string label = "encoder=\"" + MetricsLabel(encoder) + "\"";
    for (std::size_t i = 0; i < Buckets.size(); ++i)
      AOut += "velmor_card_call_seconds_bucket{" + label + ",le=\"" + Number(Buckets[i]) + "\"} " +
              std::to_string(histogram.Counts[i]) + "\n";
    // Every observation is counted in Count, so the +Inf bucket equals it.
    AOut += "velmor_card_call_seconds_bucket{" + label + ",le=\"+Inf\"} " + std::to_string(histogram.Count) + "\n";
    AOut += "velmor_card_call_seconds_sum{" + label + "} " + Number(histogram.Sum) + "\n";
    AOut += "velmor_card_call_seconds_count{" + label + "} " + std::to_string(histogram.Count) + "\n";
  }
}
