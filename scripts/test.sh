#!/usr/bin/env bash
# Builds and runs the whole suite twice: a normal build with warnings as errors, then a build
# under AddressSanitizer and UndefinedBehaviorSanitizer. Exits non-zero on the first failure.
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
