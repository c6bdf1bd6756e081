// Wall and CPU time of the card calls against the simulator at real 9600-baud byte timing.
//
// The line itself sets a floor for each call: every byte both ways takes 10 bits / 9600 s, and
// each reply is only known to be complete after 20 ms of silence. "bound_ms" is that floor for the
// bytes actually exchanged; "wall/bound" should stay within 1.1. "cpu_%" is the calling thread's
// CPU time against wall time, and should stay under 5 %: the calls wait in the kernel.
#include "GuestCardFixture.h"
#include "Q518Simulator.h"
#include "crondel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

namespace {

constexpr double kByteMs = 10.0 * 1000.0 / 9600.0;
constexpr double kSilenceMs = 20.0;
const uint8_t kAgent[4] = {0x02, 0x01, 0x00, 0x00};

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void report(benchmark::State& state, double wallMs, double cpuMs, double boundMs) {
  const double n = static_cast<double>(state.iterations());
  state.counters["wall_ms"] = wallMs / n;
  state.counters["bound_ms"] = boundMs;
  state.counters["wall/bound"] = wallMs / n / boundMs;
  state.counters["cpu_ms"] = cpuMs / n;
  state.counters["cpu_%"] = 100.0 * cpuMs / wallMs;
}

// Times each call; the floor comes from the bytes and replies the simulator actually saw.
template <typename Call>
void runCalls(benchmark::State& state, q518sim::Simulator& sim, Call call) {
  using Clock = std::chrono::steady_clock;
  double wallMs = 0;
  double cpuMs = 0;
  double failures = 0;
  sim.clearRequests();
  for (auto _ : state) {
    const double cpu0 = threadCpuMs();
    const auto t0 = Clock::now();
    const int32_t result = call();
    wallMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    cpuMs += threadCpuMs() - cpu0;
    if (result != 0) failures += 1;
  }
  const q518sim::Stats s = sim.stats();
  const double boundMs =
      (static_cast<double>(s.requestBytes + s.replyBytes) * kByteMs + static_cast<double>(s.replies) * kSilenceMs) /
      static_cast<double>(state.iterations());
  report(state, wallMs, cpuMs, boundMs);
  state.counters["failures"] = failures;
}

q518sim::Simulator& slowLine() {
  static q518sim::Simulator sim([] {
    q518sim::Options o;
    o.lineTiming = true;
    return o;
  }());
  return sim;
}

void BM_ReadGuestCardInfo(benchmark::State& state) {
  auto& sim = slowLine();
  sim.setFaults({});
  runCalls(state, sim, [&] {
    GuestCardInfo info{};
    return ReadGuestCardInfo(sim.devicePath().c_str(), &info);
  });
}

void BM_CreateGuestCard(benchmark::State& state) {
  auto& sim = slowLine();
  sim.setFaults({});
  const GuestCardInfo g = guest(1234u << 20, 2010, 8, 26, 15, 1, 2, 1);
  runCalls(state, sim, [&] { return CreateGuestCard(sim.devicePath().c_str(), kAgent, &g); });
}

void BM_DestroyGuestCard(benchmark::State& state) {
  auto& sim = slowLine();
  sim.setFaults({});
  runCalls(state, sim, [&] { return DestroyGuestCard(sim.devicePath().c_str(), kAgent); });
}

// A silent encoder: the floor is the first request on the line plus the 3000 ms reply timeout.
void BM_SilentEncoderTimeout(benchmark::State& state) {
  auto& sim = slowLine();
  sim.setFaults({.silent = true});
  using Clock = std::chrono::steady_clock;
  double wallMs = 0;
  double cpuMs = 0;
  for (auto _ : state) {
    GuestCardInfo info{};
    const double cpu0 = threadCpuMs();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(ReadGuestCardInfo(sim.devicePath().c_str(), &info));
    wallMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    cpuMs += threadCpuMs() - cpu0;
  }
  sim.setFaults({});
  report(state, wallMs, cpuMs, 4 * kByteMs + 3000.0);
}

// A read on a healthy encoder right after a call to a faulty one that left half a reply behind.
// Only the healthy read is timed; it should cost what any read costs (the aim is under 200 ms),
// never the 2 s it would take to wait out a stale start of a message.
void BM_ReadAfterHalfAReplyOnAnotherPort(benchmark::State& state) {
  q518sim::Simulator faulty([] {
    q518sim::Options o;
    o.faults = {.truncateReply = true, .replyDelayMs = 1500};
    return o;
  }());
  q518sim::Simulator healthy;
  using Clock = std::chrono::steady_clock;
  double wallMs = 0;
  double failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    GuestCardInfo info{};
    if (ReadGuestCardInfo(faulty.devicePath().c_str(), &info) == 0)
      failures += 1;  // the faulty encoder must fail, leaving its half reply
    state.ResumeTiming();
    const auto t0 = Clock::now();
    if (ReadGuestCardInfo(healthy.devicePath().c_str(), &info) != 0) failures += 1;
    wallMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  state.counters["wall_ms"] = wallMs / static_cast<double>(state.iterations());
  state.counters["failures"] = failures;
}

}  // namespace

BENCHMARK(BM_ReadGuestCardInfo)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_CreateGuestCard)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_DestroyGuestCard)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_SilentEncoderTimeout)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ReadAfterHalfAReplyOnAnotherPort)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
