// The web console of the headless host: status, live activity, card tools, records and settings in
// a browser, with /healthz and /metrics for monitoring. It serves on [SysOption] WebPortNo the
// addresses of WebAllowedClients; the card tools, records and settings ask for the administrator
// password first.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "AllowedClients.h"
#include "RefusedPeers.h"
#include "WebHost.h"
#include "WebPanel.h"
#include "WebSessions.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

class TInfoMemo;

class TWebConsole {
public:
  // Threads serving the console's connections, and the live activity streams open at once.
  static constexpr int Threads = 24;
  static constexpr int MostStreams = 16;
  // The pace the console serves at, at most, after a burst: a console, however many browsers ask
  // at once, never takes the processor from the card requests.
  static constexpr int DefaultRequestsPerSecond = 300;
  static constexpr int Burst = 60;

  // AHost: what the console shows and changes; APanel: the panel whose lines it shows. Both
  // outlive the console. Starts nothing.
  TWebConsole(TWebHost AHost, TWebPanel& APanel);
  ~TWebConsole();
  TWebConsole(const TWebConsole&) = delete;
  TWebConsole& operator=(const TWebConsole&) = delete;

  // Listens on WebPortNo (on ListenAddress, as the request listener) and says so on AMemo; with
  // WebPortNo 0 does nothing. A port that cannot be listened on is said on the
  // panel and in the log, and the host goes on without the console. Starts the encoders' probe.
  void Start(TInfoMemo& AMemo);
  // The request listener the status page and /healthz tell of: why it serves no requests now
  // (empty while it does), and its port. Set before Start.
  void Listener(std::function<std::string()> AProblem, std::function<std::uint16_t()> APort) {
    FHost.ListenerProblem = std::move(AProblem);
    FHost.ListenerPort = std::move(APort);
  }
  // Stops listening, ends the live streams and waits for the requests in progress.
  void Stop();
  // The port the console listens on; 0 when it does not.
  std::uint16_t Port() const { return FPort; }

  // The pace: requests a second after a burst; 0 for none (a fuzzing harness's own server).
  void SetPace(int ARequestsPerSecond) { FRequestsPerSecond = ARequestsPerSecond; }

  // Puts the console's pages on AServer: Start does it on its own server, a test or a fuzzing
  // harness on theirs.
  void Mount(httplib::Server& AServer);

  // What the last probe of an encoder found.
  struct TProbe {
    std::string Time;  // yyyy-MM-dd hh:mm:ss
    bool Answered = false;
    bool Card = false;  // a guest card lay on the encoder (Line: its number)
    std::string Line;
  };
  // Probes each encoder that is free now, once (the probe thread does it every WebProbeSeconds).
  void ProbeEncoders();

private:
  using TClock = std::chrono::steady_clock;

  // Each route's work; the request comes from an allowed address.
  void Status(const httplib::Request& ARequest, httplib::Response& AResponse);
  void Activity(const httplib::Request& ARequest, httplib::Response& AResponse);
  void Events(const httplib::Request& ARequest, httplib::Response& AResponse);
  void LoginPage(const httplib::Request& ARequest, httplib::Response& AResponse);
  void Login(const httplib::Request& ARequest, httplib::Response& AResponse);
  void Logout(const httplib::Request& ARequest, httplib::Response& AResponse);
  void CardsPage(const httplib::Request& ARequest, httplib::Response& AResponse);
  void Cards(const httplib::Request& ARequest, httplib::Response& AResponse);
  void Records(const httplib::Request& ARequest, httplib::Response& AResponse);
  void RecordsCsv(const httplib::Request& ARequest, httplib::Response& AResponse);
  void SettingsPage(const httplib::Request& ARequest, httplib::Response& AResponse);
  void SaveSettings(const httplib::Request& ARequest, httplib::Response& AResponse);
  void ChangePassword(const httplib::Request& ARequest, httplib::Response& AResponse);
  void Healthz(const httplib::Request& ARequest, httplib::Response& AResponse);
  void Metrics(const httplib::Request& ARequest, httplib::Response& AResponse);

  // The session of the request's cookie; none when it has none or it ended.
  std::optional<TWebSessions::TSession> SessionOf(const httplib::Request& ARequest);
  // The session of a page that needs one: none after answering with the way to the login page.
  std::optional<TWebSessions::TSession> NeedSession(const httplib::Request& ARequest, httplib::Response& AResponse);
  // The session of a form posted with it: none after answering 401 (no session) or 403 (the form's
  // token missing or wrong).
  std::optional<TWebSessions::TSession> NeedForm(const httplib::Request& ARequest, httplib::Response& AResponse);

  // The status page's changing part.
  std::string StatusPart();
  std::string CardsBody(const TWebSessions::TSession& ASession, const httplib::Request& ARequest,
                        const std::string& AOutcome, bool AFailed);
  std::string SettingsBody(const TWebSessions::TSession& ASession, const std::string& AOutcome, bool AFailed);
  // Why /healthz is not ok, one line each; empty when it is.
  std::vector<std::string> Problems();

  // Waits for the request's turn at the console's pace.
  void Pace();
  // Whether AAddress may use the console; a refused one is logged (rate-limited).
  bool Allowed(const std::string& AAddress);
  void SayRefused(const std::string& ALine);
  // Writes AText to the log and the panel.
  void Say(const std::string& AText);
  void Housekeeping(std::stop_token AStop);

  TWebHost FHost;
  TWebPanel& FPanel;
  TInfoMemo* FMemo = nullptr;
  TAllowedClients FAllowed;
  const TClock::time_point FStarted = TClock::now();
  TWebSessions FSessions;
  std::mutex FRefusedLock;
  TRefusedPeers FRefused;
  // Saving the settings and the password, one at a time.
  std::mutex FSettingsLock;
  // Password checks, one at a time: each takes tens of megabytes for a moment.
  std::mutex FPasswordLock;
  mutable std::mutex FProbeLock;
  std::vector<std::optional<TProbe>> FProbes;  // by encoder, as FHost.Encoders
  std::atomic<int> FStreams{0};
  std::atomic<int> FRequestsPerSecond{DefaultRequestsPerSecond};
  std::mutex FPaceLock;
  TClock::time_point FNextSlot{};
  std::atomic<bool> FStopping{false};
  std::atomic<std::uint16_t> FPort{0};
  std::unique_ptr<httplib::Server> FServer;
  std::jthread FListenThread;
  std::mutex FWakeLock;
  std::condition_variable_any FWake;
  bool FWakeUp = false;  // a refusal came: its count's line is due
  std::jthread FHousekeeping;
};
