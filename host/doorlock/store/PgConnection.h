// One connection to the shared PostgreSQL record store: the Database setting read as libpq reads
// it (a URI or key=value pairs), shown only without its password, and every failure told apart by
// its SQLSTATE into "try again later" and "this entry's content is refused".
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

// What a failure means for what was to be written.
enum class TPgFailure {
  Retry,  // the store cannot take it now (away, shutting down, read-only, busy, full, tables missing…)
  Data,   // the store refuses this content (SQLSTATE classes 22 and 23): trying again cannot help
};

// A failure of the store: its text on one line, its SQLSTATE (empty when the server gave none),
// and whether the connection is gone with it.
class EPgError : public std::runtime_error {
public:
  EPgError(const std::string& AMessage, std::string ASqlState, bool AConnectionLost);
  const std::string& SqlState() const { return FSqlState; }
  bool ConnectionLost() const { return FConnectionLost; }
  TPgFailure Failure() const;

private:
  std::string FSqlState;
  bool FConnectionLost;
};

// Stops with "[SysOption] Database: <reason>" unless libpq reads the setting (a postgresql:// or
// postgres:// URI, or key=value pairs). The reason never quotes the setting.
void CheckDatabaseSetting(const std::string& ASetting);
// The setting as the log, the panel and standard error may show it: libpq's reading of it with
// every password blanked ("***"), as a URI when it was one, else as key=value pairs.
std::string RedactedDatabaseSetting(const std::string& ASetting);

// A statement's parameter: text, or NULL.
using TPgParam = std::optional<std::string>;

// The rows of one statement.
class TPgResult {
public:
  explicit TPgResult(pg_result* AResult);
  int Rows() const;
  bool IsNull(int ARow, int AColumn) const;
  std::string Value(int ARow, int AColumn) const;
  // Rows inserted, updated or deleted.
  std::size_t Affected() const;

private:
  struct TDeleter {
    void operator()(pg_result* AResult) const;
  };
  std::unique_ptr<pg_result, TDeleter> FResult;
};

class TPgConnection {
public:
  // Connects to the store of ASetting; throws EPgError (connection lost) with libpq's reason, or
  // std::runtime_error for a setting libpq cannot read.
  explicit TPgConnection(const std::string& ASetting);
  ~TPgConnection();
  TPgConnection(const TPgConnection&) = delete;
  TPgConnection& operator=(const TPgConnection&) = delete;

  // Whether the connection is still there as far as libpq knows.
  bool Ok() const;
  // Runs ASql with text parameters; throws EPgError.
  TPgResult Exec(const char* ASql, const std::vector<TPgParam>& AParams = {});

private:
  pg_conn* FConn = nullptr;
};

// One transaction: begun by the constructor, rolled back by the destructor unless committed.
class TPgTransaction {
public:
  explicit TPgTransaction(TPgConnection& AConn);
  ~TPgTransaction();
  TPgTransaction(const TPgTransaction&) = delete;
  TPgTransaction& operator=(const TPgTransaction&) = delete;
  void Commit();

private:
  TPgConnection& FConn;
  bool FDone = false;
};
