/*
 * Builds the panel's request line from a request's activity, turning the operation type into its
 * panel name and an empty result into "无应答"; also keeps a per-thread failure reason that a failing
 * part notes and the intake later takes.
 */
#include "Activity.h"

#include <utility>

#include "Consts.h"
#include "Text.h"

std::string ActivityLine(const TRequestActivity& AActivity) {
  std::string line = DateTimeToStr(AActivity.Start) + " " + AActivity.Interface + " ";
  if (!AActivity.Encoder.empty()) line += FormatText(Consts::EncoderNamed, AActivity.Encoder) + " ";
  line += OperationName(AActivity.Operation);
  if (!AActivity.RoomCode.empty()) line += " 房间 " + AActivity.RoomCode;
  line += " 结果 " + ResultText(AActivity);
  line += " 用时 " + std::to_string(AActivity.DurationMs) + " ms";
  // The reason is added only when Failed() holds (no answer or "500"), so a reason noted for a
  // request answered "200" never shows.
  if (AActivity.Failed() && !AActivity.Reason.empty()) line += "，原因：" + AActivity.Reason;
  return line;
}

std::string OperationName(const std::string& AOperation) {
  static const struct {
    const char* Type;
    const char* Name;
  } names[] = {{"IssueCard", "发卡"},
               {"ReadCard", "读卡"},
               {"EraseCard", "注销"},
               {Consts::PoliceOperation, "查询旅客"},
               {Consts::ReadMemberCardType, "读会员卡"},
               {Consts::WriteMemberCardType, "写会员卡"}};
  if (AOperation.empty()) return "未知操作";
  for (const auto& n : names)
    if (AOperation == n.Type) return n.Name;
  // Any type not in the table is shown as sent, e.g. "Foo" stays "Foo".
  return AOperation;
}

std::string ResultText(const TRequestActivity& AActivity) {
  return AActivity.ResultCode.empty() ? std::string("无应答") : AActivity.ResultCode;
}

namespace {
// thread_local keeps each worker's reason its own: a note on one thread is never seen by another
// thread's take.
thread_local std::string FailureReason;
}  // namespace

void NoteFailureReason(const std::string& AReason) { FailureReason = AReason; }

// The exchange leaves the reason empty, so a second take returns "" until a new note.
std::string TakeFailureReason() { return std::exchange(FailureReason, std::string()); }
