/*
 * Reads the stall hook from VELMOR_TEST_STALL and carries it out. Stall posts blocking jobs to the
 * listener's thread or to every worker of the pool, then waits until each one reports that it
 * holds. The jobs share a counter and a condition variable, and stay blocked until the stop token
 * handed to each job is requested.
 */
#include "StallHook.h"

#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "TcpServer.h"

std::optional<TStallHook> StallHookFromEnvironment() {
  const char* value = std::getenv("VELMOR_TEST_STALL");
  if (!value) return std::nullopt;
  const std::string text = value;
  const auto colon = text.find(':');
  const std::string what = text.substr(0, colon);
  const std::string count = colon == std::string::npos ? "" : text.substr(colon + 1);
  // The count is at most nine digits, so std::stoul cannot overflow. A value without a colon
  // leaves the count empty and is refused.
  if ((what != "workers" && what != "listener") || count.empty() ||
      count.find_first_not_of("0123456789") != std::string::npos || count.size() > 9)
    throw std::runtime_error("VELMOR_TEST_STALL=" + text + " is not workers:N or listener:N");
  TStallHook hook;
  hook.What = what == "listener" ? TStallHook::TWhat::Listener : TStallHook::TWhat::Workers;
  hook.Pings = std::stoul(count);
  return hook;
}

namespace {

// Shared by the hook and its jobs, which may outlive the hook's call.
struct THolds {
  std::mutex Lock;
  std::condition_variable_any Changed;
  std::size_t Holding = 0;
};

}  // namespace

void Stall(TTcpServer& AServer, TStallHook::TWhat AWhat, std::stop_token AStop) {
  // Shared ownership keeps the counter alive for jobs still blocked after Stall has returned.
  const auto holds = std::make_shared<THolds>();
  const auto hold = [holds](std::stop_token AServerStop) {
    std::unique_lock lock(holds->Lock);
    ++holds->Holding;
    holds->Changed.notify_all();
    holds->Changed.wait(lock, AServerStop, [] { return false; });
  };
  std::size_t jobs = 1;
  if (AWhat == TStallHook::TWhat::Listener) {
    AServer.PostToListener(hold);
  } else {
    jobs = AServer.Pool().Size();
    for (std::size_t i = 0; i < jobs; ++i) AServer.Pool().Post(hold);
  }
  std::unique_lock lock(holds->Lock);
  holds->Changed.wait(lock, AStop, [&] { return holds->Holding == jobs; });
}
