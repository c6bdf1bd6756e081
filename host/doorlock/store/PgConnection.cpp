#include "PgConnection.h"

#include <libpq-fe.h>

#include <string_view>

namespace {

// How long a connection attempt, a silent server and one statement may take before the store
// counts as away (or busy) for this attempt. A desk waits at most this long for the store.
constexpr const char* ConnectTimeoutSeconds = "2";
constexpr const char* TcpUserTimeoutMs = "5000";
constexpr const char* StatementTimeout = "set statement_timeout = 5000";

// libpq's and the server's texts run over several lines; the log takes one line an entry.
std::string OneLine(std::string_view AText) {
  std::string line;
  for (const char c : AText) {
    if (c == '\n' || c == '\r' || c == '\t') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

bool IsSecret(std::string_view AKey) { return AKey == "password" || AKey == "sslpassword"; }

bool IsUri(const std::string& ASetting) {
  return ASetting.rfind("postgresql://", 0) == 0 || ASetting.rfind("postgres://", 0) == 0;
}

struct TOptionsDeleter {
  void operator()(PQconninfoOption* AOptions) const { PQconninfoFree(AOptions); }
};
using TOptions = std::unique_ptr<PQconninfoOption, TOptionsDeleter>;

// libpq's reading of ASetting; throws with libpq's reason, every quoted piece of the setting in it
// blanked, since that piece may be a password.
TOptions ParseSetting(const std::string& ASetting) {
  char* error = nullptr;
  TOptions options(PQconninfoParse(ASetting.c_str(), &error));
  if (options) return options;
  std::string reason = error ? OneLine(error) : "out of memory";
  if (error) PQfreemem(error);
  std::string blanked;
  bool quoted = false;
  for (const char c : reason) {
    if (c == '"') {
      blanked += quoted ? "\"" : "\"…";
      quoted = !quoted;
    } else if (!quoted) {
      blanked += c;
    }
  }
  throw std::runtime_error("[SysOption] Database: " + blanked);
}

std::string Quoted(const std::string& AValue) {
  if (!AValue.empty() && AValue.find_first_of(" '\\\t") == std::string::npos) return AValue;
  std::string text = "'";
  for (const char c : AValue) {
    if (c == '\'' || c == '\\') text += '\\';
    text += c;
  }
  return text + "'";
}

// "a,b" hosts with "1,2" ports as "a:1,b:2"; one port for every host when only one is given.
std::string HostsAndPorts(const std::string& AHosts, const std::string& APorts) {
  auto split = [](const std::string& AText) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t comma; (comma = AText.find(',', start)) != std::string::npos; start = comma + 1)
      parts.push_back(AText.substr(start, comma - start));
    parts.push_back(AText.substr(start));
    return parts;
  };
  const auto hosts = split(AHosts), ports = split(APorts);
  std::string text;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const std::string& host = hosts[i];
    text += (i ? "," : "") + (host.find(':') != std::string::npos ? "[" + host + "]" : host);
    const std::string& port = ports.size() == hosts.size() ? ports[i] : ports.front();
    if (!port.empty()) text += ":" + port;
  }
  return text;
}

}  // namespace

EPgError::EPgError(const std::string& AMessage, std::string ASqlState, bool AConnectionLost)
    : std::runtime_error(OneLine(AMessage)), FSqlState(std::move(ASqlState)), FConnectionLost(AConnectionLost) {}

TPgFailure EPgError::Failure() const {
  // Only a value the store cannot hold (22) or a rule it keeps (23) is this entry's own fault. Lost
  // connections (08), a server going down or starting (57), conflicts (40, 55P03), read-only
  // transactions (25006), missing resources (53), tables or databases (42P01, 3D000) and refused
  // logins (28) pass, so the entry waits for them.
  if (FConnectionLost) return TPgFailure::Retry;
  const std::string_view kind = std::string_view(FSqlState).substr(0, 2);
  return kind == "22" || kind == "23" ? TPgFailure::Data : TPgFailure::Retry;
}

void CheckDatabaseSetting(const std::string& ASetting) { ParseSetting(ASetting); }

