// Every text the host shows, logs or answers with, in one place (UTF-8 inside the host).
#pragma once

namespace Consts {

// Listener lines on the on-screen panel, by interface mode.
inline constexpr const char* DoorlockServerStarted = "门锁接口监听服务器已经启动...";
inline constexpr const char* PoliceServerStarted = "公安接口监听服务器已经启动...";
inline constexpr const char* MemberServerStarted = "会员卡接口监听服务器已经启动...";
inline constexpr const char* ServerStopped = "接口监听服务器已经停止。";

// Errors of the request intake.
inline constexpr const char* MaxLineLengthExceeded = "Max line length exceeded.";
inline constexpr const char* ConnectionClosedGracefully = "Connection Closed Gracefully.";
inline constexpr const char* TerminateThreadTimeout = "Terminate Thread Timeout";

// Log line for a connection from an address outside AllowedClients (%s is the address).
inline constexpr const char* ClientRefused = "拒绝来自 %s 的连接：该地址不在允许的客户端列表中";
// Log line for an AllowedClients entry that is not an IPv4 address or CIDR block (%s is the entry).
inline constexpr const char* AllowedClientIgnored = "允许的客户端列表中的无效项已忽略：%s";

// System settings.
inline constexpr const char* UnableToWriteTo = "Unable to write to %s";

// Conversion error of a date-time text (%s is the text).
inline constexpr const char* InvalidDateTime = "'%s' is not a valid date and time";

// Window titles by interface mode.
inline constexpr const char* DoorlockTitle = "QuorvelNimbra门锁接口";
inline constexpr const char* PoliceTitle = "QuorvelNimbra公安接口";
inline constexpr const char* MemberTitle = "QuorvelNimbra会员卡接口";

}  // namespace Consts
