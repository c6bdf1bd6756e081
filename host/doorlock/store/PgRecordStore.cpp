/*
 * Keeps room starts and issue records in the shared PostgreSQL store, with a local outbox behind
 * it. A write is tried at once on the request connection under FConnLock. Refused content is set
 * apart in the outbox, and any other failure queues the entry for the TOutboxWriter thread, which
 * delivers oldest first on its own connection. Open must run first, since it makes FOutbox and
 * FWriter. FStateLock guards the state and the messages already said, so each is told once.
 */
#include "PgRecordStore.h"

#include <cstdlib>
#include <type_traits>

#include "Consts.h"
#include "LogFile.h"
#include "OperatorNotice.h"
#include "PgStoreOperations.h"
#include "Text.h"

namespace {

void Log(const std::string& AText) { WriteLog(AText.c_str()); }

}  // namespace

// Runs AWork on the request connection, made anew when missing or not Ok. Refused content is
// rethrown with the connection kept. Any other EPgError drops the connection and is thrown from a
// fresh connection or a second try; otherwise it is tried once more on a new connection, since a
// reused one may have gone stale.
template <class TWork>
auto TPgRecordStore::OnConnection(TWork&& AWork) {
  std::lock_guard lock(FConnLock);
  for (bool again = false;; again = true) {
    const bool fresh = !FConn || !FConn->Ok();
    try {
      if (fresh) {
        FConn.reset();
        FConn = std::make_unique<TPgConnection>(FSetting);
      }
      auto result = AWork(*FConn);
      SetReachable(true, "");
      return result;
    } catch (const EPgError& e) {
      if (e.Failure() == TPgFailure::Data) throw;
      FConn.reset();
      if (fresh || again) throw;
    }
  }
}

// FShownSetting is made once, so logs and notices never carry the password; the test hook is on
// whenever the variable is set, whatever its value.
TPgRecordStore::TPgRecordStore(std::string ASetting, std::string AOutboxPath)
    : FSetting(std::move(ASetting)),
      FShownSetting(RedactedDatabaseSetting(FSetting)),
      FOutboxPath(std::move(AOutboxPath)),
      FKillAfterDelivery(std::getenv("VELMOR_TEST_KILL_AFTER_DELIVERY") != nullptr) {}

// Stops and joins the writer's thread before any member goes, since its callbacks use FOutbox and
// FWriterConn.
TPgRecordStore::~TPgRecordStore() { FWriter.reset(); }

void TPgRecordStore::Open() {
  FOutbox = std::make_unique<TOutbox>(FOutboxPath);
  // A failed probe is only said: Open goes on, and writes fall back to the outbox.
  try {
    OnConnection([](TPgConnection&) { return true; });
  } catch (const std::exception& e) {
    SayFailure(e);
  }
  FWriter = std::make_unique<TOutboxWriter>(TOutboxWriter::TCalls{
      [this] { return FOutbox->Waiting() > 0; },
      [this](const std::stop_token& AStop) {
        // The writer's own connection: a delivery never holds up a request's.
        if (!FWriterConn || !FWriterConn->Ok()) {
          FWriterConn.reset();
          FWriterConn = std::make_unique<TPgConnection>(FSetting);
        }
        DeliverWaiting(*FWriterConn, false, AStop);
      },
      [this](const std::exception& AError) {
        // A new connection next time: after a fail-over it reaches the new primary.
        FWriterConn.reset();
        SayFailure(AError);
      },
      [this] { SetReachable(true, ""); },
  });
  FWriter->Start();
  FWriter->Wake();  // what an earlier run left goes first
}

bool TPgRecordStore::Reachable() const {
  std::lock_guard lock(FStateLock);
  return FReachable;
}