std::string RedactedDatabaseSetting(const std::string& ASetting) {
  TOptions options;
  try {
    options = ParseSetting(ASetting);
  } catch (const std::exception&) {
    return "(not a connection setting)";
  }
  auto value = [&](std::string_view AKey) -> std::string {
    for (const PQconninfoOption* o = options.get(); o->keyword; ++o)
      if (o->val && AKey == o->keyword) return IsSecret(AKey) ? "***" : o->val;
    return "";
  };
  std::string text;
  if (IsUri(ASetting)) {
    const std::string user = value("user"), password = value("password");
    text = ASetting.substr(0, ASetting.find("://") + 3);
    if (!user.empty() || !password.empty()) text += user + (password.empty() ? "" : ":" + password) + "@";
    text += HostsAndPorts(value("host"), value("port"));
    if (const std::string db = value("dbname"); !db.empty()) text += "/" + db;
    char separator = '?';
    for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
      const std::string_view key = o->keyword;
      if (!o->val || key == "user" || key == "password" || key == "host" || key == "port" || key == "dbname") continue;
      text += separator + std::string(key) + "=" + value(key);
      separator = '&';
    }
    return text;
  }
  for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
    if (!o->val) continue;
    text += (text.empty() ? "" : " ") + std::string(o->keyword) + "=" +
            (IsSecret(o->keyword) ? std::string("***") : Quoted(o->val));
  }
  return text;
}

TPgResult::TPgResult(pg_result* AResult) : FResult(AResult) {}

void TPgResult::TDeleter::operator()(pg_result* AResult) const { PQclear(AResult); }

int TPgResult::Rows() const { return PQntuples(FResult.get()); }

bool TPgResult::IsNull(int ARow, int AColumn) const { return PQgetisnull(FResult.get(), ARow, AColumn) != 0; }

std::string TPgResult::Value(int ARow, int AColumn) const { return PQgetvalue(FResult.get(), ARow, AColumn); }

std::size_t TPgResult::Affected() const {
  const char* n = PQcmdTuples(FResult.get());
  return n && *n ? static_cast<std::size_t>(std::stoul(n)) : 0;
}

TPgConnection::TPgConnection(const std::string& ASetting) {
  CheckDatabaseSetting(ASetting);
  // The setting comes last, so that what it says itself wins over these.
  const char* keys[] = {"connect_timeout",  "tcp_user_timeout", "client_encoding",
                        "application_name", "dbname",           nullptr};
  const char* values[] = {ConnectTimeoutSeconds, TcpUserTimeoutMs, "UTF8", "velmor", ASetting.c_str(), nullptr};
  FConn = PQconnectdbParams(keys, values, 1);
  if (!FConn) throw EPgError("out of memory", "", true);
  if (PQstatus(FConn) != CONNECTION_OK) {
    const std::string reason = PQerrorMessage(FConn);
    PQfinish(FConn);
    FConn = nullptr;
    throw EPgError(reason, "", true);
  }
  // A room lock held by a desk that hangs must not hold every other desk for ever.
  try {
    Exec(StatementTimeout);
  } catch (...) {
    PQfinish(FConn);
    FConn = nullptr;
    throw;
  }
}

TPgConnection::~TPgConnection() {
  if (FConn) PQfinish(FConn);
}

bool TPgConnection::Ok() const { return FConn && PQstatus(FConn) == CONNECTION_OK; }

TPgResult TPgConnection::Exec(const char* ASql, const std::vector<TPgParam>& AParams) {
  std::vector<const char*> values;
  for (const auto& p : AParams) values.push_back(p ? p->c_str() : nullptr);
  pg_result* raw =
      PQexecParams(FConn, ASql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
  TPgResult result(raw);
  const ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
  const char* state = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
  throw EPgError(raw ? PQresultErrorMessage(raw) : PQerrorMessage(FConn), state ? state : "", !Ok());
}

TPgTransaction::TPgTransaction(TPgConnection& AConn) : FConn(AConn) { FConn.Exec("begin"); }

TPgTransaction::~TPgTransaction() {
  if (FDone || !FConn.Ok()) return;
  try {
    FConn.Exec("rollback");
  } catch (...) {
    // The connection is dropped by whoever sees it broken; nothing was committed.
  }
}

void TPgTransaction::Commit() {
  FConn.Exec("commit");
  FDone = true;
}
