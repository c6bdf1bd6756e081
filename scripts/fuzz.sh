#!/usr/bin/env bash
# Builds every fuzzing harness of fuzz/ (clang, libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each one in turn, starting from its seed
# corpus in fuzz/corpus/. Fails on the first crash, sanitizer report, broken property or input
# that runs past 10 s; the input that did it is kept in build-fuzz/findings/.
#
#   scripts/fuzz.sh [SECONDS] [HARNESS...]
#     SECONDS   how long each harness runs (default 60)
#     HARNESS   the harnesses to run (default: all of them)
#   VELMOR_FUZZ_RUNS=N   also stop a harness after N executions (the long campaign: 10000000)
#
# What the fuzzer finds worth keeping goes to build-fuzz/corpus/<harness>/, never into the
# repository; a later run goes on from there. A summary line per harness ends the output.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
jobs="${VELMOR_JOBS:-$(nproc)}"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_FUZZ=ON \
  -DVELMOR_WERROR=ON -DVELMOR_BUILD_GUI=OFF -DVELMOR_BUILD_TESTS=OFF -DVELMOR_BUILD_BENCH=OFF >/dev/null

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  harnesses=($(cd fuzz/corpus && ls))
fi
cmake --build build-fuzz -j "$jobs" --target "${harnesses[@]}"

mkdir -p build-fuzz/findings build-fuzz/logs
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
summary=()
status=0
for h in "${harnesses[@]}"; do
  corpus="build-fuzz/corpus/$h"
  mkdir -p "$corpus"
  log="build-fuzz/logs/$h.log"
  echo "== $h: ${seconds} s"
  if build-fuzz/fuzz/"$h" -max_total_time="$seconds" -runs="${VELMOR_FUZZ_RUNS:--1}" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$h-" \
      "$corpus" "fuzz/corpus/$h" >"$log" 2>&1; then
    result="no crash"
  else
    result="FAILED: see $log and build-fuzz/findings/"
    status=1
  fi
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
  line="$h: ${execs:-?} executions, ${cov:-no coverage line}, $result"
  echo "$line"
  summary+=("$line")
  if [ "$status" -ne 0 ]; then
    grep -E -A12 'property broken|ERROR: |runtime error' "$log" | head -40 || true
    break
  fi
done

echo "== fuzzing summary"
printf '%s\n' "${summary[@]}"
exit "$status"
