// The clock the exchange engine runs on in the exchange harness: it stands still until the
// harness's port moves it, so that replies arrive at the moments the input chooses and a three-
// second wait costs no real time.
#pragma once

#include <chrono>
#include <cstdint>

struct FuzzClock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<FuzzClock>;
  static constexpr bool is_steady = true;

  static time_point now() { return time_point(Elapsed()); }
  static void Advance(duration ABy) { Elapsed() += ABy; }

private:
  static duration& Elapsed() {
    static duration elapsed{};
    return elapsed;
  }
};
