#!/usr/bin/env bash
# Counts what 30 new cards with records on cost the disk: velmord under strace against the encoder
# simulator, in a fresh data folder with Client.db, the room's start and the record written for
# every card. Prints the syncs (fsync, fdatasync) from the first request to the last answer and how
# often the daily log was opened, and fails when a card costs more than two syncs or the log was
# opened more than once.
# Usage: scripts/count-syncs.sh [build folder, default build]   (needs strace)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
cards=30
command -v strace > /dev/null || { echo "count-syncs.sh: strace is needed (apt-get install strace)" >&2; exit 2; }

data=$(mktemp -d)
sim_pid=""
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2> /dev/null && wait "$host_pid" 2> /dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2> /dev/null && wait "$sim_pid" 2> /dev/null
  rm -rf "$data"
}
trap cleanup EXIT

"$build/encoder/sim/q518sim" --link "$data/tty" > /dev/null &
sim_pid=$!
for _ in $(seq 100); do [ -e "$data/tty" ] && break; sleep 0.05; done
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[DoorlockOption]\r\nPortName=%s\r\nAgentNum=258\r\nCardYearBase=2016\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n' \
  "$port" "$data/tty" > "$data/Option.ini"
"$build/host/velmord" --init-db --data-dir "$data" > /dev/null

# The trace marks the requests: each answer is a write of the response to the client's socket.
strace -f -qq -e trace=fsync,fdatasync,openat,accept,accept4 -o "$data/trace" \
  "$build/host/velmord" --headless --data-dir "$data" > "$data/out" 2>&1 &
host_pid=$!
for _ in $(seq 200); do grep -q '监听服务器已经启动' "$data/out" 2> /dev/null && break; sleep 0.05; done

ok=0
for i in $(seq "$cards"); do
  answer=$(python3 scripts/request.py issue --port "$port" --room $((1048576 * (i % 7 + 1))) --register "R$i")
  case "$answer" in *"<ResultCode>200</ResultCode>"*) ok=$((ok + 1)) ;; esac
done
# strace keeps a signal to itself from its program: the host is told directly.
kill -TERM "$(pgrep -P "$host_pid" velmord)"
wait "$host_pid" || true
host_pid=""

# From the first connection accepted to the end: the start-up's own work is left out.
requests=$(sed -n "/accept4\?(/,\$p" "$data/trace")
syncs=$(grep -cE '(fsync|fdatasync)\(' <<< "$requests" || true)
log_opens=$(grep -cE 'openat\(.*\.LOG"' "$data/trace" || true)
echo "cards issued: $ok of $cards"
echo "syncs while issuing: $syncs ($(python3 -c "print(f'{$syncs / $cards:.2f}')") per card)"
echo "daily log opened: $log_opens time(s) in the whole run"
[ "$ok" -eq "$cards" ] && [ "$syncs" -le $((2 * cards)) ] && [ "$log_opens" -eq 1 ]
