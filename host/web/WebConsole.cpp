/*
 * Runs the browser console on an httplib server. Every request first passes a pre-routing check
 * that sets security headers, admits only addresses the allowed-clients list accepts and paces
 * them; then one member handler per route answers it. Start binds the port and starts the listener
 * thread, then the housekeeping thread, which probes idle encoders, reports refused addresses when
 * due and expires sessions; Stop ends housekeeping first, then the listener. The record, card and
 * settings pages need a session cookie (NeedSession), and every form that changes something also
 * needs the session's form token (NeedForm); status, activity, events, health and metrics need
 * neither. Probe results are shared under FProbeLock, refused-address counts under FRefusedLock,
 * and file writes are made under FSettingsLock.
 */
#include "WebConsole.h"

#include <httplib.h>

#include <algorithm>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "Consts.h"
#include "DatabaseSetting.h"
#include "DateTime.h"
#include "IniFile.h"
#include "LogFile.h"
#include "Numbers.h"
#include "Option.h"
#include "PgStoreTools.h"
#include "Q518Doorlock.h"
#include "RecordExport.h"
#include "RecordStore.h"
#include "SysOption.h"
#include "Text.h"
#include "WebPages.h"
#include "WebSocketOptions.h"

namespace {

// Holds the session Id. Login sets it with Path=/ and logout clears it with Max-Age=0, so every
// page request carries it.
constexpr const char* SessionCookie = "velmor_session";
// Holds the login form's token. It is scoped to Path=/login, so only login requests send it back,
// and Login compares it with the form's "token" field because no session exists yet.
constexpr const char* LoginCookie = "velmor_login";
constexpr const char* DoorlockSection = "DoorlockOption";
constexpr const char* EncodersSection = "Encoders";
// Rows the records page shows; the CSV holds them all.
constexpr std::size_t RecordsShown = 1000;

// A cookie of the request's Cookie header; empty when it has none of that name.
std::string CookieOf(const httplib::Request& ARequest, const std::string& AName) {
  // Pairs are split on ';' and trimmed, and the name before '=' must equal AName exactly: for
  // "a=1; velmor_session=xyz" and SessionCookie the result is "xyz". The first matching pair wins,
  // and a pair without '=' is passed over.
  const std::string header = ARequest.get_header_value("Cookie");
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    const std::string pair = TrimBlanks(std::string_view(header).substr(pos, end - pos));
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.compare(0, eq, AName) == 0) return pair.substr(eq + 1);
    pos = end + 1;
  }
  return {};
}

// An absent parameter and an empty one both give the empty text, so handlers cannot tell them
// apart through this.
std::string Param(const httplib::Request& ARequest, const char* AName) {
  return ARequest.has_param(AName) ? ARequest.get_param_value(AName) : std::string();
}

void SendPage(httplib::Response& AResponse, const std::string& AHtml, int AStatus = 200) {
  AResponse.status = AStatus;
  AResponse.set_content(AHtml, "text/html; charset=utf-8");
}

void Redirect(httplib::Response& AResponse, const std::string& ATo) {
  // A 303 makes the browser follow with a GET, so reloading the page reached after a POST does not
  // post the form again.
  AResponse.status = 303;
  AResponse.set_header("Location", ATo);
}

// Where a login may lead: one of the console's own pages, nothing else.
std::string SafeNext(const std::string& ANext) {
  // Only an exact path matches. A query string, another host or any other text lands on /cards, so
  // a login never leads off the console.
  static const char* const pages[] = {"/status", "/activity", "/cards", "/records", "/settings"};
  for (const char* page : pages)
    if (ANext == page) return ANext;
  return "/cards";
}

std::string Row(const std::string& ALabel, const std::string& AValueHtml) {
  return "<dt>" + HtmlEscaped(ALabel) + "</dt><dd>" + AValueHtml + "</dd>";
}

std::string Mark(bool AOk, const std::string& AText) {
  return std::string("<span class=\"") + (AOk ? "ok" : "bad") + "\">" + HtmlEscaped(AText) + "</span>";
}

std::string Duration(std::chrono::seconds ASeconds) {
  // Days and hours appear only once reached; minutes and seconds always do. 90061 s gives "1 天 1
  // 小时 1 分 1 秒", and 125 s gives "2 分 5 秒".
  const auto s = ASeconds.count();
  std::string text;
  if (s >= 86400) text += std::to_string(s / 86400) + " 天 ";
  if (s >= 3600) text += std::to_string(s / 3600 % 24) + " 小时 ";
  text += std::to_string(s / 60 % 60) + " 分 " + std::to_string(s % 60) + " 秒";
  return text;
}

// The peer's address as the log names it: an IPv4 client of the dual-stack socket as IPv4.
std::string PeerOf(const httplib::Request& ARequest) {
  asio::error_code error;
  // A remote address that does not parse is shown exactly as httplib gave it.
  const asio::ip::address address = asio::ip::make_address(ARequest.remote_addr, error);
  return error ? ARequest.remote_addr : Unmapped(address).to_string();
}

// A key of [DoorlockOption] as the file holds it, or ADefault when it holds none.
std::string StoredText(const TIniFile& AIni, const char* AKey, int ADefault) {
  // The text is not checked, so the settings form shows what the file holds even when the host
  // could not read it.
  return AIni.ReadString(DoorlockSection, AKey).value_or(std::to_string(ADefault));
}

// A number of [DoorlockOption] as the host takes it: ADefault when the file gives none, or none it
// can read.
std::int32_t DoorlockNumber(const TIniFile& AIni, const char* AKey, std::int32_t ADefault) {
  const std::optional<std::string> text = AIni.ReadString(DoorlockSection, AKey);
  // Read with ParseInt32, so "0x10" counts as 16 and "yes" falls back to ADefault.
  return text ? ParseInt32(*text).value_or(ADefault) : ADefault;
}

// The delays and switches of [DoorlockOption], which the requests read without a lock: written to
// the file, used from the next start.
struct TDoorlockSwitch {
  const char* Key;
  const char* Caption;
  bool Switch;  // "1" or "0"; a number otherwise
};
// SettingsBody and SaveSettings both walk this table, so an entry here gets its form field, its
// comparison with the file and its write.
constexpr TDoorlockSwitch DoorlockSwitches[] = {
    {"DelayMinutes", "发卡起始时间提前的分钟数 DelayMinutes", false},
    {"DelayMinutes2", "发卡结束时间延后的分钟数 DelayMinutes2", false},
    {"UseNativeDoorlockDb", "按本机记录库的房间起始时间发卡 UseNativeDoorlockDb", true},
    {"SaveDoorlockRecord", "保存发卡记录 SaveDoorlockRecord", true},
};

// A [SysOption]-style list entry of [Encoders]: "ListenPort=PortName".
struct TEncoderEntry {
  std::string Port, PortName;
};

// The server, stopped whether or not its thread has begun to listen yet: the library's own stop does
// nothing before then, and the thread would then listen for ever.
class TWebServer final : public httplib::Server {
public:
  void StopListening() {
    // The exchange hands the socket to exactly one caller, so a second Stop finds INVALID_SOCKET
    // and closes nothing.
    const socket_t socket = svr_sock_.exchange(INVALID_SOCKET);
    if (socket != INVALID_SOCKET) CloseWebSocket(socket);
  }
};

}  // namespace

TWebConsole::TWebConsole(TWebHost AHost, TWebPanel& APanel)
    : FHost(std::move(AHost)), FPanel(APanel), FProbes(FHost.Encoders.size()) {
  // Parsed here without reporting, so the list holds from construction on; Start parses again to
  // log the entries it drops.
  FAllowed = TAllowedClients::Parse(FHost.Settings.WebAllowedClients);
}

// Stopping here joins both threads before the members their lambdas use are destroyed.
TWebConsole::~TWebConsole() { Stop(); }

void TWebConsole::Say(const std::string& AText) {
  WriteLog(AText.c_str());
  // The memo is known only after Start, so lines said before then go to the log alone.
  if (FMemo) FMemo->AddLine(AText);
}

bool TWebConsole::Allowed(const std::string& AAddress) {
  asio::error_code error;
  const asio::ip::address address = asio::ip::make_address(AAddress, error);
  // An address that does not parse is refused along with those the list rejects.
  if (!error && FAllowed.Allows(address)) return true;
  std::string line;
  {
    std::lock_guard lock(FRefusedLock);
    // The refusal counter decides whether a line is due now. The line is written outside the lock,
    // so logging never holds FRefusedLock.
    line = FRefused.Refused(error ? AAddress : Unmapped(address).to_string(), TClock::now());
  }
  if (!line.empty()) SayRefused(line);
  // The count's next line is due in a second: the housekeeping looks again when it is.
  {
    std::lock_guard lock(FWakeLock);
    // FWakeUp is set under FWakeLock, so the housekeeping predicate cannot miss it between
    // checking and sleeping.
    FWakeUp = true;
  }
  FWake.notify_all();
  return false;
}

