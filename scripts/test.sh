#!/usr/bin/env bash
# Builds and runs the whole suite twice: a normal build with warnings as errors, then a build
# under AddressSanitizer and UndefinedBehaviorSanitizer; then the threaded suites once more under
# ThreadSanitizer; then every fuzzing harness for a short while (VELMOR_FUZZ_SECONDS each, 30 by
# default); then the Debian packages are made, installed on this machine, tried as the service
# runs and purged again (as root: sudo is used otherwise); last, the Windows build is cross-built
# (its libraries beside the fuzzing and the package test), packaged as an MSI and tested under
# Wine, the installer and the service included. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"

jobs="${VELMOR_JOBS:-$(nproc)}"

echo "== normal build =="
bash scripts/build.sh build -DVELMOR_WERROR=ON -DVELMOR_BUILD_TESTS=ON
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

echo "== sanitizer build (ASan + UBSan) =="
bash scripts/build.sh build-asan -DVELMOR_WERROR=ON -DVELMOR_SANITIZE=ON -DVELMOR_BUILD_TESTS=ON -DVELMOR_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600

echo "== ThreadSanitizer build (threaded suites) =="
# Only the suites where requests, the encoder exchange and the units run on several threads at
# once: the intake, door-lock and encoder end to end, the card calls against q518sim-hub (its
# sessions and simulators), police, member, the shared record store (hosts run as velmor
# processes of this tree, each with the outbox's writer thread), and the program itself (several
# encoders at once, Client.db in trouble). Building the ten targets builds
# what they start or load as well (velmor, q518sim, q518sim-hub, the sample units); web_tests and
# web_cards_tests run the web console in-process. They are the only e2e suites built in this tree,
# so -L e2e picks exactly them (suites not built show as *_NOT_BUILT, unlabelled), and the web
# console's browser suite, which needs only the velmord and q518sim they bring: the console's
# server threads under the checker.
VELMOR_TARGETS="intake_tests doorlock_e2e_tests encoder_e2e_tests encoder_remote_e2e_tests police_tests member_tests shared_store_tests app_headless_tests web_tests web_cards_tests" \
  bash scripts/build.sh build-tsan -DVELMOR_WERROR=ON -DVELMOR_TSAN=ON -DVELMOR_BUILD_TESTS=ON -DVELMOR_BUILD_BENCH=OFF \
  -DVELMOR_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=Debug
# GCC 12's checker expects the address layout of at most 28 random mmap bits; on a kernel set to
# more it stops with "unexpected memory mapping", so there the tests run without randomisation.
no_aslr=()
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)" -gt 28 ]; then no_aslr=(setarch "$(uname -m)" -R); fi
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ${no_aslr[@]+"${no_aslr[@]}"} ctest --test-dir build-tsan -L e2e --output-on-failure -j "$jobs" --timeout 600

# The Windows build's libraries come from Debian's sources and take a while (libpq's configure
# alone about two minutes); each fuzzing harness runs in one process and the package test mostly
# waits, so they are built beside those, on one job, and waited for before the Windows build.
mkdir -p build-windows
windows_deps_log=build-windows/deps-build.log
JOBS=1 bash scripts/build-windows-deps.sh > "$windows_deps_log" 2>&1 &
windows_deps=$!
trap 'kill "$windows_deps" 2>/dev/null || true' EXIT  # a failure before the wait ends it too

echo "== fuzzing harnesses (libFuzzer + ASan + UBSan), ${VELMOR_FUZZ_SECONDS:-30} s each =="
bash scripts/fuzz.sh "${VELMOR_FUZZ_SECONDS:-30}"

echo "== Debian packages: made, checked, installed, tried and purged =="
bash scripts/package.sh
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO python3 scripts/test-packages.py

echo "== Windows: cross-built with mingw-w64, packaged as an MSI, tested under Wine against the Linux simulator =="
if ! wait "$windows_deps"; then
  echo "scripts/build-windows-deps.sh failed; the end of $windows_deps_log:" >&2
  tail -n 40 "$windows_deps_log" >&2
  exit 1
fi
echo "the Windows build's libraries: built beside the fuzzing and the package test (log: $windows_deps_log)"
bash scripts/build-windows.sh
bash scripts/package-windows.sh
bash scripts/test-windows.sh
