// Texts of the demonstration window that take values: each %1, %2, ... is filled with QString::arg.
#pragma once

namespace TamsitConsts {

// The boxes of the values to write, as the refusals name them.
inline constexpr const char* LockNumberBox = "门锁编号";
inline constexpr const char* StartTimeBox = "起始时间";
inline constexpr const char* SeqInHourBox = "一小时内序号";
inline constexpr const char* TimeUnitBox = "时间单位";
inline constexpr const char* TimeLengthBox = "时间长度";
inline constexpr const char* AgentNumBox = "代理商识别号";

// Refusals of what a box holds, before anything goes to the encoder. %1 is the box.
inline constexpr const char* NumberMissing = "%1 为空：请填写整数";
inline constexpr const char* NotANumber = "%1：“%2” 不是整数";                  // %2: the box's text
inline constexpr const char* NumberOutOfRange = "%1：%2 超出范围（%3 到 %4）";  // %2: the number
inline constexpr const char* StartTimeUnread = "%1：“%2” 不是“年/月/日 时”，例如 2010/8/26 15";
// The card keeps a lock number's lock code only, in its top twelve bits (%1: the number typed).
inline constexpr const char* NotALockNumber = "锁号 %1 不是门锁编号：\n门锁编号须为 1048576 的 0 到 4095 倍";

}  // namespace TamsitConsts
