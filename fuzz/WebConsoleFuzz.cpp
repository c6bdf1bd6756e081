// The web console: any bytes as the request stream of one connection (request line, headers,
// body), served by the console's routes on a server the harness feeds from memory. The first byte
// chooses how the request comes: from an address outside WebAllowedClients, with the session
// cookie of a logged-in administrator, with the session's form token.
//
// The console is mounted on cpp-httplib as the system installs it (Debian's shared library): the
// fuzzer's coverage reaches into our routes, not into the library's parser, which is built
// without instrumentation. The console is stopped once at start-up, so that /events ends at once
// instead of waiting for panel lines that never come.
//
// Properties:
//  - every response is one status line with a status of 100-599 (a 100 Continue may come first);
//  - an HTML page carries no <script> element but the page's own script;
//  - an address outside the list gets 403 and nothing else: no page, no session;
//  - without the session cookie, no page or form that needs a login answers 200;
//  - a redirect leads to a path of the console, never to another site.
//
// What the requests change is put back after each one: Option.ini, the encoder's port and agent
// number, the password. The encoder's port is a path in the harness's folder that does not exist,
// so a card call fails on the port and never reaches a device.
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "DoorlockMessageHandler.h"
#include "DoorlockRecordManager.h"
#include "FuzzCheck.h"
#include "InfoMemo.h"
#include "Option.h"
#include "Q518Doorlock.h"
#include "SysOption.h"
#include "WebConsole.h"
#include "WebHost.h"
#include "WebPanel.h"

namespace {

// The first byte of an input.
constexpr std::uint8_t FromOutside = 0x01;    // an address outside WebAllowedClients
constexpr std::uint8_t WithSession = 0x02;    // the administrator's session cookie
constexpr std::uint8_t WithToken = 0x04;      // the session's form token as the first "token"
constexpr std::uint8_t OutsideIsIpv6 = 0x08;  // which address outside the list

constexpr const char* Password = "admin";
constexpr const char* AgentNum = "258";
// The fuzzer's address; the harness logs in from the other allowed one, so that the fuzzer's
// wrong passwords never lock the harness out.
constexpr const char* FuzzerAddress = "127.0.0.1";
constexpr const char* HarnessAddress = "::1";

class TQuietMemo final : public TInfoMemo {
public:
  void AddLine(const std::string&) override {}
};

// One connection's bytes: the request from memory, the response into a string.
class TMemoryStream final : public httplib::Stream {
public:
  TMemoryStream(std::string_view AInput, std::string AAddress) : FInput(AInput), FAddress(std::move(AAddress)) {}

  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* APtr, size_t ASize) override {
    const std::size_t n = std::min(ASize, FInput.size() - FAt);
    std::memcpy(APtr, FInput.data() + FAt, n);
    FAt += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* APtr, size_t ASize) override {
    FOutput.append(APtr, ASize);
    return static_cast<ssize_t>(ASize);
  }
  void get_remote_ip_and_port(std::string& AIp, int& APort) const override {
    AIp = FAddress;
    APort = 40000;
  }
  void get_local_ip_and_port(std::string& AIp, int& APort) const override {
    AIp = "127.0.0.1";
    APort = 8880;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

  const std::string& Output() const { return FOutput; }

private:
  std::string_view FInput;
  std::size_t FAt = 0;
  std::string FAddress;
  std::string FOutput;
};

// A server that serves one request of a stream it is handed.
class TFuzzServer final : public httplib::Server {
public:
  TFuzzServer() {
    // As the console's own server.
    set_payload_max_length(64 * 1024);
  }
  std::string Serve(std::string_view AInput, const std::string& AAddress,
                    const std::function<void(httplib::Request&)>& ASetup) {
    TMemoryStream stream(AInput, AAddress);
    bool closed = false;
    process_request(stream, true, closed, ASetup);
    return stream.Output();
  }
};

// A response as it went out: its status, its headers' text and its body.
struct TWebAnswer {
  int Status = 0;
  std::string Headers;
  std::string Body;

  std::string Header(const std::string& AName) const {
    std::istringstream lines(Headers);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos || colon != AName.size()) continue;
      if (!std::equal(AName.begin(), AName.end(), line.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          }))
        continue;
      std::size_t start = colon + 1;
      while (start < line.size() && line[start] == ' ') ++start;
      return line.substr(start);
    }
    return {};
  }
};

