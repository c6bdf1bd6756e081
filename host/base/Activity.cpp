#include "Activity.h"

#include "Consts.h"
#include "Text.h"

std::string ActivityLine(const TRequestActivity& AActivity) {
  std::string line = DateTimeToStr(AActivity.Start) + " " + AActivity.Interface + " ";
  if (!AActivity.Encoder.empty()) line += FormatText(Consts::EncoderNamed, AActivity.Encoder) + " ";
  line += AActivity.Operation.empty() ? std::string("未知操作") : AActivity.Operation;
  if (!AActivity.RoomCode.empty()) line += " 房间 " + AActivity.RoomCode;
  line += " 结果 " + (AActivity.ResultCode.empty() ? std::string("no answer") : AActivity.ResultCode);
  line += " 用时 " + std::to_string(AActivity.DurationMs) + " ms";
  return line;
}
