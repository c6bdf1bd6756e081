#include "EncoderTurns.h"

TEncoderTurns::TWait TEncoderTurns::Take(std::optional<TClock::time_point> ADeadline) {
  const auto came = TClock::now();
  TWait wait;
  std::unique_lock lock(FLock);
  wait.Ahead = FWaiting.size() + (FHeld ? 1 : 0);
  const std::uint64_t ticket = FNextTicket++;
  const auto mine = FWaiting.insert(FWaiting.end(), ticket);
  const auto myTurn = [&] { return !FHeld && FWaiting.front() == ticket; };
  // A request already past its deadline does not reach the encoder, free or not.
  const bool got = !ADeadline ? (FChanged.wait(lock, myTurn), true)
                              : came < *ADeadline && FChanged.wait_until(lock, *ADeadline, myTurn);
  FWaiting.erase(mine);
  wait.Waited = TClock::now() - came;
  if (!got) {
    // The one behind may be next now.
    FChanged.notify_all();
    return wait;
  }
  FHeld = true;
  wait.Turn.emplace(*this);
  return wait;
}

std::size_t TEncoderTurns::Busy() const {
  std::lock_guard lock(FLock);
  return FWaiting.size() + (FHeld ? 1 : 0);
}

void TEncoderTurns::Release() {
  {
    std::lock_guard lock(FLock);
    FHeld = false;
  }
  FChanged.notify_all();
}
