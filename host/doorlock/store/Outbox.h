// The local outbox of the record stores: a small SQLite file in the data folder (Outbox.db) that
// keeps what the store could not take when it was written (a room's start or an issue record), in
// the order it came, until it is delivered; and what the store refused for its content, kept apart
// and never retried unless an operator puts it back in line. Safe to use from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "RecordStore.h"

namespace SQLite {
class Database;
}

// A column's value as text; none is NULL.
using TStoreValue = std::optional<std::string>;

// One write for the store: a room's new start, or an issue record.
struct TOutboxEntry {
  enum TKind { Record = 0, Room = 1 };
  // Unique for every entry, here and in the store's T_Delivered: it is never written twice.
  std::string Id;
  TKind Kind = Record;
  // Room: the room key and its start ("YYYY-MM-DD HH:MM:SS.SSS"); Record: the eleven columns of
  // T_IssueCardRecord in their order.
  std::vector<TStoreValue> Values;

  // A new id, 32 hex digits.
  static std::string NewId();
  // A room's new start, and an issue record, each under a new id.
  static TOutboxEntry ForStart(const std::string& ARoomNo, TDateTime AStart);
  static TOutboxEntry ForRecord(const TIssueRecord& ARecord);
  const std::string& RoomNo() const { return *Values[Kind == Room ? 0 : 2]; }
  // The entry for a log line: what it is, its room, and its time or card number.
  std::string Describe() const;
};

class TOutbox {
public:
  // Opens the outbox at APath, created when missing (an outbox of an earlier version gains its
  // entry ids and an Encoder column, NULL in what it holds). Throws std::runtime_error naming the
  // file and the reason.
  explicit TOutbox(const std::string& APath);
  ~TOutbox();
  TOutbox(const TOutbox&) = delete;
  TOutbox& operator=(const TOutbox&) = delete;

  void Add(const TOutboxEntry& AEntry);
  // Keeps an entry the store refused for its content, with the reason.
  void AddRefused(const TOutboxEntry& AEntry, const std::string& AReason);
  // The oldest waiting entry (of the room starts alone, with AStartsOnly).
  std::optional<TOutboxEntry> Oldest(bool AStartsOnly);
  // The entry is delivered: it leaves the outbox.
  void Remove(const std::string& AId);
  // The waiting entry moves to the refused ones, with the reason.
  void Refuse(const TOutboxEntry& AEntry, const std::string& AReason);
  // The latest start that waits for ARoomNo, if any.
  std::optional<std::string> LatestWaitingStart(const std::string& ARoomNo);
  std::size_t Waiting();
  std::size_t WaitingStarts();
  std::size_t Refused();
  // Puts every refused entry back in line, behind those that wait; how many.
  std::size_t RetryRefused();
  // One line per entry, waiting ones first, then the refused ones with their reasons.
  void List(std::ostream& AOut);

private:
  std::size_t Count(const char* ASql);
  std::mutex FLock;
  std::unique_ptr<SQLite::Database> FDb;
};

// Lists the outbox at AOutboxPath: a line with how many entries wait and how many were refused,
// then one line per entry. With ARetry, first puts the refused entries back in line (a host that
// runs delivers them within a second or two) and says how many.
void ShowOutbox(const std::string& AOutboxPath, bool ARetry, std::ostream& AOut);
