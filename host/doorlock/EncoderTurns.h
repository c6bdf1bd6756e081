// The turns of one encoder: card requests for it are served one at a time, first come first
// served, and one that cannot have its turn by its deadline gives up without touching the card.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

class TEncoderTurns {
public:
  using TClock = std::chrono::steady_clock;

  // The encoder while it is held; given back when this goes.
  class TTurn {
  public:
    explicit TTurn(TEncoderTurns& ATurns) : FTurns(&ATurns) {}
    TTurn(TTurn&& AOther) noexcept : FTurns(std::exchange(AOther.FTurns, nullptr)) {}
    TTurn& operator=(TTurn&&) = delete;
    ~TTurn() {
      if (FTurns) FTurns->Release();
    }

  private:
    TEncoderTurns* FTurns;
  };

  // What a wait came to: the turn (none when the deadline passed first), how many requests held
  // or waited for the encoder when this one came, and how long it waited.
  struct TWait {
    std::optional<TTurn> Turn;
    std::size_t Ahead = 0;
    TClock::duration Waited{};
  };

  // Waits for the encoder's turn until ADeadline (none: as long as it takes).
  TWait Take(std::optional<TClock::time_point> ADeadline);

  // Requests that hold or wait for the encoder now.
  std::size_t Busy() const;

private:
  void Release();

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  bool FHeld = false;
  std::uint64_t FNextTicket = 0;
  std::list<std::uint64_t> FWaiting;  // tickets in the order they came
};
