// A throwaway PostgreSQL server for tests: a new cluster in a temporary folder, on a free port of
// 127.0.0.1, stopped and removed when the object goes. The server refuses to run as root, so a
// test run as root (CI) runs the server's programs as the unprivileged user postgres.
#pragma once

#include <libpq-fe.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChildProcess.h"  // FreePort

extern char** environ;

namespace velmor_test {

class TPgCluster {
public:
  // Creates and starts the cluster with the database "velmor", owned by the superuser "velmor"
  // (trust authentication on 127.0.0.1: any password is accepted).
  TPgCluster() : FPort(FreePort()) {
    char pattern[] = "/tmp/velmor-pg-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    FDir = pattern;
    if (::geteuid() == 0) {
      const passwd* user = ::getpwnam("postgres");
      if (!user) throw std::runtime_error("running as root needs the user postgres (package postgresql)");
      if (::chown(FDir.c_str(), user->pw_uid, user->pw_gid) != 0) throw std::runtime_error("chown failed");
    }
    Run({Bin("initdb"), "-D", FDir + "/data", "-U", "velmor", "-A", "trust", "-E", "UTF8", "--locale=C", "--no-sync"});
    Start();
    Execute("postgres", "create database velmor");
  }
  ~TPgCluster() {
    try {
      Stop();
    } catch (...) {
    }
    std::error_code ignored;
    std::filesystem::remove_all(FDir, ignored);
  }
  TPgCluster(const TPgCluster&) = delete;
  TPgCluster& operator=(const TPgCluster&) = delete;

  // The folder of the server's programs; empty when PostgreSQL is not installed.
  static std::string BinDir() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error))
      if (std::filesystem::exists(entry.path() / "bin" / "pg_ctl")) return (entry.path() / "bin").string();
    return "";
  }

  void Start() {
    Run({Bin("pg_ctl"), "-D", FDir + "/data", "-l", FDir + "/server.log", "-w", "-o",
         "-p " + std::to_string(FPort) + " -k " + FDir + " -c listen_addresses=127.0.0.1 -c fsync=off", "start"});
    FRunning = true;
  }
  void Stop() {
    if (!FRunning) return;
    Run({Bin("pg_ctl"), "-D", FDir + "/data", "-m", "fast", "-w", "stop"});
    FRunning = false;
  }

  std::uint16_t Port() const { return FPort; }
  // The URI of a database of the cluster, with a password for those tests that need one shown.
  std::string Uri(const std::string& ADatabase = "velmor", const std::string& APassword = "") const {
    return "postgresql://velmor" + (APassword.empty() ? "" : ":" + APassword) + "@127.0.0.1:" + std::to_string(FPort) +
           "/" + ADatabase;
  }

  // Runs ASql on ADatabase; the rows of its result, each column as text ("NULL" for null).
  std::vector<std::vector<std::string>> Execute(const std::string& ADatabase, const std::string& ASql) const {
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(Uri(ADatabase).c_str()), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn.get()));
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), ASql.c_str()), &PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      throw std::runtime_error(ASql + ": " + PQresultErrorMessage(result.get()));
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
      rows.emplace_back();
      for (int c = 0; c < PQnfields(result.get()); ++c)
        rows.back().push_back(PQgetisnull(result.get(), r, c) ? "NULL" : PQgetvalue(result.get(), r, c));
    }
    return rows;
  }
  std::vector<std::vector<std::string>> Rows(const std::string& ASql) const { return Execute("velmor", ASql); }

private:
  std::string Bin(const std::string& AProgram) const { return BinDir() + "/" + AProgram; }

  // Runs the server program as the user that owns the cluster; throws when it fails.
  void Run(std::vector<std::string> AArgs) const {
    if (::geteuid() == 0) AArgs.insert(AArgs.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
    std::vector<char*> argv;
    for (auto& a : AArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = FDir + "/commands.log";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (failed || ::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error(AArgs[0] + " ... failed; see " + log);
  }

  std::uint16_t FPort;
  std::string FDir;
  bool FRunning = false;
};

}  // namespace velmor_test