std::size_t TPgRecordStore::Pending() const {
  try {
    return FOutbox ? FOutbox->Waiting() : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

std::string TPgRecordStore::StateText() const {
  const std::size_t pending = Pending();
  if (Reachable())
    return pending ? FormatText(Consts::SharedStoreStateCatchingUp, std::to_string(pending))
                   : Consts::SharedStoreStateUp;
  return FormatText(Consts::SharedStoreStateDown, std::to_string(pending));
}

// Only a change, or the first call, is logged and noticed. Becoming reachable forgets the last
// not-taking reason, so that reason is said again after a later outage.
void TPgRecordStore::SetReachable(bool AReachable, const std::string& AReason) {
  {
    std::lock_guard lock(FStateLock);
    if (AReachable) FNotTakingSaid.clear();
    if (FStateSaid && FReachable == AReachable) return;
    FStateSaid = true;
    FReachable = AReachable;
  }
  const std::string line = AReachable ? FormatText(Consts::SharedStoreReachable, FShownSetting)
                                      : FormatText(Consts::SharedStoreAway, FShownSetting) + AReason;
  Log(line);
  NoticeOperator(line);
}

// A lost connection sets the state to away. Any other failure is said once per distinct text, so a
// busy store that answers the same way each round gives one line.
void TPgRecordStore::SayFailure(const std::exception& AError) {
  const auto* error = dynamic_cast<const EPgError*>(&AError);
  if (error && error->ConnectionLost()) {
    SetReachable(false, error->what());
    return;
  }
  // The store answers but takes nothing now, or the outbox failed: said once per reason.
  const std::string line = FormatText(Consts::SharedStoreNotTaking, AError.what());
  {
    std::lock_guard lock(FStateLock);
    if (FNotTakingSaid == line) return;
    FNotTakingSaid = line;
  }
  Log(line);
  NoticeOperator(line);
}

void TPgRecordStore::WriteEntry(TPgConnection& AConn, const TOutboxEntry& AEntry) {
  if (AEntry.Kind == TOutboxEntry::Record) {
    PgStore::WriteRecord(AConn, AEntry.Id, AEntry.Values);
    return;
  }
  // A room entry holds the room key and the start text; a room the store had to add is logged.
  if (PgStore::WriteStart(AConn, AEntry.Id, AEntry.RoomNo(), *AEntry.Values[1]) == PgStore::TStartWrite::RoomAdded)
    Log(Consts::RoomCreated + AEntry.RoomNo());
}

// AWaiting moves a waiting entry aside; otherwise the entry was never queued and is added straight
// to the refused ones. An outbox failure is only logged.
void TPgRecordStore::Refused(const TOutboxEntry& AEntry, const std::string& AReason, bool AWaiting) {
  Log(FormatText(Consts::SharedStoreRefused, AReason) + AEntry.Describe());
  try {
    if (AWaiting)
      FOutbox->Refuse(AEntry, AReason);
    else
      FOutbox->AddRefused(AEntry, AReason);
  } catch (const std::exception& e) {
    Log(FormatText(Consts::RecordStoreUnwritable, FOutboxPath) + e.what());
  }
}

void TPgRecordStore::Write(const TOutboxEntry& AEntry) {
  try {
    OnConnection([&](TPgConnection& AConn) {
      WriteEntry(AConn, AEntry);
      return true;
    });
    // The store takes writes: whatever waits can follow now.
    FWriter->Wake();
    return;
  } catch (const EPgError& e) {
    if (e.Failure() == TPgFailure::Data) {
      Refused(AEntry, e.what(), false);
      return;
    }
    SayFailure(e);
  } catch (const std::exception& e) {
    SayFailure(e);
  }
  Queue(AEntry);
}

void TPgRecordStore::Queue(const TOutboxEntry& AEntry) {
  try {
    FOutbox->Add(AEntry);
  } catch (const std::exception& e) {
    const std::string line = FormatText(Consts::RecordStoreUnwritable, FOutboxPath) + e.what();
    Log(line);
    NoticeOperator(line);
    return;
  }
  // Only room starts get a notice, and only once per room until no start waits; DeliverWaiting
  // clears that set.
  if (AEntry.Kind != TOutboxEntry::Room) return;
  // Until this start is in the store, a copy made at another desk carries the room's older start.
  {
    std::lock_guard lock(FStateLock);
    if (!FRoomsSaid.insert(AEntry.RoomNo()).second) return;
  }
  const std::string line = FormatText(Consts::SharedStoreStartQueued, AEntry.RoomNo());
  Log(line);
  NoticeOperator(line);
}

void TPgRecordStore::DeliverWaiting(TPgConnection& AConn, bool AStartsOnly, const std::stop_token& AStop) {
  // FDeliverLock is held per entry, so the writer and a read never deliver the same oldest entry
  // together. An entry leaves the outbox only after the store took it. Refused content moves aside
  // and the loop goes on, while any other failure throws with the entry still first.
  while (!AStop.stop_requested()) {
    std::lock_guard lock(FDeliverLock);
    const std::optional<TOutboxEntry> entry = FOutbox->Oldest(AStartsOnly);
    if (!entry) break;
    try {
      WriteEntry(AConn, *entry);
    } catch (const EPgError& e) {
      if (e.Failure() != TPgFailure::Data) throw;
      Refused(*entry, e.what(), true);
      continue;
    }
    // The test hook ends the process as a kill does, on every system: no destructor runs and
    // nothing is flushed, with a kill's exit status.
    if (FKillAfterDelivery) std::_Exit(128 + 9);
    FOutbox->Remove(entry->Id);
  }
  if (FOutbox->WaitingStarts() == 0) {
    std::lock_guard lock(FStateLock);
    FRoomsSaid.clear();
  }
}

// A candidate may make the store add a missing room, but only when no start of that room waits
// here. A waiting start wins when it is later or when the store has no room: store 10:00 and
// waiting 11:00 give Known 11:00.
TRoomStart TPgRecordStore::ReadStart(const std::string& ARoomNo, const TDateTime* ACandidate) {
  try {
    return OnConnection([&](TPgConnection& AConn) {
      // This desk's own waiting starts go first: one of them may be the room's latest.
      try {
        DeliverWaiting(AConn, true);
      } catch (const EPgError& e) {
        // Lost connections go up so OnConnection can try a new one; after other failures the start
        // still waits, and LatestWaitingStart counts it.
        if (e.ConnectionLost()) throw;
        SayFailure(e);  // the store can still be read; the waiting start is counted below
      }
      const std::optional<std::string> waiting = FOutbox->LatestWaitingStart(ARoomNo);
      bool added = false;
      TRoomStart start = PgStore::ReadStart(AConn, ARoomNo, waiting ? nullptr : ACandidate, added);
      if (added) Log(Consts::RoomCreated + ARoomNo);
      if (waiting) {
        const TDateTime time = StoreTextToDateTime(*waiting);
        if (start.Kind == TRoomStart::NoRoom || time > start.Time) start = {TRoomStart::Known, time};
      }
      return start;
    });
  } catch (const EPgError& e) {
    Log(FormatText(Consts::SharedStoreAwayShort, FShownSetting) + "：" + e.what());
  } catch (const std::exception& e) {
    Log(e.what());
  }
  return {TRoomStart::Unreadable, 0};
}

TRoomStart TPgRecordStore::GetLastCheckInTime(const std::string& ARoomNo) { return ReadStart(ARoomNo, nullptr); }

TRoomStart TPgRecordStore::StartForCopy(const std::string& ARoomNo, TDateTime ACandidate) {
  return ReadStart(ARoomNo, &ACandidate);
}

void TPgRecordStore::UpdateLastCheckInTime(const std::string& ARoomNo, TDateTime ATime) {
  Write(TOutboxEntry::ForStart(ARoomNo, ATime));
}

void TPgRecordStore::SaveIssueRecord(const std::string& ARegisterId, const std::string& ACardNo,
                                     const std::string& ARoomNo, std::int32_t ACardType, TDateTime ALastCheckInTime,
                                     TDateTime ACheckInTime, TDateTime ACheckOutTime, bool AIsCopy,
                                     const std::string& AGuestName, TDateTime AOpratingTime) {
  Write(TOutboxEntry::ForRecord({ARegisterId, ACardNo, ARoomNo, ACardType, ALastCheckInTime, ACheckInTime,
                                 ACheckOutTime, AIsCopy, AGuestName, AOpratingTime, ""}));
}

void TPgRecordStore::SaveIssue(const std::string& ARoomNo, std::optional<TDateTime> ANewStart,
                               const std::optional<TIssueRecord>& ARecord) {
  // The start is written before the record, so when both are queued the outbox keeps them in that
  // order.
  if (ANewStart) UpdateLastCheckInTime(ARoomNo, *ANewStart);
  if (ARecord) Write(TOutboxEntry::ForRecord(*ARecord));
}
