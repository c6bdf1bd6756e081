#!/usr/bin/env bash
# Runs a test program against a q518sim-hub of its own: three slots whose port names are their
# link paths (so on Linux the library opens the link directly), Q518SIM_HUB set to the hub's
# address. Fails when the tests fail, when the hub does not start, or when it does not end
# cleanly with every simulator stopped.
#   run-with-hub.sh HUB TESTS [test arguments...]
set -euo pipefail
if [[ $# -lt 2 ]]; then
  echo "usage: $0 HUB TESTS [test arguments...]" >&2
  exit 2
fi
hub=$1
tests=$2
shift 2

dir=$(mktemp -d "${TMPDIR:-/tmp}/q518hub.XXXXXX")
hub_pid=
cleanup() {
  if [[ -n $hub_pid ]]; then
    kill -TERM "$hub_pid" 2>/dev/null || true
    wait "$hub_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

slots=()
for i in 0 1 2; do slots+=(--slot "$dir/ttyQ$i=$dir/ttyQ$i"); done
coproc HUB { exec "$hub" --listen 127.0.0.1:0 "${slots[@]}"; }
hub_pid=$HUB_PID
port=
if ! read -r port <&"${HUB[0]}" || [[ ! $port =~ ^[0-9]+$ ]]; then
  echo "$0: q518sim-hub did not start" >&2
  exit 1
fi

status=0
Q518SIM_HUB=127.0.0.1:$port "$tests" "$@" || status=$?

kill -TERM "$hub_pid"
hub_status=0
wait "$hub_pid" || hub_status=$?
hub_pid=
if [[ $hub_status -ne 0 ]]; then
  echo "$0: q518sim-hub exited with status $hub_status" >&2
  [[ $status -ne 0 ]] || status=1
fi
leftover=$(find "$dir" -mindepth 1 -print -quit)
if [[ -n $leftover ]]; then
  echo "$0: a simulator's link was left behind: $leftover" >&2
  [[ $status -ne 0 ]] || status=1
fi
exit "$status"
