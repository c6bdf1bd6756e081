#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh [DIR] [extra cmake options...]
#   DIR defaults to build/. VELMOR_JOBS sets the parallel jobs (default: all cores).
#   VELMOR_TARGETS, a space-separated list of targets, builds only those (and what they depend on).
set -euo pipefail
cd "$(dirname "$0")/.."

dir="${1:-build}"
shift || true
jobs="${VELMOR_JOBS:-$(nproc)}"

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${VELMOR_BUILD_TYPE:-RelWithDebInfo}" "$@"
read -ra targets <<<"${VELMOR_TARGETS:-}"
cmake --build "$dir" -j "$jobs" ${targets[@]+--target "${targets[@]}"}
