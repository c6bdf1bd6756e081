// Every text the host shows, logs or answers with, in one place (UTF-8 inside the host).
#pragma once

#include "VelmorVersion.h"

namespace Consts {

// Listener lines on the on-screen panel, by interface mode.
inline constexpr const char* DoorlockServerStarted = "门锁接口监听服务器已经启动...";
inline constexpr const char* PoliceServerStarted = "公安接口监听服务器已经启动...";
inline constexpr const char* MemberServerStarted = "会员卡接口监听服务器已经启动...";
// The interfaces' names in the panel's request lines.
inline constexpr const char* DoorlockInterfaceName = "门锁";
// An encoder by its listen port, on the panel and at the head of its requests' log entries.
inline constexpr const char* EncoderNamed = "发卡器 %s";
inline constexpr const char* EncoderLogPrefix = "发卡器 %s：";
inline constexpr const char* PoliceInterfaceName = "公安";
inline constexpr const char* MemberInterfaceName = "会员卡";
inline constexpr const char* ServerStopped = "接口监听服务器已经停止。";
// The console's status bar: the listener serving (followed by the port), stopped, or not started
// (followed by why); how many start-up warnings there are (their list is the field's tooltip).
inline constexpr const char* ListenerServing = "监听中 :";
inline constexpr const char* ListenerStopped = "监听已停止";
inline constexpr const char* ListenerDown = "未监听：";
inline constexpr const char* StartupWarnings = "启动警告 %s 条（详见提示）";
// The service's status line (systemctl status) after the listener's port: an encoder's last card
// operation (the operation, then its result), or none yet.
inline constexpr const char* ServiceStatusLastCard = "上次卡操作 %s 结果 %s";
inline constexpr const char* ServiceStatusNoCardYet = "尚无卡操作";
// The start line of a further encoder's listener: the mode's start line (%s), then the port.
inline constexpr const char* ServerStartedOnPort = "%s 端口 ";

// Errors of the request intake.
inline constexpr const char* MaxLineLengthExceeded = "Max line length exceeded.";
inline constexpr const char* ConnectionClosedGracefully = "Connection Closed Gracefully.";
inline constexpr const char* TerminateThreadTimeout = "Terminate Thread Timeout";
// Log lines of the intake: why a connection or request ended, and trouble of the listener.
// Texts with two %s take the first argument first.
inline constexpr const char* RequestFailed = "请求未完成：%s";  // the handler's error text
inline constexpr const char* RequestNotRead = "未能读取来自 %s 的请求：%s";
inline constexpr const char* ResponseNotSent = "未能向 %s 发送响应：%s";
inline constexpr const char* RequestTimedOut = "来自 %s 的连接在 %s 秒内未送达完整请求，已关闭";
inline constexpr const char* ConnectionsRefused = "连接数已达上限 %s，已拒绝 %s 个新连接";
inline constexpr const char* AcceptPaused = "无法接受新连接，每 100 毫秒重试一次：%s";
inline constexpr const char* UnknownError = "未知错误";
// Why the listener did not start (%s is the port; then the system's text).
inline constexpr const char* PortInUse = "端口 %s 已被占用，接口监听服务器无法启动";
inline constexpr const char* PortOutOfRange = "端口号 %s 无效（须在 0 到 65535 之间），接口监听服务器无法启动";
inline constexpr const char* PortNotListened = "无法在端口 %s 上监听，接口监听服务器无法启动：%s";

// ListenAddress: not an address (%s is the setting's text); not an address of this machine (%s is
// the address); cannot be listened on (the address, the port, then the system's text).
inline constexpr const char* ListenAddressInvalid =
    "[SysOption] ListenAddress（监听地址）“%s”不是 IPv4 或 IPv6 地址，接口监听服务器无法启动";
inline constexpr const char* ListenAddressNotLocal =
    "[SysOption] ListenAddress（监听地址）%s 不是本机的地址，接口监听服务器无法启动";
inline constexpr const char* ListenAddressNotListened =
    "无法在 [SysOption] ListenAddress（监听地址）%s 的端口 %s 上监听，接口监听服务器无法启动：%s";
// Log and panel line when the machine has no IPv6 and the listener takes IPv4 clients alone (%s is
// the system's text).
inline constexpr const char* ListeningIpv4Only = "本机无法使用 IPv6（%s），接口监听服务器只接受 IPv4 连接";

// Log and panel lines for connections from addresses outside AllowedClients: the first from an
// address (%s is the address); then at most one a second per address with how many more were
// refused since its last line (the address, then the count); and the count of those from
// addresses beyond the ones followed one by one (the count, then how many are followed).
inline constexpr const char* ClientRefused = "拒绝来自 %s 的连接：该地址不在允许的客户端列表中";
inline constexpr const char* ClientRefusedAgain = "此后又拒绝来自 %s 的 %s 个连接：该地址不在允许的客户端列表中";
inline constexpr const char* OtherClientsRefused =
    "又拒绝来自其他地址的 %s 个连接：这些地址不在允许的客户端列表中（逐一计数的地址已达上限 %s 个）";
// Log and panel line for an AllowedClients entry that is not an IPv4 or IPv6 address or network (%s
// is the entry).
inline constexpr const char* AllowedClientIgnored = "允许的客户端列表中的无效项已忽略：%s";

// System settings.
inline constexpr const char* UnableToWriteTo = "Unable to write to %s";
// The settings file is there but cannot be read: the start stops (the file, then the system's reason).
inline constexpr const char* SettingsFileUnreadable = "设置文件 %s 存在但无法读取（%s），程序不按默认设置启动";
// A start-up warning for a line of the settings file written in the other encoding (the file, the
// line's number, then its section and key).
inline constexpr const char* SettingsLineUtf8 =
    "警告：设置文件 %s 第 %s 行（%s）是 UTF-8 编码，而该文件按 GBK 读取，此行会被误读：请把文件存为 "
    "GBK，或在文件开头加上 UTF-8 字节顺序标记（BOM）";
inline constexpr const char* SettingsLineNotUtf8 =
    "警告：设置文件 %s 以 UTF-8 字节顺序标记开头，按 UTF-8 读取，但第 %s 行（%s）不是 "
    "UTF-8，其中无法识别的字节按“?”读取";

// Said to the operator (standard error and the panel) the first time the log or the record store
// cannot be written, since the log cannot carry it (%s is the file; the system's reason follows).
inline constexpr const char* LogFileUnwritable = "无法写入日志文件 %s，此后的日志将丢失：";
inline constexpr const char* RecordStoreUnwritable = "无法写入记录数据库 %s，此后的记录将丢失：";
// Client.db cannot take what is written now: it waits in the local outbox (the file, how many
// wait; the reason follows). Said once when writes begin to wait, and once when none are left.
inline constexpr const char* RecordStoreBacklog =
    "记录数据库 %s 暂时无法写入，记录先存入本地待发库，恢复后补写，现有 %s 条等待：";
inline constexpr const char* RecordStoreLeftOver = "上次运行留下的记录";
inline constexpr const char* RecordStoreCaughtUp = "记录数据库 %s 已恢复写入，等待的记录已全部补写（%s 条）";
// The outbox cannot be written either (its file; the reason follows).
inline constexpr const char* RecordStoreInMemory =
    "本地待发库 %s 也无法写入，记录暂存于内存，停止时仍未写入的记录将输出到标准错误：";
inline constexpr const char* RecordStoreStateWaiting = "记录数据库：%s 条记录等待写入";
// At a stop, before the statements that would write what is only in memory (how many, the file).
inline constexpr const char* RecordStoreUnsaved =
    "停止时仍有 %s 条记录未能写入记录数据库 %s，可在 sqlite3 中执行以下语句补写：";
// The record store stays in its rollback journal (the file, then the mode it has).
inline constexpr const char* RecordStoreJournalKept =
    "记录数据库 %s 未能切换到预写日志方式（现为 %s），记录照常保存，每次提交多一次同步";
// The record store of an earlier layout could not gain the encoder column (the file; the reason
// follows): its records wait until it can.
inline constexpr const char* RecordStoreEncoderColumnMissing = "记录数据库 %s 未能加上 Encoder 列，记录暂不能写入：";

// The daily log's upkeep, in the log and on the panel. Old day files removed ([SysOption]
// LogKeepDays: how many, then the setting), and those that could not be (how many, then each name
// with the system's reason, "、" between them).
inline constexpr const char* LogFilesRemoved = "已删除 %s 个超过保留天数的日志文件（[SysOption] LogKeepDays=%s）";
inline constexpr const char* LogFilesNotRemoved = "警告：无法删除 %s 个超过保留天数的日志文件：";
inline constexpr const char* LogFileNotRemoved = "%s（%s）";
// A day's file has reached [SysOption] LogMaxMB (the cap in MB, then the file): the day's further
// entries are the requests' results alone. A result that long is cut and ends in LogEntryCut.
inline constexpr const char* LogFileCapReached =
    "警告：日志文件已达到每日上限 %s MB（[SysOption] LogMaxMB），今天余下的时间只记录各请求的结果：";
inline constexpr const char* LogEntryCut = "…";
// The data folder's disk is nearly full (MB free, the share free in percent, then the folder).
inline constexpr const char* DiskSpaceLow =
    "警告：磁盘可用空间只剩 %s MB（%s%），低于 200 MB 或 5% 时日志和记录可能无法写入：数据文件夹 ";
// Start-up: a [SysOption] number out of its range or no number (the key, the least and the most
// it may be, the default taken, then the value as written).
inline constexpr const char* SettingUnusable = "警告：[SysOption] %s 须为 %s 到 %s 的整数，现按默认值 %s：";
// Start-up: the test hook has moved this run's clock (to the date-time given).
inline constexpr const char* TestClockMoved =
    "警告：已启用测试时钟（VELMOR_TEST_CLOCK），本次运行把启动时刻当作 %s，而非本机时间";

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
// A card request that did not reach its encoder in time: the failure text (%s) and why.
inline constexpr const char* EncoderBusyAnswer = "%s：发卡器忙";
// Its log line: how long it waited (seconds) and how many requests held or waited for the
// encoder when it came.
inline constexpr const char* EncoderBusyLogged = "发卡器忙，请求未送到发卡器：已等待 %s 秒，到达时前面有 %s 个请求";

// Q518 driver: log lines (%s is the card number or the library's error text).
inline constexpr const char* DriverIssued = "发卡成功,卡号为:%s";
inline constexpr const char* DriverIssueFailed = "发卡失败：%s";
inline constexpr const char* DriverRead = "读卡成功,卡号为:%s";
inline constexpr const char* DriverReadFailed = "读卡失败：%s";
inline constexpr const char* DriverErased = "销卡成功";
inline constexpr const char* DriverEraseFailed = "销卡失败：%s";
// The reason in those lines when the encoder did not answer a write or a read (the library's own
// text for it names the card).
inline constexpr const char* EncoderSilent = "发卡器无应答";
// A text that is no integer: InvalidIntegerText of Numbers.h, shared with Tamsit.
// Why a card is refused before anything is sent (after DriverIssueFailed's "发卡失败："; %s is the
// room code, the start or end year and then the cycle "2016-2031", or the stay in days).
inline constexpr const char* CardRefusedRoomCode = "房间号 %s 不是门锁编号（门锁编号须为 1048576 的整数倍）";
inline constexpr const char* CardRefusedLockZero = "房间号 %s 不是门锁编号";
inline constexpr const char* CardRefusedYear = "起始年份 %s 不在门锁时钟周期 %s 内";
inline constexpr const char* CardRefusedEndYear = "结束年份 %s 不在门锁时钟周期 %s 内";
inline constexpr const char* CardRefusedStay = "有效期 %s 天超过卡片能保存的最长天数（63 天）";
// With a room-to-lock map in use: a room code the map has no lock for (%s is the room code).
inline constexpr const char* CardRefusedUnmappedRoom = "房间号 %s 不在门锁对照表 [LockMap] 中，未写卡";
// Conversion errors of the driver's input, naming the setting or field (%s is the value).
inline constexpr const char* AgentNumUnusable = "门锁参数 AgentNum（代理标识）的值“%s”不是十进制整数";
inline constexpr const char* RoomCodeUnusable = "房间号“%s”不是 32 位十进制整数";
// An IssueCard request without all of its positions (%s is how many child elements it has).
inline constexpr const char* IssueCardPositionsMissing = "IssueCard 请求只有 %s 个子元素，需要 11 个";
// Start-up warning about door-lock settings that cannot serve a card call; the problems follow,
// separated by "；" (%s is the value or its length).
inline constexpr const char* DoorlockSettingsWarning = "警告：门锁参数不可用，卡操作将失败：";
// PortName (%s) leads to no device; followed by the device looked for.
inline constexpr const char* PortNameNamesNoDevice = "警告：门锁参数 PortName “%s” 所指的设备不存在，卡操作将失败：";
inline constexpr const char* PortNameEmpty = "PortName（串口）为空";
inline constexpr const char* PortNameTooLong = "PortName（串口）长 %s 字节，超过 254 字节";
// The lock clock cycle's first year is unusable: no card is issued or read (%s is the value).
inline constexpr const char* CardYearBaseUnusable =
    "CardYearBase（门锁时钟周期的首年）“%s”不是 2000 起 16 的倍数（2000、2016、2032…），发卡和读卡将被拒绝";
// Said at start-up and at midnight when today lies outside the locks' clock cycle (%s: today, then
// the cycle "2000-2015"), or when the cycle ends within 60 days (%s: the cycle, its last day, the
// days left, the next cycle's first year).
inline constexpr const char* CardCycleOutside =
    "警告：今天（%s）不在门锁时钟周期 %s 内，所有发卡都将被拒绝。请把 [DoorlockOption] CardYearBase "
    "设为门锁时钟所在周期的首年（例如 2016 表示 2016-2031），可用 velmor --probe-encoder 读一张门锁系统发的卡来确认";
inline constexpr const char* CardCycleEnding =
    "警告：门锁时钟周期 %s 到 %s 结束（还有 %s 天），起始或结束日期在此之后的卡将被拒绝。门锁时钟进入新周期时，请把 "
    "[DoorlockOption] CardYearBase 改为 %s";
inline constexpr const char* AgentNumNotANumber = "AgentNum（代理标识）“%s”不是十进制整数，发卡和注销卡请求将不被执行";
// Start-up warning about lines of the room-to-lock map that were left out; the lines follow as
// written, separated by "；".
inline constexpr const char* LockMapLinesRejected =
    "警告：门锁对照表 [LockMap] 中以下行无效（门锁号须为 1 到 4095 的十进制整数），这些房间将不能发卡：";
// Further encoders: lines of [Encoders] left out, an unusable wait, an encoder's listener.
inline constexpr const char* EncoderLinesRejected =
    "警告：发卡器表 [Encoders] 中以下行无效（须为 监听端口=串口名，端口 1 到 65535，且不与其他发卡器或门锁端口重复），"
    "这些发卡器不会启用：";
inline constexpr const char* EncoderWaitUnusable =
    "警告：EncoderWaitSeconds 须为 1 到 3600 的整数，现按 15 秒等待发卡器：";
inline constexpr const char* EncoderServing = "发卡器 %s：";                          // followed by its port name
inline constexpr const char* EncoderNotServing = "警告：发卡器 %s 的监听未能启动：";  // followed by why
// A copy whose room start cannot be read is not written (%s is the room key).
inline constexpr const char* CopyStartUnknown = "复制卡失败：无法读取房间 %s 当前卡的起始时间，未写卡";

// Card record store: log lines.
inline constexpr const char* RoomCreated = "新建房间";  // followed by the room key
inline constexpr const char* DatabaseNotOpen = "数据库未打开：%s";
// The shared record store (PostgreSQL); %s is its address without the password.
inline constexpr const char* SharedStoreReachable = "共享记录库已连接：%s";
inline constexpr const char* SharedStoreAway = "共享记录库无法连接，记录先存入本地待发库，恢复后按顺序补写：%s：";
inline constexpr const char* SharedStoreAwayShort = "共享记录库无法连接：%s";
inline constexpr const char* SharedStoreStateUp = "共享记录库：已连接";
inline constexpr const char* SharedStoreStateCatchingUp = "共享记录库：已连接，补写中 %s 条";
inline constexpr const char* SharedStoreStateDown = "共享记录库：无法连接，待发 %s 条";
// Followed by the entry (SharedStoreRoomEntry or SharedStoreRecordEntry).
inline constexpr const char* SharedStoreRefused = "共享记录库拒收一条待发记录（已留存于本地待发库的 Refused 表）：%s：";
inline constexpr const char* SharedStoreRoomEntry = "房间 %s 的起始时间 ";          // followed by the time
inline constexpr const char* SharedStoreRecordEntry = "房间 %s 的发卡记录，卡号 ";  // followed by the card number
// The store is there but takes nothing now (read-only, tables missing, busy…); %s is the reason.
inline constexpr const char* SharedStoreNotTaking = "共享记录库暂时不能写入，待发记录稍后重试：%s";
// Said once per room while the store cannot take a new card's start (%s is the room key).
inline constexpr const char* SharedStoreStartQueued =
    "共享记录库暂时不能写入房间 %s "
    "的新卡起始时间，已存入本地待发库；在它写入之前，其他前台为该房间复制的卡将带旧的起始时间，"
    "不能开门";
// The outbox file cannot be opened at start (%s is its path; the reason follows).
inline constexpr const char* OutboxUnopenable = "无法打开本地待发库 %s：";
inline constexpr const char* RoomStartEmpty = "房间 %s 的当前卡起始时间为空";

// ---- Police and member-card interfaces, and the installable units behind them ----

// Police handler: log line of the response (followed by the response text).
inline constexpr const char* ResponseSent = "返回结果: \r\n";
// Police response without a guest record.
inline constexpr const char* EmptyPoliceResponse = "<PoliceResponse></PoliceResponse>";
// Police requests on the panel: the operation, and in place of a result code whether the answer
// held a guest record.
inline constexpr const char* PoliceOperation = "GetGuest";
inline constexpr const char* PoliceGuestFound = "有旅客记录";
inline constexpr const char* PoliceGuestNotFound = "无旅客记录";

// Member-card handler: request types, result messages and log lines. The write texts use the
// ASCII comma and colon; the read texts (ReadCardOk, ReadCardLogged above) the full-width ones.
inline constexpr const char* WriteMemberCardType = "WriteMemberCard";
inline constexpr const char* ReadMemberCardType = "ReadMemberCard";
inline constexpr const char* WriteCardOk = "写卡成功";
inline constexpr const char* WriteCardFailed = "写卡失败";
inline constexpr const char* WriteCardLogged = "写卡成功,卡号为:";        // followed by the card number
inline constexpr const char* WriteCardFailedLogged = "写卡失败,卡号为:";  // followed by the card number

// Member-card handler: errors that end a request without a response.
inline constexpr const char* RequestValueMissing = "The request has no value at position %s";

// Request and response documents: why a request ends without a response (logged by the door-lock
// and member-card handlers; %s is the reader's reason, the field's name or the offending text).
inline constexpr const char* RequestNotWellFormed = "请求不是格式正确的 XML 文档：%s";
inline constexpr const char* DoctypeRefused = "不接受文档类型声明（DOCTYPE）";
// A document whose declaration names another encoding than UTF-8 (%s is the name as declared).
inline constexpr const char* EncodingRefused = "声明的编码 %s 不是 UTF-8";
inline constexpr const char* XmlErrorPosition = "（第 %s 行，第 %s 列）";  // line, column
inline constexpr const char* ResponseNotRendered = "响应未发送：%s";       // the reason
inline constexpr const char* FieldNotXmlText = "字段 %s 含有 XML 不能表示的内容：%s";
inline constexpr const char* XmlCharacterRefused = "字符 U+%s（第 %s 字节）";
inline constexpr const char* Utf8Malformed = "不是 UTF-8 的字节 0x%s（第 %s 字节）";

// Loading a unit from a shared library (%s is the library's path); ": " and the system's own
// text follow where it gives one.
inline constexpr const char* UnitLibraryNotLoaded = "cannot load the unit library %s";
inline constexpr const char* UnitFactoryMissing = "the unit library %s does not export ";  // + factory name
inline constexpr const char* UnitFactoryFailed = "the factory of the unit library %s returned no unit";

// ---- Operator console: windows, dialogs and their boxes ----

// Boxes of the host: caption and the texts of the password and settings dialogs.
inline constexpr const char* MessageCaption = "提示";
inline constexpr const char* WrongPassword = "密码错误 ！";  // a blank before the full-width mark
inline constexpr const char* PasswordsDiffer = "您两次输入的密码不一致，请重新输入！";
inline constexpr const char* PasswordChanged = "管理员密码更改成功！";
inline constexpr const char* RestartAfterOptions = "参数已经发生变化,请重新启动程序";
// What the police test action shows when the police unit holds no guest record.
inline constexpr const char* NoGuestRecord = "公安接口没有住客记录";
// What the police test action shows of a guest record: one line per field, its label and then
// its value (the labels end in a full-width colon).
inline constexpr const char* GuestRoomNoLabel = "房号：";
inline constexpr const char* GuestEnterTimeLabel = "入住时间：";
inline constexpr const char* GuestIdCardNoLabel = "证件号码：";
inline constexpr const char* GuestNameLabel = "姓名：";
inline constexpr const char* GuestNationalityLabel = "国籍：";
inline constexpr const char* GuestGenderLabel = "性别：";
inline constexpr const char* GuestCountryCodeLabel = "国家代码：";
inline constexpr const char* GuestProvinceCodeLabel = "省份代码：";
inline constexpr const char* GuestAddressLabel = "地址：";
inline constexpr const char* GuestBirthdayLabel = "出生日期：";

// Main window: menus and actions.
inline constexpr const char* FileMenu = "文件(&F)";
inline constexpr const char* ToolsMenu = "工具(&T)";
inline constexpr const char* HelpMenu = "帮助(&H)";
inline constexpr const char* OptionActionCaption = "选项(&O)...";
inline constexpr const char* TestActionCaption = "测试(&T)";
inline constexpr const char* ChangePasswordActionCaption = "更改管理员密码(&C)";
inline constexpr const char* AboutActionCaption = "关于(&A)...";
inline constexpr const char* ExitActionCaption = "退出(&X)";

// Password dialogs.
inline constexpr const char* CheckPasswordCaption = "请输入管理员密码";
inline constexpr const char* PasswordLabel = "密码：";
inline constexpr const char* ChangePasswordCaption = "更改管理员密码";
inline constexpr const char* NewPasswordLabel = "新密码：";
inline constexpr const char* ConfirmPasswordLabel = "新密码确认：";
inline constexpr const char* OkButton = "确定";
inline constexpr const char* CancelButton = "取消";

// About dialog: the design caption, the prefix of the mode's caption, and the deployment's texts.
inline constexpr const char* AboutCaption = "关于...";
inline constexpr const char* AboutCaptionPrefix = "关于 ";
inline constexpr const char* AboutVersion = "版本 " VELMOR_VERSION_FOUR_PART;
inline constexpr const char* AboutText1 = "前台系统与门锁设备的接口程序";
inline constexpr const char* AboutText2 = "Quorvel 酒店管理系统配套程序";
inline constexpr const char* AboutOkButton = "确定(&O)";

// Door-lock settings dialog (the port label ends in two blanks).
inline constexpr const char* OptionFormCaption = "修改门锁参数";
inline constexpr const char* PortNameLabel = "设置端口  ";
inline constexpr const char* AgentNumLabel = "代理标识";
inline constexpr const char* ModifyButton = "修改";

// Test dialogs (door-lock and member card).
inline constexpr const char* TestFormCaption = "测试";
inline constexpr const char* OpenPortButton = "打开串口";
inline constexpr const char* BeepButton = "Beep";
inline constexpr const char* ClosePortButton = "关闭串口";
inline constexpr const char* BuildingLabel = "楼号:";
inline constexpr const char* FloorLabel = "楼层:";
inline constexpr const char* RoomLabel = "房号:";
inline constexpr const char* CheckInLabel = "起始时间：";
inline constexpr const char* CheckOutLabel = "到";
inline constexpr const char* CopyCheckBox = "复制";
inline constexpr const char* WriteCardButton = "写卡";
inline constexpr const char* CardNoLabel = "卡号";
inline constexpr const char* ReadCardButton = "读卡";
inline constexpr const char* EraseCardButton = "销卡";
inline constexpr const char* TestGuestName = "Test";
// The door-lock test dialog's outcome line, beside the driver's own lines: a read that found a
// blank card; a date-time box that does not read (%s is its text).
inline constexpr const char* TestBlankCardRead = "读卡：无卡（空白卡）";
inline constexpr const char* TestCheckInUnreadable = "起始时间“%s”不是有效的日期时间（格式如 2008-06-01 13:05:00）";
inline constexpr const char* TestCheckOutUnreadable =
    "结束时间（“到”）“%s”不是有效的日期时间（格式如 2008-06-01 13:05:00）";
// Its default stay moved into the locks' clock cycle (%s: the default's end or start date, then
// the cycle "2000-2015").
inline constexpr const char* TestStayAfterCycle =
    "默认结束日期 %s 超出门锁时钟周期 %s（CardYearBase），已改为卡片能保存的最晚日期";
inline constexpr const char* TestStayBeforeCycle =
    "默认起始日期 %s 早于门锁时钟周期 %s（CardYearBase），已改为卡片能保存的最早日期";
inline constexpr const char* ChannelLabel = "类型";
inline constexpr const char* HotelMemberCardItem = "酒店会员卡";
inline constexpr const char* AllianceCardItem = "Quorvel联盟卡";
inline constexpr const char* MemberPasswordLabel = "密码:";

// The web console. Its log and panel lines begin with WebConsoleSays; %s is the line.
inline constexpr const char* WebConsoleSays = "网页控制台：%s";
inline constexpr const char* WebConsoleStarted = "网页控制台已经启动，端口 %s";
inline constexpr const char* WebConsoleNotStarted =
    "警告：网页控制台未能在端口 %s 上启动（端口已被占用或无法监听，见 [SysOption] WebPortNo），接口照常工作";
inline constexpr const char* WebPasswordNotSet =
    "警告：管理员密码尚未设置（仍为默认密码或明文），网页控制台可以用它登录；请用 --set-password 设置";
inline constexpr const char* WebAllowedClientIgnored =
    "警告：[SysOption] WebAllowedClients 中的“%s”不是 IPv4 或 IPv6 地址或网段，已忽略";
inline constexpr const char* WebWrongPassword = "来自 %s 的登录密码错误";
inline constexpr const char* WebAddressLockedOut = "来自 %s 的密码连续错误 5 次，该地址 1 分钟内不能登录";
inline constexpr const char* WebLoggedIn = "%s 已登录";
inline constexpr const char* WebPasswordChanged = "%s 更改了管理员密码";
inline constexpr const char* WebSettingsSaved = "%s 保存了设置：%s";
inline constexpr const char* WebCardAction = "%s 在网页上%s，发卡器 %s：%s";
inline constexpr const char* WebEncoderNotAnswering = "发卡器 %s 上次探测无应答：%s";
// What the web console's pages say.
inline constexpr const char* WebLoginNeeded = "请先登录";
inline constexpr const char* WebFormRefused = "表单缺少有效的令牌，已拒绝（请刷新页面后重试）";
inline constexpr const char* WebLockedOut = "密码错误次数过多，请 %s 秒后再试";
inline constexpr const char* WebNoSuchEncoder = "没有发卡器“%s”";
inline constexpr const char* WebNoSuchAction = "未知的操作";
inline constexpr const char* WebNotADay = "“%s”不是日期（格式 YYYY-MM-DD）";
inline constexpr const char* WebDaysReversed = "起始日期晚于结束日期";
inline constexpr const char* WebRecordsUnreadable = "无法读取发卡记录：%s";
inline constexpr const char* WebBadCardYearBase =
    "CardYearBase “%s” 须为 2000 起 16 的倍数的年份（2000、2016、2032…），未保存";
inline constexpr const char* WebBadEncoderWait = "EncoderWaitSeconds “%s” 须为 1 到 3600 的整数，未保存";
inline constexpr const char* WebBadEncoderLine = "[Encoders] 的“%s”不是“监听端口=串口”（端口 1-65535），未保存";
inline constexpr const char* WebBadNumber = "%s “%s” 须为整数，未保存";
inline constexpr const char* WebEncoderTwice = "[Encoders] 中监听端口 %s 出现了两次，未保存";
inline constexpr const char* WebNothingChanged = "设置没有变化，未写入文件";
inline constexpr const char* WebSaved = "已保存：%s";
inline constexpr const char* WebRestartFor = "；%s 需要重新启动程序才能生效";

}  // namespace Consts
