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

// Door-lock request handler: log lines.
inline constexpr const char* MessageReceived = "收到消息: \r\n";  // followed by the request text
inline constexpr const char* OperationStarted = "执行操作->";
inline constexpr const char* OperationFinished = "完成一次操作";
inline constexpr const char* RoomLogPrefix = "房间(";
inline constexpr const char* RoomIssued = ")发卡成功";
inline constexpr const char* RoomIssueFailed = ")发卡失败";
inline constexpr const char* ReadCardLogged = "读卡成功，卡号为：";  // full-width comma and colon
inline constexpr const char* ReadCardFailedLogged = "读卡失败";
inline constexpr const char* EraseCardLogged = "注销卡成功";
inline constexpr const char* EraseCardFailedLogged = "注销卡失败";

// Door-lock responses: result codes and messages (the erase messages end in one blank).
inline constexpr const char* ResultOk = "200";
inline constexpr const char* ResultFailed = "500";
inline constexpr const char* IssueCardOk = "发卡成功";
inline constexpr const char* IssueCardFailed = "发卡失败";
inline constexpr const char* ReadCardOk = "读卡成功";
inline constexpr const char* ReadCardFailed = "读卡失败";
inline constexpr const char* EraseCardOk = "注销卡成功 ";
inline constexpr const char* EraseCardFailed = "注销卡失败 ";

// Q518 driver: log lines (%s is the card number or the library's error text).
inline constexpr const char* DriverIssued = "发卡成功,卡号为:%s";
inline constexpr const char* DriverIssueFailed = "发卡失败：%s";
inline constexpr const char* DriverRead = "读卡成功,卡号为:%s";
inline constexpr const char* DriverReadFailed = "读卡失败：%s";
inline constexpr const char* DriverErased = "销卡成功";
inline constexpr const char* DriverEraseFailed = "销卡失败：%s";
inline constexpr const char* InvalidInteger = "'%s' is not a valid integer value";

// Card record store: log lines.
inline constexpr const char* RoomCreated = "新建房间";  // followed by the room key
inline constexpr const char* DatabaseNotOpen = "数据库未打开：%s";

// ---- Police and member-card interfaces, and the installable units behind them ----

// Police handler: log line of the response (followed by the response text).
inline constexpr const char* ResponseSent = "返回结果: \r\n";
// Police response without a guest record.
inline constexpr const char* EmptyPoliceResponse = "<PoliceResponse></PoliceResponse>";

// Member-card handler: request types, result messages and log lines. The write texts use the
// ASCII comma and colon; the read texts (ReadCardOk, ReadCardLogged above) the full-width ones.
inline constexpr const char* WriteMemberCardType = "WriteMemberCard";
inline constexpr const char* ReadMemberCardType = "ReadMemberCard";
inline constexpr const char* WriteCardOk = "写卡成功";
inline constexpr const char* WriteCardFailed = "写卡失败";
inline constexpr const char* WriteCardLogged = "写卡成功,卡号为:";        // followed by the card number
inline constexpr const char* WriteCardFailedLogged = "写卡失败,卡号为:";  // followed by the card number

// Member-card handler: errors that end a request without a response.
inline constexpr const char* RequestNotXml = "The request is not an XML document: %s";
inline constexpr const char* RequestValueMissing = "The request has no value at position %s";

// Loading a unit from a shared library (%s is the library's path); ": " and the system's own
// text follow where it gives one.
inline constexpr const char* UnitLibraryNotLoaded = "cannot load the unit library %s";
inline constexpr const char* UnitFactoryMissing = "the unit library %s does not export ";  // + factory name
inline constexpr const char* UnitFactoryFailed = "the factory of the unit library %s returned no unit";

}  // namespace Consts
