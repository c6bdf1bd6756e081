// The service watchdog's test hook, standing in for a hang of the intake:
// VELMOR_TEST_STALL=workers:N (or listener:N) holds every worker (or the listener's thread) once N
// watchdog pings have gone, until the listener stops.
#pragma once

#include <optional>
#include <stop_token>

class TTcpServer;

struct TStallHook {
  enum class TWhat { Workers, Listener };
  TWhat What = TWhat::Workers;
  unsigned long Pings = 0;
};

// The hook VELMOR_TEST_STALL asks for; none when it is not set. Throws std::runtime_error for a
// value it does not understand.
std::optional<TStallHook> StallHookFromEnvironment();

// Holds AWhat of AServer with jobs that return only when AServer stops: one on the listener's
// thread, or one on each worker. Returns once every one of them holds its thread, so that nothing
// posted afterwards can run before them, or when AStop asks.
void Stall(TTcpServer& AServer, TStallHook::TWhat AWhat, std::stop_token AStop = {});
