/*
 * Runs the web console end to end over HTTP, and checks its session store and panel directly.
 * Start writes an Option.ini for the test, loads it twice (doorlock options and system options),
 * builds a driver over an encoder port that does not exist, then starts the console and an httplib
 * client that does not follow redirects. The console tests log in with "admin", take a fresh form
 * token from a page before each post, and compare the bytes of Option.ini before and after.
 * TKeptLines keeps every line the console logs so tests can search them, and TWebSessions and
 * TWebPanel are driven with times and activities the test chooses.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HostFiles.h"
#include "Option.h"
#include "Q518Doorlock.h"
#include "SysOption.h"
#include "TestSupport.h"
#include "WebClient.h"
#include "WebConsole.h"
#include "WebPanel.h"
#include "WebSessions.h"

using namespace velmor_test;

namespace {

using TClock = std::chrono::steady_clock;

// The lines the console says, kept for the test.
class TKeptLines final : public TInfoMemo {
public:
  void AddLine(const std::string& ALine) override {
    // Both AddLine and Has take FLock, so a search never walks the vector while a line is being
    // appended.
    std::lock_guard lock(FLock);
    FLines.push_back(ALine);
  }
  // A substring match over every kept line, so Has("wrong") is true if the text appears anywhere
  // in any line.
  bool Has(const std::string& APart) const {
    std::lock_guard lock(FLock);
    for (const std::string& line : FLines)
      if (line.find(APart) != std::string::npos) return true;
    return false;
  }

private:
  // Mutable so that the const Has can lock it.
  mutable std::mutex FLock;
  std::vector<std::string> FLines;
};

// A console on a free port over an Option.ini of the test's own, with one encoder whose port
// cannot exist (its card calls fail at once, and nothing reaches a device).
class WebConsole : public ::testing::Test {
protected:
  void Start(const std::string& AExtraSysOption = "") {
    Port = FreePort();
    // AExtraSysOption lands inside [SysOption], so it must end in "\r\n". The "; kept as it is"
    // line gives the save tests a fixed point to check that untouched lines survive byte for byte.
    WriteFile(Dir.File("Option.ini"), "[SysOption]\r\nDoorlockPortNo=18886\r\nWebPortNo=" + std::to_string(Port) +
                                          "\r\nWebProbeSeconds=0\r\n" + AExtraSysOption +
                                          "[DoorlockOption]\r\nPortName=" + Dir.File("no-such-tty") +
                                          "\r\nAgentNum=258\r\nCardYearBase=2016\r\n; kept as it is\r\n"
                                          "[Encoders]\r\n8887=" +
                                          Dir.File("no-such-tty-2") + "\r\n");
    // The order matters: Driver is built over Doorlock, and the console over the host and Panel,
    // so each must exist before the next.
    Doorlock.emplace(Dir.File("Option.ini"));
    Doorlock->Load();
    Settings.emplace(Dir.File("Option.ini"));
    Settings->Load();
    Driver.emplace(*Doorlock);
    TWebHost host{*Doorlock, *Settings, nullptr, Dir.File("Client.db"), {}, {}, {}};
    // The encoder's port name is read through the lambda on each call, so a PortName saved from
    // the page is seen without rebuilding the host.
    host.Encoders.push_back({"18886", [this] { return Doorlock->PortName(); },
                             TDoorlockServices{*Settings, &*Driver, nullptr, &Turns, "", std::chrono::seconds(1)}});
    Panel.emplace(Lines);
    Console.emplace(std::move(host), *Panel);
    Console->Listener([] { return std::string(); }, [] { return std::uint16_t{18886}; });
    Console->Start(Lines);
    // An ASSERT inside Start only leaves Start; the calling test goes on after a failure here.
    ASSERT_EQ(Console->Port(), Port);
    Client.emplace("127.0.0.1", Port);
    // Redirects are left unfollowed so tests see the 303 and its Location header themselves.
    Client->set_follow_location(false);
  }

  std::string Login(const std::string& APassword, int* AStatus = nullptr) { return LogIn(*Client, APassword, AStatus); }

  TTempDir Dir;
  std::uint16_t Port = 0;
  TKeptLines Lines;
  TEncoderTurns Turns;
  std::optional<TOption> Doorlock;
  std::optional<TSysOption> Settings;
  std::optional<TQ518Doorlock> Driver;
  std::optional<TWebPanel> Panel;
  std::optional<TWebConsole> Console;
  std::optional<httplib::Client> Client;
};

}  // namespace

TEST_F(WebConsole, PagesBehindTheLoginAskForItAndFormsWithoutTheirTokenDoNothing) {
  Start();
  // Without a session each page answers 303, and rfind with position 0 checks that Location begins
  // with "/login?next=".
  for (const char* page : {"/cards", "/records", "/settings", "/records.csv"}) {
    const auto answer = Client->Get(page);
    EXPECT_EQ(answer->status, 303) << page;
    EXPECT_EQ(answer->get_header_value("Location").rfind("/login?next=", 0), 0u) << page;
  }
  // Forms posted without a session get 401 rather than a redirect.
  for (const char* form : {"/cards", "/settings", "/password", "/logout"})
    EXPECT_EQ(Client->Post(form, httplib::Params{{"action", "read"}})->status, 401) << form;
  for (const char* open : {"/status", "/activity", "/healthz", "/metrics", "/static/app.js"})
    EXPECT_EQ(Client->Get(open)->status, 200) << open;

  const std::string session = Login("admin");
  ASSERT_FALSE(session.empty());
  const httplib::Headers cookie{{"Cookie", session}};
  const std::string before = ReadFile(Dir.File("Option.ini"));
  // No token, another session's token, a token that is not one.
  for (const std::string& token : {std::string(), FormToken(Client->Get("/login")->body), std::string(64, '0')}) {
    httplib::Params form{
        {"PortName", "COM7"}, {"AgentNum", "1"}, {"CardYearBase", "2016"}, {"EncoderWaitSeconds", "15"}};
    if (!token.empty()) form.emplace("token", token);
    EXPECT_EQ(Client->Post("/settings", cookie, form)->status, 403);
  }
  EXPECT_EQ(ReadFile(Dir.File("Option.ini")), before);
  EXPECT_EQ(Doorlock->PortName(), Dir.File("no-such-tty"));
  // Logged out, the cookie opens nothing.
  const std::string token = FormToken(Client->Get("/settings", cookie)->body);
  EXPECT_EQ(Client->Post("/logout", cookie, httplib::Params{{"token", token}})->status, 303);
  EXPECT_EQ(Client->Get("/settings", cookie)->status, 303);
}

TEST_F(WebConsole, FiveWrongPasswordsLockTheAddressOutEvenForTheRightOne) {
  Start();
  int status = 0;
  // Four wrong passwords each get 401. The fifth gets 429, and after that even the right password
  // gets 429.
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(Login("wrong", &status).empty());
    EXPECT_EQ(status, 401);
  }
  EXPECT_TRUE(Login("wrong", &status).empty());
  EXPECT_EQ(status, 429);
  EXPECT_TRUE(Login("admin", &status).empty());
  EXPECT_EQ(status, 429);
  EXPECT_TRUE(Lines.Has("来自 127.0.0.1 的密码连续错误 5 次"));
  // The log names the address, never what was typed.
  EXPECT_FALSE(Lines.Has("wrong"));
}

TEST(WebSessions, TheLockoutAndTheIdleLimitEndOnTime) {
  TWebSessions sessions;
  const auto t0 = TClock::now();
  // The loop runs MostWrongPasswords - 1 times with false; the call that reaches the limit returns
  // true.
  for (int i = 1; i < TWebSessions::MostWrongPasswords; ++i) EXPECT_FALSE(sessions.Wrong("10.0.0.1", t0));
  EXPECT_TRUE(sessions.Wrong("10.0.0.1", t0));
  // The lockout still holds at 59 s and is over at 61 s, and another address is never affected.
  EXPECT_GT(sessions.LockedFor("10.0.0.1", t0 + std::chrono::seconds(59)), TClock::duration::zero());
  EXPECT_EQ(sessions.LockedFor("10.0.0.2", t0), TClock::duration::zero());
  EXPECT_EQ(sessions.LockedFor("10.0.0.1", t0 + std::chrono::seconds(61)), TClock::duration::zero());

  const auto a = sessions.Open(t0);
  const auto b = sessions.Open(t0);
  EXPECT_NE(a.Id, b.Id);
  EXPECT_NE(a.FormToken, a.Id);
  // Each use starts the idle time again; past 15 minutes without one, the session is over.
  EXPECT_TRUE(sessions.Find(a.Id, t0 + std::chrono::minutes(14)));
  // The use at 14 minutes restarts the idle time, so 28 minutes is only 14 minutes idle; b was
  // never used, so at 16 minutes it is gone.
  EXPECT_TRUE(sessions.Find(a.Id, t0 + std::chrono::minutes(28)));
  EXPECT_FALSE(sessions.Find(b.Id, t0 + std::chrono::minutes(16)));
  // Closing every session but b removes a even though a is still fresh.
  sessions.CloseAllBut(b.Id);
  EXPECT_FALSE(sessions.Find(a.Id, t0 + std::chrono::minutes(29)));
}

TEST_F(WebConsole, SavingChangesTheLinesOfTheChangedKeysAloneAndThePortAtOnce) {
  Start();
  const httplib::Headers cookie{{"Cookie", Login("admin")}};
  const std::string before = ReadFile(Dir.File("Option.ini"));
  // Each save fetches a new token from the settings page before posting.
  const auto save = [&](const std::string& AAgent, const std::string& AEncoders) {
    const std::string token = FormToken(Client->Get("/settings", cookie)->body);
    return Client->Post("/settings", cookie,
                        httplib::Params{{"token", token},
                                        {"PortName", Doorlock->PortName()},
                                        {"AgentNum", AAgent},
                                        {"CardYearBase", "2016"},
                                        {"EncoderWaitSeconds", "15"},
                                        {"Encoders", AEncoders}});
  };
  const std::string encoders = "8887=" + Dir.File("no-such-tty-2") + "\n";
  auto answer = save("259", encoders);
  ASSERT_EQ(answer->status, 200);
  EXPECT_NE(answer->body.find("已保存：AgentNum"), std::string::npos);
  std::string expected = before;
  // 12 is the length of "AgentNum=258", so only the value changes.
  expected.replace(expected.find("AgentNum=258"), 12, "AgentNum=259");
  EXPECT_EQ(ReadFile(Dir.File("Option.ini")), expected);
  EXPECT_EQ(Doorlock->AgentNum(), "259");  // the next card call's

  // An encoder line taken out goes with its line break; one added says it needs a restart.
  answer = save("259", "8888=COM9\r\n");
  EXPECT_NE(answer->body.find("[Encoders] 需要重新启动程序才能生效"), std::string::npos);
  // The form sent the line ending in "\n", but the file line ends in "\r\n". So the file line is
  // encoders.size() + 1 long, and replacing that span takes the whole line and its break.
  expected.replace(expected.find("8887="), encoders.size() + 1, "8888=COM9\r\n");
  EXPECT_EQ(ReadFile(Dir.File("Option.ini")), expected);

  // A value the host cannot take is refused whole: nothing is written.
  for (const char* bad : {"8889", "8889=", "x=COM2", "70000=COM2", "8888=COM2\n8888=COM3"}) {
    answer = save("300", bad);
    EXPECT_NE(answer->body.find("未保存"), std::string::npos) << bad;
    EXPECT_EQ(ReadFile(Dir.File("Option.ini")), expected) << bad;
  }
  EXPECT_EQ(Doorlock->AgentNum(), "259");
}

// The delays and switches are written as numbers, the box ticked or not; a form that does not
// carry them (an older page) leaves them as they are.
TEST_F(WebConsole, TheDelaysAndSwitchesAreWrittenOnlyWhenTheFormCarriesThem) {
  Start();
  const httplib::Headers cookie{{"Cookie", Login("admin")}};
  const auto save = [&](httplib::Params AMore) {
    const std::string token = FormToken(Client->Get("/settings", cookie)->body);
    httplib::Params form{{"token", token},         {"PortName", Doorlock->PortName()}, {"AgentNum", "258"},
                         {"CardYearBase", "2016"}, {"EncoderWaitSeconds", "15"},       {"Encoders", ""}};
    // httplib::Params is a multimap, so the extra fields are added beside the base fields. The
    // base form carries no delays or switches.
    form.insert(AMore.begin(), AMore.end());
    return Client->Post("/settings", cookie, form)->body;
  };
  // The [Encoders] line of the fixture goes with the first save; the rest is checked from here.
  save({});
  const std::string before = ReadFile(Dir.File("Option.ini"));
  // " 5 " is written as 5. The new keys go in just before the "; kept" line, DelayMinutes first.
  EXPECT_NE(save({{"switches", "1"}, {"SaveDoorlockRecord", "1"}, {"DelayMinutes", " 5 "}, {"DelayMinutes2", "0"}})
                .find("DelayMinutes、SaveDoorlockRecord 需要重新启动程序才能生效"),
            std::string::npos);
  const std::string after = ReadFile(Dir.File("Option.ini"));
  EXPECT_EQ(after, before.substr(0, before.find("; kept")) + "DelayMinutes=5\r\nSaveDoorlockRecord=1\r\n" +
                       before.substr(before.find("; kept")));
  // Without the form's mark the unticked box is not taken for "off"; a number that is none is refused.
  EXPECT_NE(save({}).find("设置没有变化"), std::string::npos);
  EXPECT_NE(save({{"DelayMinutes", "soon"}}).find("DelayMinutes “soon” 须为整数，未保存"), std::string::npos);
  EXPECT_EQ(ReadFile(Dir.File("Option.ini")), after);
  // Unticked on the page: off.
  save({{"switches", "1"}, {"DelayMinutes", "5"}});
  EXPECT_NE(ReadFile(Dir.File("Option.ini")).find("SaveDoorlockRecord=0\r\n"), std::string::npos);
}

TEST_F(WebConsole, AnAddressOutsideTheListGetsNoPageAndIsLogged) {
  Start("WebAllowedClients=10.9.9.9, not-an-address\r\n");
  EXPECT_TRUE(Lines.Has("WebAllowedClients 中的“not-an-address”"));
  // Even the pages that are open without a login get 403 with an empty body.
  for (const char* page : {"/status", "/login", "/metrics", "/healthz"}) {
    const auto answer = Client->Get(page);
    EXPECT_EQ(answer->status, 403) << page;
    EXPECT_EQ(answer->body, "") << page;
  }
  EXPECT_TRUE(Lines.Has("网页控制台：拒绝来自 127.0.0.1 的连接"));
}

TEST_F(WebConsole, AnEncoderThatDoesNotAnswerItsProbeFailsTheHealthCheck) {
  Start();
  // Before any probe the check passes; after ProbeEncoders the encoder on the missing tty has not
  // answered.
  EXPECT_EQ(Client->Get("/healthz")->body, "ok\n");  // not probed yet
  Console->ProbeEncoders();
  const auto health = Client->Get("/healthz");
  EXPECT_EQ(health->status, 503);
  EXPECT_NE(health->body.find("发卡器 18886 上次探测无应答"), std::string::npos);
  const std::string metrics = Client->Get("/metrics")->body;
  EXPECT_NE(metrics.find("velmor_encoder_answering{encoder=\"18886\"} 0\n"), std::string::npos);
  EXPECT_NE(metrics.find("velmor_encoder_waiting{encoder=\"18886\"} 0\n"), std::string::npos);
}

TEST(WebPanel, MetricsNameOnlyKnownTypesAndCountEveryCardCallInItsBuckets) {
  TNullMemo memo;
  TWebPanel panel(memo);
  // Each call records one card call. The interface "门锁" shows up as "doorlock" in the labels, and
  // the duration is given in milliseconds.
  const auto request = [&](std::string AType, std::string AResult, std::int64_t AMs) {
    TRequestActivity activity;
    activity.Start = Now();
    activity.Interface = "门锁";
    activity.Operation = std::move(AType);
    activity.ResultCode = std::move(AResult);
    activity.DurationMs = AMs;
    activity.CardOperation = true;
    panel.AddActivity(activity);
  };
  request("IssueCard", "200", 150);
  request("IssueCard", "200", 3000);
  // A type with markup becomes "other" and an empty result "none"; an empty type becomes "none"
  // and the unknown result 999 "other".
  request("<script>\"x\"\n", "", 10);
  request("", "999", 10);
  std::string metrics;
  panel.WriteMetrics(metrics);
  EXPECT_NE(metrics.find("velmor_requests_total{interface=\"doorlock\",type=\"IssueCard\",result=\"200\"} 2\n"),
            std::string::npos);
  EXPECT_NE(metrics.find("type=\"other\",result=\"none\"} 1\n"), std::string::npos);
  EXPECT_NE(metrics.find("type=\"none\",result=\"other\"} 1\n"), std::string::npos);
  EXPECT_EQ(metrics.find("script"), std::string::npos);
  // Cumulative buckets: 10 ms, 10 ms, 150 ms and 3 s.
  EXPECT_NE(metrics.find("le=\"0.1\"} 2\n"), std::string::npos);
  EXPECT_NE(metrics.find("le=\"0.25\"} 3\n"), std::string::npos);
  EXPECT_NE(metrics.find("le=\"2\"} 3\n"), std::string::npos);
  EXPECT_NE(metrics.find("le=\"5\"} 4\n"), std::string::npos);
  EXPECT_NE(metrics.find("velmor_card_call_seconds_count{encoder=\"\"} 4\n"), std::string::npos);

  // The latest lines are kept, numbered on.
  for (int i = 0; i < 600; ++i) panel.AddLine("line " + std::to_string(i));
  const auto lines = panel.LinesAfter(0);
  ASSERT_EQ(lines.size(), TWebPanel::KeptLines);
  EXPECT_EQ(lines.back().Text, "line 599");
  EXPECT_EQ(lines.back().Seq, 604u);
  EXPECT_EQ(panel.LinesAfter(603).size(), 1u);
}
