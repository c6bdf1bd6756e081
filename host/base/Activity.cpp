#include "Activity.h"

std::string ActivityLine(const TRequestActivity& AActivity) {
  std::string line = DateTimeToStr(AActivity.Start) + " " + AActivity.Interface + " " +
                     (AActivity.Operation.empty() ? std::string("未知操作") : AActivity.Operation);
  if (!AActivity.RoomCode.empty()) line += " 房间 " + AActivity.RoomCode;
  line += " 结果 " + (AActivity.ResultCode.empty() ? std::string("no answer") : AActivity.ResultCode);
  line += " 用时 " + std::to_string(AActivity.DurationMs) + " ms";
  return line;
}