void TWebConsole::Pace() {
  const int perSecond = FRequestsPerSecond;
  // A rate of zero or less switches pacing off.
  if (perSecond <= 0) return;
  // At 10 requests a second the interval is 100 ms.
  const auto interval = std::chrono::duration_cast<TClock::duration>(std::chrono::seconds(1)) / perSecond;
  TClock::time_point slot;
  {
    std::lock_guard lock(FPaceLock);
    const auto now = TClock::now();
    // Time not used lets a burst through at once; beyond it requests go one interval apart.
    FNextSlot = std::max(FNextSlot, now - interval * Burst);
    slot = FNextSlot;
    FNextSlot += interval;
  }
  // A pace, not a wait for an event: at most the queue of the console's threads, a few ms each.
  if (slot > TClock::now()) std::this_thread::sleep_until(slot);
}

void TWebConsole::SayRefused(const std::string& ALine) { Say(FormatText(Consts::WebConsoleSays, ALine)); }

void TWebConsole::Mount(httplib::Server& AServer) {
  AServer.set_pre_routing_handler([this](const httplib::Request& ARequest, httplib::Response& AResponse) {
    // The headers are set before the address check, so a refused 403 carries them too.
    AResponse.set_header("X-Content-Type-Options", "nosniff");
    AResponse.set_header("X-Frame-Options", "DENY");
    AResponse.set_header("Referrer-Policy", "no-referrer");
    AResponse.set_header("Cache-Control", "no-store");
    AResponse.set_header("Content-Security-Policy",
                         "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                         "img-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    if (Allowed(ARequest.remote_addr)) {
      Pace();
      // Unhandled lets httplib go on to the route; the request has already been paced.
      return httplib::Server::HandlerResponse::Unhandled;
    }
    // Nothing for an address outside the list: no page, and the connection ends.
    AResponse.status = 403;
    AResponse.set_header("Connection", "close");
    // Handled stops routing, so no route runs for a refused address.
    return httplib::Server::HandlerResponse::Handled;
  });
  AServer.set_exception_handler([](const httplib::Request&, httplib::Response& AResponse, std::exception_ptr) {
    // The exception's text is never sent; the client sees only a fixed message.
    AResponse.status = 500;
    AResponse.set_content("服务器内部错误", "text/plain; charset=utf-8");
  });
  // A page that is none says so; a refused peer's answer stays empty.
  AServer.set_error_handler([](const httplib::Request&, httplib::Response& AResponse) {
    // Only a 404 with no body gets this text; the empty 403 of a refused address is left as it is.
    if (AResponse.status == 404 && AResponse.body.empty())
      AResponse.set_content("404 没有这个页面\n", "text/plain; charset=utf-8");
  });
  // Wraps a member function as an httplib handler bound to this console. The console must outlive
  // the server, which Stop, called from the destructor, arranges.
  const auto route = [this](void (TWebConsole::*AWork)(const httplib::Request&, httplib::Response&)) {
    return [this, AWork](const httplib::Request& ARequest, httplib::Response& AResponse) {
      (this->*AWork)(ARequest, AResponse);
    };
  };
  // The root needs no session, and neither does the /status page it leads to.
  AServer.Get("/", [](const httplib::Request&, httplib::Response& AResponse) { Redirect(AResponse, "/status"); });
  AServer.Get("/status", route(&TWebConsole::Status));
  AServer.Get("/activity", route(&TWebConsole::Activity));
  AServer.Get("/events", route(&TWebConsole::Events));
  AServer.Get("/login", route(&TWebConsole::LoginPage));
  AServer.Post("/login", route(&TWebConsole::Login));
  AServer.Post("/logout", route(&TWebConsole::Logout));
  AServer.Get("/cards", route(&TWebConsole::CardsPage));
  AServer.Post("/cards", route(&TWebConsole::Cards));
  AServer.Get("/records", route(&TWebConsole::Records));
  AServer.Get("/records.csv", route(&TWebConsole::RecordsCsv));
  AServer.Get("/settings", route(&TWebConsole::SettingsPage));
  AServer.Post("/settings", route(&TWebConsole::SaveSettings));
  AServer.Post("/password", route(&TWebConsole::ChangePassword));
  // Health and metrics answer without a session, like /status.
  AServer.Get("/healthz", route(&TWebConsole::Healthz));
  AServer.Get("/metrics", route(&TWebConsole::Metrics));
  AServer.Get("/static/app.css", [](const httplib::Request&, httplib::Response& AResponse) {
    AResponse.set_content(WebStyleSheet, "text/css; charset=utf-8");
  });
  AServer.Get("/static/app.js", [](const httplib::Request&, httplib::Response& AResponse) {
    AResponse.set_content(WebScript, "text/javascript; charset=utf-8");
  });
}

void TWebConsole::Start(TInfoMemo& AMemo) {
  // Set first, so Say also reaches the memo from here on.
  FMemo = &AMemo;
  // What the panel said so far is the start's.
  FPanel.StartupOver();
  const std::int32_t port = FHost.Settings.WebPortNo;
  if (port == 0) return;  // switched off
  std::vector<std::string> invalid;
  // Parsed again, this time with a list of the entries it could not read, so that each one is
  // reported.
  FAllowed = TAllowedClients::Parse(FHost.Settings.WebAllowedClients, &invalid);
  for (const std::string& entry : invalid) Say(FormatText(Consts::WebAllowedClientIgnored, entry));
  FServer = std::make_unique<TWebServer>();
  httplib::Server& server = *FServer;
  // httplib calls this factory for its worker pool, and Threads bounds how many requests run at
  // once.
  server.new_task_queue = [] { return new httplib::ThreadPool(Threads); };
  server.set_socket_options(SetWebSocketOptions);
  // A response goes out in more than one write (headers, then the body): without this each small
  // one after the first waits for the client's delayed acknowledgement, some 40 ms.
  server.set_tcp_nodelay(true);
  server.set_keep_alive_timeout(2);  // a stop waits for idle connections this long at most
  server.set_read_timeout(10, 0);
  server.set_write_timeout(10, 0);
  // Request bodies above 64 KiB are refused by httplib before any handler sees them.
  server.set_payload_max_length(64 * 1024);
  Mount(server);

  // The request listener's address: every address, IPv6 and IPv4, unless ListenAddress names one.
  const std::string address = TrimBlanks(FHost.Settings.ListenAddress);
  bool bound = false;
  if (!address.empty()) {
    bound = server.bind_to_port(address, port);
  } else {
    // The IPv6 wildcard is tried first; the IPv4 wildcard is tried only when that bind fails.
    bound = server.bind_to_port("::", port) || server.bind_to_port("0.0.0.0", port);
  }
  // On a failed bind nothing runs: no listener or housekeeping thread starts, FServer is emptied
  // and FPort is left as it was.
  if (!bound) {
    const std::string line = FormatText(Consts::WebConsoleNotStarted, std::to_string(port));
    WriteLog(line.c_str());
    AMemo.AddLine(line);
    FServer.reset();
    return;
  }
  FPort = static_cast<std::uint16_t>(port);
  // The thread holds a reference into FServer, so Stop joins it before resetting FServer.
  FListenThread = std::jthread([&server] { server.listen_after_bind(); });
  const std::string line = FormatText(Consts::WebConsoleStarted, std::to_string(port));
  WriteLog(line.c_str());
  AMemo.AddLine(line);
  // A password never set is the build's default, which anyone could try.
  if (!FHost.Settings.PasswordIsHashed()) Say(Consts::WebPasswordNotSet);
  // Housekeeping starts last, only after the listener thread has started.
  FHousekeeping = std::jthread([this](std::stop_token AStop) { Housekeeping(std::move(AStop)); });
}

void TWebConsole::Stop() {
  // Set before any wait is ended, so an event stream woken by EndWaits sees it and finishes
  // instead of waiting again.
  FStopping = true;
  FPanel.EndWaits();
  if (FHousekeeping.joinable()) {
    // The stop token also ends the wait_until in Housekeeping; notify_all wakes it at once.
    FHousekeeping.request_stop();
    FWake.notify_all();
    FHousekeeping.join();
  }
  if (FServer) {
    // The listening socket is closed before the join, which would otherwise wait for
    // listen_after_bind to return.
    static_cast<TWebServer&>(*FServer).StopListening();
    if (FListenThread.joinable()) FListenThread.join();
    FServer.reset();
  }
  std::vector<std::string> lines;
  {
    std::lock_guard lock(FRefusedLock);
    // Refused-address counts not yet reported are written out at stop instead of being lost.
    lines = FRefused.Flush();
  }
  for (const std::string& line : lines) SayRefused(line);
  // Called a second time, Stop finds nothing joinable and FServer empty, and only flushes again.
  FPort = 0;
}

void TWebConsole::Housekeeping(std::stop_token AStop) {
  // A WebProbeSeconds of zero or less switches probing off; refused lines and session expiry still
  // run.
  const auto probeEvery = std::chrono::seconds(FHost.Settings.WebProbeSeconds);
  auto nextProbe = TClock::now();
  while (!AStop.stop_requested()) {
    const auto now = TClock::now();
    if (probeEvery.count() > 0 && now >= nextProbe) {
      ProbeEncoders();
      nextProbe = TClock::now() + probeEvery;
    }
    std::vector<std::string> due;
    std::optional<TClock::time_point> nextRefused;
    {
      std::lock_guard lock(FRefusedLock);
      // Lines due now are taken under the lock and written after it, as in Allowed.
      due = FRefused.Due(TClock::now());
      nextRefused = FRefused.NextDue();
    }
    for (const std::string& line : due) SayRefused(line);
    FSessions.Expire(TClock::now());

    // The next wake is the earliest of 30 s from now, the next probe and the next refused line.
    // Probing every 60 s with a line due in 1 s wakes in 1 s.
    auto wake = TClock::now() + std::chrono::seconds(30);
    if (probeEvery.count() > 0) wake = std::min(wake, nextProbe);
    if (nextRefused) wake = std::min(wake, *nextRefused);
    std::unique_lock lock(FWakeLock);
    // The predicate consumes FWakeUp, so one wake from Allowed causes one extra pass; a stop
    // request ends the wait whether or not it is set.
    FWake.wait_until(lock, AStop, wake, [this] { return std::exchange(FWakeUp, false); });
  }
}

void TWebConsole::ProbeEncoders() {
  // When no CardYearBase is set, the probe uses the default base.
  const int yearBase = FHost.DoorlockSettings.CardYearBase().value_or(TOption::DefaultCardYearBase);
  for (std::size_t i = 0; i < FHost.Encoders.size(); ++i) {
    const TWebEncoder& encoder = FHost.Encoders[i];
    // An encoder at work answers its requests; it is asked only when free.
    TEncoderTurns::TWait wait = encoder.Services.EncoderTurns().Take(TClock::now() + std::chrono::milliseconds(20));
    if (!wait.Turn) continue;
    Q518::TProbeResult result = Q518::ProbeEncoder(encoder.PortName(), yearBase);
    // A silent encoder in the words of the driver's log lines (the library's own text for it names a
    // card, which may well be there); this thread still holds the call's error.
    if (!result.EncoderAnswered) result.Line = Q518::LastCallFailure();
    // The turn is given back before FProbeLock is taken, so the encoder can serve requests while
    // the result is stored.
    wait.Turn.reset();
    std::lock_guard lock(FProbeLock);
    // A card that answers with the blank-card line counts as no card and shows as 空白卡.
    const bool blank = result.CardAnswered && result.Line == Q518::BlankCardProbeLine;
    FProbes[i] = TProbe{DateTimeToStr(Now()), result.EncoderAnswered, result.CardAnswered && !blank,
                        blank ? "空白卡" : result.Line};
  }
}

std::optional<TWebSessions::TSession> TWebConsole::SessionOf(const httplib::Request& ARequest) {
  return FSessions.Find(CookieOf(ARequest, SessionCookie), TClock::now());
}

std::optional<TWebSessions::TSession> TWebConsole::NeedSession(const httplib::Request& ARequest,
                                                               httplib::Response& AResponse) {
  std::optional<TWebSessions::TSession> session = SessionOf(ARequest);
  // The path goes along as next. LoginPage and Login pass it through SafeNext, so only the listed
  // pages come back.
  if (!session) Redirect(AResponse, "/login?next=" + UrlEncoded(ARequest.path));
  return session;
}

std::optional<TWebSessions::TSession> TWebConsole::NeedForm(const httplib::Request& ARequest,
                                                            httplib::Response& AResponse) {
  std::optional<TWebSessions::TSession> session = SessionOf(ARequest);
  if (!session) {
    // A form posted without a session gets a 401 page linking to /login, not a redirect.
    SendPage(AResponse,
             PageHtml("login", "需要登录",
                      OutcomeHtml(Consts::WebLoginNeeded, true) + "<p><a href=\"/login\">登录</a></p>", ""),
             401);
    return std::nullopt;
  }
  // The form's token must match the session's own; a page drawn for another session or for none is
  // refused with 403.
  if (!SameToken(Param(ARequest, "token"), session->FormToken)) {
    SendPage(AResponse, PageHtml("", "表单已拒绝", OutcomeHtml(Consts::WebFormRefused, true), session->FormToken), 403);
    return std::nullopt;
  }
  return session;
}

// ---- status ----

std::string TWebConsole::StatusPart() {
  // Builds the fragment shared by the full status page and the ?part request.
  std::string html = "<div class=\"cards\">";
  // The listener.
  const std::string problem = FHost.ListenerProblem ? FHost.ListenerProblem() : std::string();
  html += "<section class=\"card\" id=\"listener\"><h2>请求监听</h2><dl>";
  html += Row("状态", problem.empty() ? Mark(true, "监听中") : Mark(false, problem));
  const std::uint16_t port = FHost.ListenerPort ? FHost.ListenerPort() : 0;
  html += Row("端口", port ? std::to_string(port) : "—");
  html += Row("运行时间",
              HtmlEscaped(Duration(std::chrono::duration_cast<std::chrono::seconds>(TClock::now() - FStarted))));
  html += Row("版本", VELMOR_VERSION);
  html += Row("今日发卡", std::to_string(FPanel.CardsToday()) + " 张");
  html += "</dl></section>";

  // The record store.
  if (FHost.Store) {
    const TRecordStore::THealth health = FHost.Store->Health();
    html += "<section class=\"card\" id=\"store\"><h2>发卡记录库</h2><dl>";
    html += Row("类型", health.Shared ? "共享记录库（PostgreSQL）" : "本机 Client.db");
    html += Row("状态", health.Reachable ? Mark(true, "可用") : Mark(false, "无法连接"));
    // Writes still waiting are marked bad, so a backlog stands out.
    html += Row("待写入", health.Waiting ? Mark(false, std::to_string(health.Waiting) + " 条") : "0 条");
    html += "</dl></section>";
  }

  // The encoders.
  const auto activity = FPanel.EncoderActivity();
  for (std::size_t i = 0; i < FHost.Encoders.size(); ++i) {
    const TWebEncoder& encoder = FHost.Encoders[i];
    html += "<section class=\"card encoder\" id=\"encoder-" + HtmlEscaped(encoder.Name) + "\"><h2>发卡器 " +
            HtmlEscaped(encoder.Name) + "</h2><dl>";
    html += Row("串口", HtmlEscaped(encoder.PortName()));
    html += Row("等待中的请求", std::to_string(encoder.Services.EncoderTurns().Busy()));
    // Activity is keyed by the encoder, so an encoder with no card operation yet shows 尚无.
    const auto last = activity.find(encoder.Services.Encoder);
    if (last == activity.end()) {
      html += Row("上次卡操作", "尚无");
    } else {
      const TWebEncoderActivity& a = last->second;
      std::string text = a.Operation + " 结果 " + a.Result;
      if (a.Failed && !a.Reason.empty()) text += "，原因：" + a.Reason;
      html += Row("上次卡操作", Mark(!a.Failed, text));
      html += Row("时间", HtmlEscaped(a.Time));
    }
    std::optional<TProbe> probe;
    {
      std::lock_guard lock(FProbeLock);
      // Copied under the lock; the HTML is built after the lock is released.
      probe = FProbes[i];
    }
    // One of three texts: no answer, with the failure line; an answer with a card number; or an
    // answer with the driver's line, a blank card among them.
    if (!probe)
      html += Row("上次探测", "尚未探测");
    else
      html += Row("上次探测", Mark(probe->Answered, !probe->Answered ? "无应答：" + probe->Line
                                                    : probe->Card    ? "有应答，卡号 " + probe->Line
                                                                     : "有应答：" + probe->Line) +
                                  " <span class=\"note\">" + HtmlEscaped(probe->Time) + "</span>");
    html += "</dl></section>";
  }
  html += "</div>";

  // What the panel said before Start called StartupOver.
  const std::vector<std::string> warnings = FPanel.StartupLines();
  html += "<h2>启动信息</h2>";
  if (warnings.empty()) {
    html += "<p class=\"note\">无</p>";
  } else {
    html += "<ul class=\"warnings\" id=\"startup\">";
    for (const std::string& line : warnings) html += "<li>" + HtmlEscaped(line) + "</li>";
    html += "</ul>";
  }
  return html;
}

void TWebConsole::Status(const httplib::Request& ARequest, httplib::Response& AResponse) {
  // With ?part only the fragment goes out, the same one the full page wraps in #status. No session
  // is needed either way.
  if (ARequest.has_param("part")) {
    SendPage(AResponse, StatusPart());
    return;
  }
  const std::optional<TWebSessions::TSession> session = SessionOf(ARequest);
  // The page shows whether or not the user is logged in; the form token goes into it only with a
  // session.
  SendPage(AResponse, PageHtml("status", "状态", "<div id=\"status\">" + StatusPart() + "</div>",
                               session ? session->FormToken : ""));
}

// ---- activity ----

void TWebConsole::Activity(const httplib::Request& ARequest, httplib::Response& AResponse) {
  const std::optional<TWebSessions::TSession> session = SessionOf(ARequest);
  // Every line the panel holds. data-after records the last Seq, the value Events takes as its
  // after parameter.
  const std::vector<TWebLine> lines = FPanel.LinesAfter(0);
  const std::uint64_t last = lines.empty() ? 0 : lines.back().Seq;
  std::string body = "<p class=\"live\" id=\"live-state\">正在连接…</p><ol id=\"activity\" data-after=\"" +
                     std::to_string(last) + "\">";
  for (const TWebLine& line : lines) {
    body += "<li data-seq=\"" + std::to_string(line.Seq) + "\"" + (line.Failed ? " class=\"failed\"" : "") + ">" +
            HtmlEscaped(line.Text);
    // The reason is added only when the text does not already contain it.
    if (line.Failed && !line.Reason.empty() && line.Text.find(line.Reason) == std::string::npos)
      body += "<span class=\"reason\">原因：" + HtmlEscaped(line.Reason) + "</span>";
    body += "</li>";
  }
  body += "</ol>";
  SendPage(AResponse, PageHtml("activity", "实时动态", body, session ? session->FormToken : ""));
}

namespace {

std::string JsonText(const std::string& AText) {
  std::string out = "\"";
  for (const char c : AText) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string EventOf(const TWebLine& ALine) {
  // A server-sent event. The id line lets the browser send Last-Event-ID when it reconnects, and
  // the blank line ends the event.
  return "id: " + std::to_string(ALine.Seq) + "\ndata: {\"seq\":" + std::to_string(ALine.Seq) +
         ",\"text\":" + JsonText(ALine.Text) + ",\"failed\":" + (ALine.Failed ? "true" : "false") +
         ",\"reason\":" + JsonText(ALine.Reason) + "}\n\n";
}

std::uint64_t SeqOf(const std::string& AText) {
  std::uint64_t seq = 0;
  for (const char c : AText) {
    // Any non-digit, or a value so large that one more digit could overflow, gives 0, and so does
    // an empty text; 0 replays every line.
    if (c < '0' || c > '9' || seq > UINT64_MAX / 10 - 10) return 0;
    seq = seq * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return seq;
}

}  // namespace

void TWebConsole::Events(const httplib::Request& ARequest, httplib::Response& AResponse) {
  // The count is raised first and lowered again when it goes over MostStreams, so two concurrent
  // requests cannot both slip under the limit.
  if (FStreams.fetch_add(1) >= MostStreams) {
    FStreams.fetch_sub(1);
    AResponse.status = 503;
    AResponse.set_content("实时动态的连接数已达上限\n", "text/plain; charset=utf-8");
    return;
  }
  // A reconnecting browser says the last line it has.
  const std::string lastId = ARequest.get_header_value("Last-Event-ID");
  // Last-Event-ID wins over ?after when the browser sends one.
  const std::uint64_t after = SeqOf(lastId.empty() ? Param(ARequest, "after") : lastId);
  // Shared by every call of the provider, which advances it past each line sent.
  auto sent = std::make_shared<std::uint64_t>(after);
  // Asks a buffering reverse proxy to pass each event on at once.
  AResponse.set_header("X-Accel-Buffering", "no");
  // httplib calls the provider again whenever it returns true. It returns false when a write
  // fails, which ends the stream, and the release callback lowers FStreams.
  AResponse.set_chunked_content_provider(
      "text/event-stream",
      [this, sent](std::size_t, httplib::DataSink& ASink) {
        if (FStopping) {
          ASink.done();
          return true;
        }
        std::string chunk;
        for (const TWebLine& line : FPanel.LinesAfter(*sent)) {
          chunk += EventOf(line);
          *sent = line.Seq;
        }
        // With nothing new, the provider waits up to 15 s. A new line returns empty so the next
        // call sends it, a timeout sends a keep-alive comment, and a stop returns empty so the
        // next call finishes.
        if (chunk.empty()) {
          // A comment now and then finds a browser that has gone.
          if (!FPanel.WaitForLineAfter(*sent, TClock::now() + std::chrono::seconds(15)) && !FStopping)
            chunk = ": keep-alive\n\n";
          if (chunk.empty()) return true;
        }
        return ASink.write(chunk.data(), chunk.size());
      },
      [this](bool) { FStreams.fetch_sub(1); });
}

// ---- login ----

namespace {

// The login page: a form with a token of its own, tied to a cookie (there is no session yet), and
// AOutcome above it when a try failed.
void SendLoginPage(httplib::Response& AResponse, const std::string& ANext, const std::string& AOutcome,
                   int AStatus = 200) {
  // A fresh token each time the page is drawn, so each form carries the one its cookie holds.
  const std::string token = RandomToken();
  AResponse.set_header("Set-Cookie",
                       std::string(LoginCookie) + "=" + token + "; Path=/login; HttpOnly; SameSite=Strict");
  const std::string body =
      OutcomeHtml(AOutcome, true) + "<form class=\"panel\" method=\"post\" action=\"/login\">" + TokenField(token) +
      "<input type=\"hidden\" name=\"next\" value=\"" + HtmlEscaped(ANext) +
      "\"><div class=\"row\"><label for=\"password\">管理员密码：</label>"
      "<input type=\"password\" id=\"password\" name=\"password\" autocomplete=\"current-password\" autofocus>"
      "<button type=\"submit\" id=\"login\">登录</button></div>" +
      (AOutcome.empty() ? "<p class=\"note\">卡片工具、发卡记录和设置须先登录；闲置 15 分钟后自动退出。</p>" : "") +
      "</form>";
  SendPage(AResponse, PageHtml("login", "登录", body, ""), AStatus);
}

}  // namespace

void TWebConsole::LoginPage(const httplib::Request& ARequest, httplib::Response& AResponse) {
  const std::string next = SafeNext(Param(ARequest, "next"));
  // Someone already logged in goes straight to next.
  if (const auto session = SessionOf(ARequest)) {
    Redirect(AResponse, next);
    return;
  }
  SendLoginPage(AResponse, next, "");
}

void TWebConsole::Login(const httplib::Request& ARequest, httplib::Response& AResponse) {
  const std::string address = PeerOf(ARequest);
  const std::string next = SafeNext(Param(ARequest, "next"));
  const auto again = [&](const std::string& AOutcome, int AStatus) {
    SendLoginPage(AResponse, next, AOutcome, AStatus);
  };
  // The lockout is checked before the token and the password, so a locked address learns nothing
  // from its tries.
  const auto locked = FSessions.LockedFor(address, TClock::now());
  if (locked > TClock::duration::zero()) {
    // Rounded up, so 200 ms left shows as 1 second, never 0.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(locked).count();
    again(FormatText(Consts::WebLockedOut, std::to_string(seconds)), 429);
    return;
  }
  if (!SameToken(Param(ARequest, "token"), CookieOf(ARequest, LoginCookie))) {
    again(Consts::WebFormRefused, 403);
    return;
  }
  bool right = false;
  {
    std::lock_guard lock(FPasswordLock);
    // Blanks around the password are ignored, as they are when ChangePassword sets it, so setting
    // and checking agree.
    right = FHost.Settings.CheckPassword(TrimBlanks(Param(ARequest, "password")));
  }
  if (!right) {
    // Wrong records the failure and says whether this one locked the address.
    const bool lockedNow = FSessions.Wrong(address, TClock::now());
    Say(FormatText(Consts::WebConsoleSays, FormatText(Consts::WebWrongPassword, address)));
    if (lockedNow) {
      Say(FormatText(Consts::WebConsoleSays, FormatText(Consts::WebAddressLockedOut, address)));
      // A fresh lockout is announced as 60 seconds.
      again(FormatText(Consts::WebLockedOut, "60"), 429);
    } else {
      again(Consts::WrongPassword, 401);
    }
    return;
  }
  FSessions.Right(address);
  const TWebSessions::TSession session = FSessions.Open(TClock::now());
  Say(FormatText(Consts::WebConsoleSays, FormatText(Consts::WebLoggedIn, address)));
  // The session cookie covers the whole console. HttpOnly keeps it from scripts, and
  // SameSite=Strict keeps it off requests that other sites start.
  AResponse.set_header("Set-Cookie",
                       std::string(SessionCookie) + "=" + session.Id + "; Path=/; HttpOnly; SameSite=Strict");
  Redirect(AResponse, next);
}

void TWebConsole::Logout(const httplib::Request& ARequest, httplib::Response& AResponse) {
  // Logging out needs the form token, like any other change.
  const auto session = NeedForm(ARequest, AResponse);
  if (!session) return;
  FSessions.Close(session->Id);
  // Max-Age=0 with the same Path removes the cookie from the browser.
  AResponse.set_header("Set-Cookie", std::string(SessionCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
  Redirect(AResponse, "/status");
}

// ---- card tools ----

std::string TWebConsole::CardsBody(const TWebSessions::TSession& ASession, const httplib::Request& ARequest,
                                   const std::string& AOutcome, bool AFailed) {
  // The fields as the operator left them; the test dialog's first values otherwise.
  const auto field = [&](const char* AName, const std::string& ADefault) {
    // Posted values are shown again after an action, so a failed write can be retried as it was.
    return ARequest.has_param(AName) ? ARequest.get_param_value(AName) : ADefault;
  };
  const TDateTime now = Now();
  // TDateTime counts days, so the default stay runs from an hour ago to two days ahead.
  Q518::TStayInCycle stay{now - 1.0 / 24, now + 2, {}};
  // With a CardYearBase set, StayInCycle may move the times and give a Why.
  if (const std::optional<int> yearBase = FHost.DoorlockSettings.CardYearBase())
    stay = Q518::StayInCycle(stay.CheckIn, stay.CheckOut, *yearBase);
  const std::string chosen = Param(ARequest, "encoder");

  std::string html = OutcomeHtml(AOutcome, AFailed);
  // The stay's note shows only when there is no action outcome to show.
  if (AOutcome.empty() && !stay.Why.empty()) html += OutcomeHtml(stay.Why, false);
  html += "<form class=\"panel\" method=\"post\" action=\"/cards\">" + TokenField(ASession.FormToken);
  html += "<div class=\"row\"><label for=\"encoder\">发卡器：</label><select id=\"encoder\" name=\"encoder\">";
  for (const TWebEncoder& encoder : FHost.Encoders)
    html += "<option value=\"" + HtmlEscaped(encoder.Name) + "\"" + (encoder.Name == chosen ? " selected" : "") + ">" +
            HtmlEscaped(encoder.Name + "（" + encoder.PortName() + "）") + "</option>";
  html += "</select></div>";
  html +=
      "<div class=\"row\"><label for=\"building\">楼号:</label><input class=\"code\" type=\"text\" id=\"building\" "
      "name=\"building\" value=\"" +
      HtmlEscaped(field("building", "00")) +
      "\"><label for=\"floor\">楼层:</label><input class=\"code\" type=\"text\" id=\"floor\" name=\"floor\" "
      "value=\"" +
      HtmlEscaped(field("floor", "01")) +
      "\"><label for=\"room\">房号:</label><input class=\"room\" type=\"text\" id=\"room\" name=\"room\" value=\"" +
      HtmlEscaped(field("room", "1048576")) + "\"></div>";
  html +=
      "<div class=\"row\"><label for=\"checkin\">起始时间：</label><input class=\"when\" type=\"text\" "
      "id=\"checkin\" name=\"checkin\" value=\"" +
      HtmlEscaped(field("checkin", DateTimeToStr(stay.CheckIn))) +
      "\"><label for=\"checkout\">到</label><input class=\"when\" type=\"text\" id=\"checkout\" name=\"checkout\" "
      "value=\"" +
      HtmlEscaped(field("checkout", DateTimeToStr(stay.CheckOut))) +
      "\"><label><input type=\"checkbox\" "
      "id=\"copy\" name=\"copy\" value=\"1\"" +
      (ARequest.has_param("copy") ? " checked" : "") + "> 复制</label></div>";
  html +=
      "<div class=\"row\"><button type=\"submit\" id=\"write\" name=\"action\" value=\"issue\">写卡</button>"
      "<button type=\"submit\" id=\"read\" name=\"action\" value=\"read\" class=\"secondary\">读卡</button>"
      "<button type=\"submit\" id=\"erase\" name=\"action\" value=\"erase\" class=\"secondary\">销卡</button></div>";
  html += "<p class=\"note\">写卡按发卡请求的规则记录房间起始时间和发卡记录；每次操作都写入日志。</p></form>";
  return html;
}

void TWebConsole::CardsPage(const httplib::Request& ARequest, httplib::Response& AResponse) {
  const auto session = NeedSession(ARequest, AResponse);
  if (!session) return;
  SendPage(AResponse, PageHtml("cards", "卡片工具", CardsBody(*session, ARequest, "", false), session->FormToken));
}

// Checks the session and the form, then runs one encoder action. Every path ends with a log line
// and the card page drawn again with the outcome.
void TWebConsole::Cards(const httplib::Request& ARequest, httplib::Response& AResponse) {
  const auto session = NeedForm(ARequest, AResponse);
  if (!session) return;
  const std::string action = Param(ARequest, "action");
  const std::string name = Param(ARequest, "encoder");
  const TWebEncoder* encoder = nullptr;
  // Matched by name; if two encoders share a name, the last one is used.
  for (const TWebEncoder& e : FHost.Encoders)
    if (e.Name == name) encoder = &e;

  std::string outcome;
  bool failed = true;
  // The reason the driver or the issue sequence noted on this thread, as the log gives it.
  const auto failure = [](const char* AFormat, const char* AFailed) {
    // Takes the reason noted on this thread; without one, the fixed fallback text is used,
    // trimmed.
    const std::string reason = TakeFailureReason();
    return reason.empty() ? TrimBlanks(AFailed) : FormatText(AFormat, reason);
  };
  try {
    if (!encoder) throw std::runtime_error(FormatText(Consts::WebNoSuchEncoder, name));
    const TDoorlockServices& services = encoder->Services;
    TIssueOrder order;
    if (action == "issue") {
      order.BuildingCode = Param(ARequest, "building");
      order.FloorCode = Param(ARequest, "floor");
      order.RoomCode = Param(ARequest, "room");
      order.GuestName = Consts::TestGuestName;
      order.Encoder = services.Encoder;
      // Both times are read before anything happens: a bad one changes nothing.
      const auto dateTime = [&](const char* AName, const char* AUnreadable) {
        // A time that does not read throws with a message naming the field, before the encoder's
        // turn is taken.
        const std::string text = Param(ARequest, AName);
        try {
          return StrToDateTime(text);
        } catch (const EConvertError&) {
          throw EConvertError(FormatText(AUnreadable, text));
        }
      };
      order.CheckIn = dateTime("checkin", Consts::TestCheckInUnreadable);
      order.CheckOut = dateTime("checkout", Consts::TestCheckOutUnreadable);
      order.IsCopy = ARequest.has_param("copy");
    } else if (action != "read" && action != "erase") {
      throw std::runtime_error(Consts::WebNoSuchAction);
    }
    // In the encoder's turn, as a request's, so the two never interleave.
    TEncoderTurns::TWait wait = services.EncoderTurns().Take(TClock::now() + services.EncoderWait);
    // The turn is awaited for at most EncoderWait; when the encoder stays busy, the action fails
    // with the busy answer.
    if (!wait.Turn) throw std::runtime_error(FormatText(Consts::EncoderBusyAnswer, encoder->Name));
    // Discards a reason left on this thread by an earlier call, so failure reports only this
    // action's.
    TakeFailureReason();
    std::int64_t cardNo = 0;
    if (action == "issue") {
      if (IssueGuestCard(services, order, cardNo)) {
        outcome = FormatText(Consts::DriverIssued, std::to_string(cardNo));
        failed = false;
      } else {
        outcome = failure(Consts::DriverIssueFailed, Consts::IssueCardFailed);
      }
    } else if (action == "read") {
      // An encoder without a driver fails to read in the same way as a driver that cannot read.
      if (!services.Driver || !services.Driver->ReadCard(cardNo)) {
        outcome = failure(Consts::DriverReadFailed, Consts::ReadCardFailed);
      } else if (cardNo == 0) {
        // Card number 0 is reported as a blank card and counts as a failure.
        outcome = Consts::TestBlankCardRead;
      } else {
        outcome = FormatText(Consts::DriverRead, std::to_string(cardNo));
        failed = false;
      }
    } else {
      if (services.Driver && services.Driver->EraseCard()) {
        outcome = Consts::DriverErased;
        failed = false;
      } else {
        outcome = failure(Consts::DriverEraseFailed, Consts::EraseCardFailed);
      }
    }
  } catch (const std::exception& e) {
    // Any exception above, an unknown encoder included, becomes the outcome in the issue, read or
    // erase failure format.
    const char* format = action == "issue"  ? Consts::DriverIssueFailed
                         : action == "read" ? Consts::DriverReadFailed
                                            : Consts::DriverEraseFailed;
    outcome = FormatText(format, e.what());
    failed = true;
  }
  // On the panel and in the log, who did what and how it went.
  const char* operation = action == "issue"   ? "IssueCard"
                          : action == "read"  ? "ReadCard"
                          : action == "erase" ? "EraseCard"
                                              : "";
  // Every attempt is logged with the peer and the operation, and with the requested name when no
  // encoder has it.
  Say(FormatText(Consts::WebConsoleSays,
                 FormatTexts(Consts::WebCardAction,
                             {PeerOf(ARequest), OperationName(operation), encoder ? encoder->Name : name, outcome})));
  SendPage(AResponse, PageHtml("cards", "卡片工具", CardsBody(*session, ARequest, outcome, failed), session->FormToken),
           200);
}

// ---- records ----

namespace {

// The records a page or a download asks for, or why the request names none.
struct TRecordQuery {
  TRecordRange Range;
  std::string Problem;
};

TRecordQuery QueryOf(const httplib::Request& ARequest, bool ADefaultToday) {
  TRecordQuery query;
  TRecordRange& range = query.Range;
  // Both ends default to today only when ADefaultToday is set; otherwise an absent end means no
  // bound.
  const std::string today = DateToStr(Now());
  const std::string from = ARequest.has_param("from") ? Param(ARequest, "from") : (ADefaultToday ? today : "");
  const std::string to = ARequest.has_param("to") ? Param(ARequest, "to") : (ADefaultToday ? today : "");
  const std::string room = TrimBlanks(Param(ARequest, "room"));
  // ExportDay gives the day or nothing. A later problem replaces an earlier one, so only the last
  // is shown.
  if (!from.empty() && !(range.From = ExportDay(from))) query.Problem = FormatText(Consts::WebNotADay, from);
  if (!to.empty() && !(range.To = ExportDay(to))) query.Problem = FormatText(Consts::WebNotADay, to);
  // Reversed days are caught only when both ends read.
  if (range.From && range.To && *range.From > *range.To) query.Problem = Consts::WebDaysReversed;
  if (!room.empty()) range.Room = room;
  return query;
}

}  // namespace

// The records of ARange, from the store the host keeps them in.
static void ReadRecords(const TWebHost& AHost, const TRecordRange& ARange, const TRecordRow& ARow) {
  // A shared-store setting reads over PostgreSQL; otherwise the local database file at
  // DatabasePath is read.
  if (IsSharedStoreSetting(AHost.Settings.Database)) {
    ReadPgIssueRecords(AHost.Settings.Database, ARange, ARow);
    return;
  }
  ReadIssueRecords(AHost.DatabasePath, ARange, ARow);
}

void TWebConsole::Records(const httplib::Request& ARequest, httplib::Response& AResponse) {
  const auto session = NeedSession(ARequest, AResponse);
  if (!session) return;
  // Today is the default only when neither date was sent, so a submitted form with both dates
  // empty lists every day.
  const TRecordQuery query = QueryOf(ARequest, !ARequest.has_param("from") && !ARequest.has_param("to"));
  const TRecordRange& range = query.Range;
  std::string body =
      "<form class=\"panel\" method=\"get\" action=\"/records\"><div class=\"row\">"
      "<label for=\"room\">房间：</label><input type=\"text\" id=\"room\" name=\"room\" value=\"" +
      HtmlEscaped(range.Room.value_or("")) +
      "\" placeholder=\"全部\"><label for=\"from\">从</label><input type=\"date\" id=\"from\" name=\"from\" value=\"" +
      HtmlEscaped(range.From.value_or("")) +
      "\"><label for=\"to\">到</label><input type=\"date\" id=\"to\" name=\"to\" value=\"" +
      HtmlEscaped(range.To.value_or("")) + "\"><button type=\"submit\" id=\"search\">查询</button>";
  // The download link repeats the shown filters, so the CSV holds the same records without the
  // 1000-row cut.
  const std::string csv = "/records.csv?room=" + UrlEncoded(range.Room.value_or("")) +
                          "&from=" + UrlEncoded(range.From.value_or("")) + "&to=" + UrlEncoded(range.To.value_or(""));
  body += "<a id=\"download\" href=\"" + HtmlEscaped(csv) + "\" download>下载 CSV</a></div></form>";
  if (!query.Problem.empty()) {
    body += OutcomeHtml(query.Problem, true);
  } else {
    try {
      // One row more than is shown tells that there are more.
      std::vector<std::vector<std::string>> rows;
      ReadRecords(FHost, range, [&rows](const std::vector<std::string>& AFields) {
        rows.push_back(AFields);
        // Returning false after the 1001st row stops the reading; that extra row only shows that
        // more exist and is dropped below.
        return rows.size() <= RecordsShown;
      });
      const bool cut = rows.size() > RecordsShown;
      if (cut) rows.pop_back();
      body += "<p class=\"note\" id=\"count\">共 " + std::to_string(rows.size()) + " 条" +
              (cut ? "（只显示前 " + std::to_string(RecordsShown) + " 条，全部记录请下载 CSV）" : std::string()) +
              "</p><table id=\"records\"><tr>";
      // The columns by the names the desk knows them by; the CSV keeps the store's.
      static const char* const captions[] = {"登记号",   "卡号",   "房间",     "卡类型",   "房间起始时间", "入住时间",
                                             "离店时间", "复制卡", "客人姓名", "操作时间", "发卡器"};
      // Keeps the captions in step with the store's columns at compile time.
      static_assert(std::size(captions) == IssueRecordColumns.size());
      for (const char* caption : captions) body += std::string("<th>") + caption + "</th>";
      body += "</tr>";
      for (const std::vector<std::string>& row : rows) {
        body += "<tr>";
        for (const std::string& cell : row) body += "<td>" + HtmlEscaped(cell) + "</td>";
        body += "</tr>";
      }
      body += "</table>";
    } catch (const std::exception& e) {
      body += OutcomeHtml(FormatText(Consts::WebRecordsUnreadable, e.what()), true);
    }
  }
  SendPage(AResponse, PageHtml("records", "发卡记录", body, session->FormToken));
}

void TWebConsole::RecordsCsv(const httplib::Request& ARequest, httplib::Response& AResponse) {
  const auto session = NeedSession(ARequest, AResponse);
  if (!session) return;
  // There is no default to today here, so a link without dates downloads every record.
  const TRecordQuery query = QueryOf(ARequest, false);
  if (!query.Problem.empty()) {
    AResponse.status = 400;
    AResponse.set_content(query.Problem + "\n", "text/plain; charset=utf-8");
    return;
  }
  // The whole CSV is built in memory first, so a read error answers 500 instead of sending part of
  // a file.
  std::ostringstream out;
  try {
    ExportRows([&](const TRecordRow& ARow) { ReadRecords(FHost, query.Range, ARow); }, out);
  } catch (const std::exception& e) {
    AResponse.status = 500;
    AResponse.set_content(FormatText(Consts::WebRecordsUnreadable, e.what()) + "\n", "text/plain; charset=utf-8");
    return;
  }
  // A missing end names the file with "all", as in issue-records-all-all.csv.
  AResponse.set_header("Content-Disposition", "attachment; filename=\"issue-records-" +
                                                  query.Range.From.value_or("all") + "-" +
                                                  query.Range.To.value_or("all") + ".csv\"");
  AResponse.set_content(out.str(), "text/csv; charset=utf-8");
}

// ---- settings ----

std::string TWebConsole::SettingsBody(const TWebSessions::TSession& ASession, const std::string& AOutcome,
                                      bool AFailed) {
  // The file is read afresh for each page, so the page shows what is stored, which for restart
  // settings may differ from what runs. PortName and AgentNum come from the live option.
  const TIniFile ini(FHost.DoorlockSettings.IniPath);
  const std::string cardYearBase = StoredText(ini, "CardYearBase", TOption::DefaultCardYearBase);
  const std::string encoderWait = StoredText(ini, "EncoderWaitSeconds", TOption::DefaultEncoderWaitSeconds);
  std::string encoders;
  for (const auto& [port, portName] : ini.ReadSectionLines(EncodersSection)) encoders += port + "=" + portName + "\n";

  std::string html = OutcomeHtml(AOutcome, AFailed);
  html += "<form class=\"panel\" method=\"post\" action=\"/settings\" id=\"settings-form\">" +
          TokenField(ASession.FormToken) + "<h2>门锁参数 [DoorlockOption]</h2><div class=\"fields\">";
  html +=
      "<div class=\"row\"><label for=\"PortName\">设置端口</label><input type=\"text\" id=\"PortName\" "
      "name=\"PortName\" list=\"ports\" value=\"" +
      HtmlEscaped(FHost.DoorlockSettings.PortName()) + "\"><datalist id=\"ports\">";
  // Suggestions only; the field takes any text.
  for (int i = 1; i <= 8; ++i) html += "<option value=\"COM" + std::to_string(i) + "\">";
  html += "</datalist><span class=\"note\">立即生效</span></div>";
  html +=
      "<div class=\"row\"><label for=\"AgentNum\">代理标识</label><input type=\"text\" id=\"AgentNum\" "
      "name=\"AgentNum\" value=\"" +
      HtmlEscaped(FHost.DoorlockSettings.AgentNum()) + "\"><span class=\"note\">立即生效</span></div>";
  html +=
      "<div class=\"row\"><label for=\"CardYearBase\">门锁时钟周期起始年 CardYearBase</label><input type=\"text\" "
      "id=\"CardYearBase\" name=\"CardYearBase\" value=\"" +
      HtmlEscaped(cardYearBase) + "\"><span class=\"note\">重启后生效</span></div>";
  html +=
      "<div class=\"row\"><label for=\"EncoderWaitSeconds\">请求等待发卡器的秒数 EncoderWaitSeconds</label><input "
      "type=\"text\" id=\"EncoderWaitSeconds\" name=\"EncoderWaitSeconds\" value=\"" +
      HtmlEscaped(encoderWait) + "\"><span class=\"note\">重启后生效</span></div>";
  for (const TDoorlockSwitch& item : DoorlockSwitches) {
    // A missing or unreadable value shows as 0, and a switch counts as ticked for any non-zero
    // number.
    const std::int32_t value = DoorlockNumber(ini, item.Key, 0);
    html += std::string("<div class=\"row\"><label for=\"") + item.Key + "\">" + item.Caption + "</label>";
    if (item.Switch)
      html += std::string("<input type=\"checkbox\" id=\"") + item.Key + "\" name=\"" + item.Key + "\" value=\"1\"" +
              (value != 0 ? " checked" : "") + ">";
    else
      html += std::string("<input type=\"text\" id=\"") + item.Key + "\" name=\"" + item.Key + "\" value=\"" +
              std::to_string(value) + "\">";
    html += "<span class=\"note\">重启后生效</span></div>";
  }
  // Marks that the checkboxes were on this form, because an unticked box sends nothing.
  html += "</div><input type=\"hidden\" name=\"switches\" value=\"1\">";
  html +=
      "<h2>更多发卡器 [Encoders]</h2><p class=\"note\">每行一个：监听端口=串口，例如 8887=COM2；重启后生效。</p>"
      "<textarea id=\"Encoders\" name=\"Encoders\" spellcheck=\"false\">" +
      HtmlEscaped(encoders) + "</textarea>";
  html += "<div class=\"row\"><button type=\"submit\" id=\"save\">保存</button></div></form>";

  html += "<form class=\"panel\" method=\"post\" action=\"/password\" id=\"password-form\">" +
          TokenField(ASession.FormToken) + "<h2>更改管理员密码</h2><div class=\"fields\">";
  html +=
      "<div class=\"row\"><label for=\"current\">当前密码：</label><input type=\"password\" id=\"current\" "
      "name=\"current\" autocomplete=\"current-password\"><span class=\"note\"></span></div>"
      "<div class=\"row\"><label for=\"new\">新密码：</label><input type=\"password\" id=\"new\" name=\"new\" "
      "autocomplete=\"new-password\"><span class=\"note\"></span></div>"
      "<div class=\"row\"><label for=\"confirm\">新密码确认：</label><input type=\"password\" id=\"confirm\" "
      "name=\"confirm\" autocomplete=\"new-password\"><span class=\"note\"></span></div>"
      "</div><div class=\"row\"><button type=\"submit\" id=\"change-password\">更改密码</button></div></form>";
  return html;
}

void TWebConsole::SettingsPage(const httplib::Request& ARequest, httplib::Response& AResponse) {
  const auto session = NeedSession(ARequest, AResponse);
  if (!session) return;
  SendPage(AResponse, PageHtml("settings", "设置", SettingsBody(*session, "", false), session->FormToken));
}

// Checks the whole form and collects its changes in the in-memory file, then writes the file once
// and applies the port and agent number at once.
void TWebConsole::SaveSettings(const httplib::Request& ARequest, httplib::Response& AResponse) {
  const auto session = NeedForm(ARequest, AResponse);
  if (!session) return;
  std::string outcome;
  bool failed = false;
  try {
    // Makes this save wait for any other save and for ChangePassword's Save.
    std::lock_guard lock(FSettingsLock);
    TOption& option = FHost.DoorlockSettings;
    TIniFile ini(option.IniPath);
    // Fails early on an unreadable file, before anything changes.
    ini.CheckReadable();
    std::vector<std::string> changed, restart;
    // Writes a key into the in-memory file only when its text changed. It records the key for the
    // outcome and, with ARestart, for the restart note.
    const auto note = [&](const char* AKey, const std::string& AOld, const std::string& ANew, bool ARestart) {
      if (AOld == ANew) return;
      ini.WriteString(DoorlockSection, AKey, ANew);
      changed.push_back(AKey);
      if (ARestart) restart.push_back(AKey);
    };
    const std::string portName = TrimBlanks(Param(ARequest, "PortName"));
    const std::string agentNum = TrimBlanks(Param(ARequest, "AgentNum"));
    const std::string cardYearBase = TrimBlanks(Param(ARequest, "CardYearBase"));
    const std::string encoderWait = TrimBlanks(Param(ARequest, "EncoderWaitSeconds"));
    // Both values are checked before any note, and nothing reaches disk before UpdateFile at the
    // end, so any throw in this block leaves the file as it was.
    if (!TOption::ParseCardYearBase(cardYearBase))
      throw std::invalid_argument(FormatText(Consts::WebBadCardYearBase, cardYearBase));
    // Must be a plain decimal from 1 to 3600; "0x10" is refused here even though ParseInt32 would
    // take it.
    if (const std::optional<std::int64_t> seconds = ReadDecimalInt64(encoderWait);
        !seconds || *seconds < 1 || *seconds > 3600)
      throw std::invalid_argument(FormatText(Consts::WebBadEncoderWait, encoderWait));
    note("PortName", option.PortName(), portName, false);
    note("AgentNum", option.AgentNum(), agentNum, false);
    // Compared with the file's text, not the running value, so a change still waiting for a
    // restart is not written again.
    note("CardYearBase", StoredText(ini, "CardYearBase", TOption::DefaultCardYearBase), cardYearBase, true);
    note("EncoderWaitSeconds", StoredText(ini, "EncoderWaitSeconds", TOption::DefaultEncoderWaitSeconds), encoderWait,
         true);
    for (const TDoorlockSwitch& item : DoorlockSwitches) {
      const std::int32_t old = DoorlockNumber(ini, item.Key, 0);
      std::int32_t value = 0;
      // A form without these fields (an older page, a script) leaves them as they are; an
      // unticked box is sent as nothing, so the form says that it had them.
      if (item.Switch) {
        if (!ARequest.has_param("switches")) continue;
        value = ARequest.has_param(item.Key) ? 1 : 0;
        // Compared by truth, so a stored 2 with the box ticked is no change.
        if ((old != 0) == (value != 0)) continue;
      } else {
        if (!ARequest.has_param(item.Key)) continue;
        const std::string text = TrimBlanks(Param(ARequest, item.Key));
        const std::optional<std::int32_t> number = ParseInt32(text);
        if (!number) throw std::invalid_argument(FormatTexts(Consts::WebBadNumber, {item.Key, text}));
        value = *number;
        if (value == old) continue;
      }
      // An empty old text makes note write; the comparison was made above.
      note(item.Key, "", std::to_string(value), true);
    }

    // [Encoders]: the lines as typed, each "ListenPort=PortName".
    std::vector<TEncoderEntry> entries;
    // "8887=COM2" is taken; "8887", "0=COM2", "8887=" and a second "8887=..." line throw before
    // the file is written.
    std::istringstream lines(Param(ARequest, "Encoders"));
    for (std::string line; std::getline(lines, line);) {
      line = TrimBlanks(line);
      if (line.empty()) continue;
      const std::size_t eq = line.find('=');
      const std::string key = eq == std::string::npos ? line : TrimBlanks(line.substr(0, eq));
      const std::string value = eq == std::string::npos ? "" : TrimBlanks(line.substr(eq + 1));
      const std::optional<std::int64_t> port = ReadDecimalInt64(key);
      if (eq == std::string::npos || !port || *port < 1 || *port > 65535 || value.empty())
        throw std::invalid_argument(FormatText(Consts::WebBadEncoderLine, line));
      // Ports are compared as typed, so "08887" and "8887" count as different.
      for (const TEncoderEntry& entry : entries)
        if (entry.Port == key) throw std::invalid_argument(FormatText(Consts::WebEncoderTwice, key));
      entries.push_back({key, value});
    }
    const auto stored = ini.ReadSectionLines(EncodersSection);
    bool encodersChanged = false;
    // Stored ports missing from the text are deleted; the others are written only when their port
    // name changed.
    for (const auto& [key, value] : stored) {
      const auto kept = std::find_if(entries.begin(), entries.end(),
                                     [&port = key](const TEncoderEntry& e) { return e.Port == port; });
      if (kept == entries.end()) {
        ini.DeleteKey(EncodersSection, key);
        encodersChanged = true;
      }
    }
    for (const TEncoderEntry& entry : entries) {
      const auto old = ini.ReadString(EncodersSection, entry.Port);
      if (old && *old == entry.PortName) continue;
      ini.WriteString(EncodersSection, entry.Port, entry.PortName);
      encodersChanged = true;
    }
    if (encodersChanged) {
      changed.push_back("[Encoders]");
      restart.push_back("[Encoders]");
    }

    if (changed.empty()) {
      outcome = Consts::WebNothingChanged;
    } else {
      // Only now does the in-memory file reach disk, once for all the changes.
      ini.UpdateFile();
      // The port and the agent number serve the next card call already.
      option.SetCardSettings(portName, agentNum);
      std::string keys;
      for (const std::string& key : changed) keys += (keys.empty() ? "" : "、") + key;
      Say(FormatText(Consts::WebConsoleSays, FormatTexts(Consts::WebSettingsSaved, {PeerOf(ARequest), keys})));
      outcome = FormatText(Consts::WebSaved, keys);
      if (!restart.empty()) {
        std::string later;
        for (const std::string& key : restart) later += (later.empty() ? "" : "、") + key;
        outcome += FormatText(Consts::WebRestartFor, later);
      }
      // The checker's remarks on the new port, agent number and base follow the outcome but do not
      // undo the save.
      const std::string problem = Q518::SettingsProblem(portName, agentNum, cardYearBase);
      if (!problem.empty()) outcome += "；" + problem;
    }
  } catch (const std::exception& e) {
    // The exception's message is shown on the settings page as a failure.
    outcome = e.what();
    failed = true;
  }
  SendPage(AResponse, PageHtml("settings", "设置", SettingsBody(*session, outcome, failed), session->FormToken));
}

void TWebConsole::ChangePassword(const httplib::Request& ARequest, httplib::Response& AResponse) {
  const auto session = NeedForm(ARequest, AResponse);
  if (!session) return;
  std::string outcome;
  bool failed = true;
  const std::string address = PeerOf(ARequest);
  // A locked address cannot try the current password at all.
  if (FSessions.LockedFor(address, TClock::now()) > TClock::duration::zero()) {
    outcome = FormatText(Consts::WebLockedOut, "60");
  } else {
    bool right = false;
    {
      std::lock_guard lock(FPasswordLock);
      right = FHost.Settings.CheckPassword(TrimBlanks(Param(ARequest, "current")));
    }
    const std::string password = TrimBlanks(Param(ARequest, "new"));
    if (!right) {
      // A wrong current password counts toward the address's lockout, like a failed login; the
      // lockout is announced only on the next try.
      FSessions.Wrong(address, TClock::now());
      Say(FormatText(Consts::WebConsoleSays, FormatText(Consts::WebWrongPassword, address)));
      outcome = Consts::WrongPassword;
    } else if (password != TrimBlanks(Param(ARequest, "confirm"))) {
      outcome = Consts::PasswordsDiffer;
    } else {
      try {
        // FSettingsLock is taken before FPasswordLock; elsewhere each is taken alone.
        std::lock_guard settingsLock(FSettingsLock);
        std::lock_guard lock(FPasswordLock);
        FHost.Settings.SetPassword(password);
        FHost.Settings.Save();
        outcome = Consts::PasswordChanged;
        failed = false;
      } catch (const std::exception& e) {
        outcome = e.what();
      }
      if (!failed) {
        // Every other session ends, while the one that changed the password stays.
        FSessions.CloseAllBut(session->Id);
        Say(FormatText(Consts::WebConsoleSays, FormatText(Consts::WebPasswordChanged, address)));
      }
    }
  }
  SendPage(AResponse, PageHtml("settings", "设置", SettingsBody(*session, outcome, failed), session->FormToken));
}

// ---- monitoring ----

std::vector<std::string> TWebConsole::Problems() {
  // Encoders not probed yet do not count as problems; only a last probe without an answer does.
  std::vector<std::string> problems;
  if (FHost.ListenerProblem)
    if (const std::string problem = FHost.ListenerProblem(); !problem.empty()) problems.push_back(problem);
  std::lock_guard lock(FProbeLock);
  for (std::size_t i = 0; i < FHost.Encoders.size(); ++i)
    if (FProbes[i] && !FProbes[i]->Answered)
      problems.push_back(FormatTexts(Consts::WebEncoderNotAnswering, {FHost.Encoders[i].Name, FProbes[i]->Line}));
  return problems;
}

void TWebConsole::Healthz(const httplib::Request&, httplib::Response& AResponse) {
  const std::vector<std::string> problems = Problems();
  // Answers 200 with "ok" when nothing is wrong, otherwise 503 with one problem per line.
  if (problems.empty()) {
    AResponse.set_content("ok\n", "text/plain; charset=utf-8");
    return;
  }
  std::string text;
  for (const std::string& problem : problems) text += problem + "\n";
  AResponse.status = 503;
  AResponse.set_content(text, "text/plain; charset=utf-8");
}

void TWebConsole::Metrics(const httplib::Request&, httplib::Response& AResponse) {
  std::string out;
  out += "# HELP velmor_build_info The running version.\n# TYPE velmor_build_info gauge\n";
  // VELMOR_VERSION must be a string literal, because it is joined to the literals beside it at
  // compile time.
  out += "velmor_build_info{version=\"" VELMOR_VERSION "\"} 1\n";
  out += "# HELP velmor_uptime_seconds Seconds since the web console started.\n# TYPE velmor_uptime_seconds gauge\n";
  out += "velmor_uptime_seconds " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(TClock::now() - FStarted).count()) + "\n";
  const std::string problem = FHost.ListenerProblem ? FHost.ListenerProblem() : std::string();
  out += "# HELP velmor_listener_up Whether the request listener serves.\n# TYPE velmor_listener_up gauge\n";
  out += std::string("velmor_listener_up ") + (problem.empty() ? "1" : "0") + "\n";
  FPanel.WriteMetrics(out);
  out += "# HELP velmor_encoder_waiting Requests holding or waiting for the encoder.\n";
  out += "# TYPE velmor_encoder_waiting gauge\n";
  for (const TWebEncoder& encoder : FHost.Encoders)
    out += "velmor_encoder_waiting{encoder=\"" + MetricsLabel(encoder.Name) + "\"} " +
           std::to_string(encoder.Services.EncoderTurns().Busy()) + "\n";
  out += "# HELP velmor_encoder_answering Whether the encoder answered its last probe.\n";
  out += "# TYPE velmor_encoder_answering gauge\n";
  {
    std::lock_guard lock(FProbeLock);
    // An encoder not probed yet has no answering sample at all.
    for (std::size_t i = 0; i < FHost.Encoders.size(); ++i)
      if (FProbes[i])
        out += "velmor_encoder_answering{encoder=\"" + MetricsLabel(FHost.Encoders[i].Name) + "\"} " +
               (FProbes[i]->Answered ? "1" : "0") + "\n";
  }
  // The outbox and reachability gauges appear only when a store is kept.
  if (FHost.Store) {
    const TRecordStore::THealth health = FHost.Store->Health();
    out += "# HELP velmor_outbox_entries Record writes waiting to reach the store.\n";
    out += "# TYPE velmor_outbox_entries gauge\nvelmor_outbox_entries " + std::to_string(health.Waiting) + "\n";
    out += "# HELP velmor_store_reachable Whether the record store answered last.\n";
    out += "# TYPE velmor_store_reachable gauge\nvelmor_store_reachable " + std::string(health.Reachable ? "1" : "0") +
           "\n";
  }
  // The plain-text metrics exposition format, version 0.0.4.
  AResponse.set_content(out, "text/plain; version=0.0.4; charset=utf-8");
}
