#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh [DIR] [extra cmake options...]
#   DIR defaults to build/. VELMOR_JOBS sets the parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

dir="${1:-build}"
shift || true
jobs="${VELMOR_JOBS:-$(nproc)}"

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${VELMOR_BUILD_TYPE:-RelWithDebInfo}" "$@"
cmake --build "$dir" -j "$jobs"