// The final response of AOutput, a 100 Continue before it passed over; Status 0 when nothing was
// written. A status line that is none breaks the property.
TWebAnswer Parse(const std::string& AOutput) {
  TWebAnswer response;
  std::size_t at = 0;
  while (at < AOutput.size()) {
    const std::string_view rest = std::string_view(AOutput).substr(at);
    FUZZ_CHECK(rest.size() >= 13 && rest.substr(0, 9) == "HTTP/1.1 " &&
                   std::isdigit(static_cast<unsigned char>(rest[9])) &&
                   std::isdigit(static_cast<unsigned char>(rest[10])) &&
                   std::isdigit(static_cast<unsigned char>(rest[11])) && rest[12] == ' ',
               "no status line at byte %zu of the response", at);
    response.Status = std::atoi(std::string(rest.substr(9, 3)).c_str());
    FUZZ_CHECK(response.Status >= 100 && response.Status <= 599, "status %d", response.Status);
    const std::size_t end = rest.find("\r\n\r\n");
    FUZZ_CHECK(end != std::string_view::npos, "a response's headers do not end");
    response.Headers = std::string(rest.substr(0, end + 2));
    response.Body = std::string(rest.substr(end + 4));
    if (response.Status != 100) break;
    at += end + 4;
  }
  return response;
}

std::size_t CountCaseless(const std::string& AText, std::string_view AWord) {
  std::string lower(AText);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  std::size_t count = 0;
  for (std::size_t at = lower.find(AWord); at != std::string::npos; at = lower.find(AWord, at + 1)) ++count;
  return count;
}

std::size_t Count(const std::string& AText, std::string_view AWord) {
  std::size_t count = 0;
  for (std::size_t at = AText.find(AWord); at != std::string::npos; at = AText.find(AWord, at + 1)) ++count;
  return count;
}

