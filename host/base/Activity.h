// One request as the operator's panel shows it: when, which interface, what was asked, how it
// ended and how long it took.
#pragma once

#include <cstdint>
#include <string>

#include "DateTime.h"

struct TRequestActivity {
  TDateTime Start = 0;     // when a worker took the request up
  std::string Interface;   // the interface's name on the panel (门锁, 公安, 会员卡)
  std::string Encoder;     // the encoder's listen port, where the host drives more than one
  std::string Operation;   // the request's type as sent; empty when the request never said
  std::string RoomCode;    // empty when the request has none
  std::string ResultCode;  // the answer's result code; empty when nothing was answered
  std::int64_t DurationMs = 0;
  // Why a failed request failed, in the log's words; empty when nothing said.
  std::string Reason;
  // A request that got no answer, or a failure's ("500").
  bool Failed() const { return ResultCode.empty() || ResultCode == "500"; }
  // A door-lock issue that wrote a card (the console counts them).
  bool CardIssued() const { return Operation == "IssueCard" && ResultCode == "200"; }
  // A request that reached the card encoder or the member-card unit.
  bool CardOperation = false;
};

// The panel's line, e.g. "2026-12-16 11:30:01 门锁 发卡 房间 0101 结果 200 用时 153 ms"; a request
// without an answer shows "结果 无应答"; a failed one ends in "，原因：" and its reason, when known;
// with several encoders the interface's name is followed by "发卡器 8887".
std::string ActivityLine(const TRequestActivity& AActivity);
// The operation's name on the panel: "发卡", "读卡", "注销", … for the known ones, "未知操作" for
// none, the type as sent for any other.
std::string OperationName(const std::string& AOperation);
// The result on the panel: the code, or "无应答".
std::string ResultText(const TRequestActivity& AActivity);

// The reason this thread's request failed, in the log's words, said by the part that failed (the
// driver, the handler); the intake takes it for the request's panel line. The last one said counts.
void NoteFailureReason(const std::string& AReason);
// The reason noted on this thread since the last take (empty for none), which is forgotten.
std::string TakeFailureReason();