std::string Slurp(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void Spit(const std::string& APath, const std::string& AText) {
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out << AText;
}

// A cookie's value from a Set-Cookie header ("name=value; ...").
std::string CookieValue(const std::string& ASetCookie, const std::string& AName) {
  if (ASetCookie.compare(0, AName.size() + 1, AName + "=") != 0) return {};
  const std::size_t end = ASetCookie.find(';');
  return ASetCookie.substr(AName.size() + 1, end == std::string::npos ? std::string::npos : end - AName.size() - 1);
}

// The folder of the harness's files: memory-backed when the machine has one; removed at the end.
class TFolder {
public:
  TFolder() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp ? tmp : "/tmp";
    FPath = base + "/velmor-web-fuzz-" + std::to_string(::getpid());
    std::filesystem::create_directories(FPath);
  }
  ~TFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TFolder(const TFolder&) = delete;
  TFolder& operator=(const TFolder&) = delete;
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

struct THarness {
  TFolder Folder;
  const std::string IniPath = Folder.Path() + "/Option.ini";
  // Never made: the folder it would be in does not exist.
  const std::string PortName = Folder.Path() + "/no-such-folder/encoder";
  const std::string Ini = WrittenIni();
  TSysOption Settings{IniPath};
  TOption DoorlockSettings{IniPath};
  TQ518Doorlock Driver{DoorlockSettings};
  TQuietMemo Memo;
  TWebPanel Panel{Memo};
  TWebConsole Console{Host(), Panel};
  TFuzzServer Server;
  std::string SessionId, FormToken;

  THarness() {
    Console.SetPace(0);  // as fast as the fuzzer feeds it
    Console.Mount(Server);
    Console.Stop();
    LogIn();
  }

  std::string WrittenIni() const {
    const std::string ini = "[SysOption]\r\nPassword=" + std::string(Password) +
                            "\r\nWebPortNo=0\r\nWebAllowedClients=" + FuzzerAddress + ", " + HarnessAddress +
                            "\r\n[DoorlockOption]\r\nPortName=" + PortName + "\r\nAgentNum=" + AgentNum + "\r\n";
    Spit(IniPath, ini);
    CreateRecordDatabase(Folder.Path() + "/Client.db");
    return ini;
  }

  TWebHost Host() {
    Settings.Load();
    DoorlockSettings.Load();
    TWebHost host{DoorlockSettings, Settings, nullptr, Folder.Path() + "/Client.db", {}, {}, {}};
    host.Encoders.push_back(
        {"8886", [this] { return DoorlockSettings.PortName(); }, TDoorlockServices{Settings, &Driver, nullptr}});
    return host;
  }

  TWebAnswer Request(const std::string& AText) { return Parse(Server.Serve(AText, HarnessAddress, nullptr)); }

  // Logs in as a browser does: the login page's cookie and token, the password, then the cards
  // page for the session's form token.
  void LogIn() {
    const TWebAnswer page = Request("GET /login HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string loginToken = CookieValue(page.Header("Set-Cookie"), "velmor_login");
    FUZZ_CHECK(!loginToken.empty(), "the login page set no cookie");
    const std::string form = "token=" + loginToken + "&password=" + Password + "&next=%2Fcards";
    const TWebAnswer login = Request("POST /login HTTP/1.1\r\nHost: x\r\nCookie: velmor_login=" + loginToken +
                                     "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                     std::to_string(form.size()) + "\r\n\r\n" + form);
    SessionId = CookieValue(login.Header("Set-Cookie"), "velmor_session");
    FUZZ_CHECK(login.Status == 303 && !SessionId.empty(), "the harness could not log in (%d)", login.Status);
    const TWebAnswer cards =
        Request("GET /cards HTTP/1.1\r\nHost: x\r\nCookie: velmor_session=" + SessionId + "\r\n\r\n");
    const std::string field = "name=\"token\" value=\"";
    const std::size_t at = cards.Body.find(field);
    FUZZ_CHECK(cards.Status == 200 && at != std::string::npos, "no form token on the cards page");
    FormToken = cards.Body.substr(at + field.size(), 64);
  }

  // Puts back what a request may have changed.
  void Restore() {
    if (Slurp(IniPath) != Ini) Spit(IniPath, Ini);
    if (DoorlockSettings.PortName() != PortName || DoorlockSettings.AgentNum() != AgentNum)
      DoorlockSettings.SetCardSettings(PortName, AgentNum);
    if (Settings.PasswordIsHashed() || Settings.StoredPassword() != Password) Settings.SetPassword(Password);
  }
};

bool NeedsLogin(const std::string& APath) {
  static const char* const paths[] = {"/cards", "/records", "/records.csv", "/settings", "/password", "/logout"};
  return std::any_of(std::begin(paths), std::end(paths), [&](const char* p) { return APath == p; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  static THarness harness;
  if (ASize == 0) return 0;
  const std::uint8_t how = AData[0];
  const std::string_view input(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
  const bool outside = how & FromOutside;
  const std::string address = outside ? (how & OutsideIsIpv6 ? "2001:db8::7" : "192.0.2.7") : FuzzerAddress;

  // No card call may reach a device: the port is the missing one whatever came before.
  FUZZ_CHECK(harness.DoorlockSettings.PortName() == harness.PortName, "the encoder's port was left changed");

  std::string path;
  const std::string output = harness.Server.Serve(input, address, [&](httplib::Request& ARequest) {
    path = ARequest.path;
    // Before the input's own: the first of a name is the one read.
    if (how & WithSession)
      ARequest.headers.emplace_hint(ARequest.headers.find("Cookie"), "Cookie", "velmor_session=" + harness.SessionId);
    if (how & WithToken) ARequest.params.emplace_hint(ARequest.params.find("token"), "token", harness.FormToken);
  });
  const TWebAnswer response = Parse(output);
  harness.Restore();
  if (response.Status == 0) return 0;  // nothing that could be read as a request

  if (response.Header("Content-Type").rfind("text/html", 0) == 0) {
    const std::size_t own = Count(response.Body, "<script src=\"/static/app.js\" defer></script>");
    FUZZ_CHECK(CountCaseless(response.Body, "<script") == own, "a page carries a script of the request's:\n%s",
               response.Body.c_str());
  }
  // A redirect stays on the console: a path of its own, never another site ("//host", "/\\host").
  const std::string location = response.Header("Location");
  FUZZ_CHECK(
      location.empty() || (location[0] == '/' && (location.size() == 1 || (location[1] != '/' && location[1] != '\\'))),
      "a redirect to %s", location.c_str());
  if (outside) {
    FUZZ_CHECK(response.Status == 403 || response.Status == 400 || response.Status == 413 || response.Status == 414,
               "an address outside the list got %d", response.Status);
    FUZZ_CHECK(response.Header("Set-Cookie").empty() && response.Body.size() < 16,
               "an address outside the list got a page or a cookie:\n%s", output.c_str());
  }
  const bool ownCookie = input.find("velmor_session") != std::string_view::npos;
  if (!(how & WithSession) && !ownCookie && NeedsLogin(path))
    FUZZ_CHECK(response.Status != 200, "%s answered 200 without a session", path.c_str());

  // The harness's session ends when the fuzzer logs it out or it is pushed out by the fuzzer's
  // own logins: a new one for the inputs after.
  if ((how & WithSession) && NeedsLogin(path) &&
      (response.Status == 401 || response.Header("Location").rfind("/login", 0) == 0 ||
       output.find("velmor_session=;") != std::string::npos))
    harness.LogIn();
  return 0;
}
