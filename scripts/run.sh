#!/usr/bin/env bash
# The main job: builds, starts the encoder simulator on a pseudo-terminal, and runs the host against
# it with its data in run-data/ (settings, daily log, record store): the console when a display is
# present, headless otherwise.
# Stop it with Ctrl-C. VELMOR_PORT sets the door-lock TCP port (default 8886).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh build-run -DVELMOR_BUILD_TESTS=OFF -DVELMOR_BUILD_BENCH=OFF

data="$PWD/run-data"
mkdir -p "$data"
link="$data/encoder-tty"
port="${VELMOR_PORT:-8886}"

# The simulator keeps its virtual card in run-data/ between runs.
build-run/encoder/sim/q518sim --link "$link" --card-file "$data/card.bin" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -e "$link" ] && break; sleep 0.05; done
[ -e "$link" ] || { echo "run.sh: the encoder simulator did not start" >&2; exit 1; }

# Settings for a first run. The port is not taken from the file at all: the host gets the
# simulator's terminal with --port-name, which wins over whatever Option.ini says (a key in another
# letter case, blanks around it, no key at all), so it never opens a real serial port.
if [ ! -f "$data/Option.ini" ]; then
  # The locks' clocks run on the sixteen-year cycle 2016-2031, so today's cards can be issued.
  printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[DoorlockOption]\r\nPortName=%s\r\nAgentNum=258\r\n%s\r\nCardYearBase=2016\r\n' \
    "$port" "$link" "; The first year of the locks' clock cycle (2016 means 2016-2031); see the README" \
    > "$data/Option.ini"
fi
if [ ! -f "$data/Client.db" ] && build-run/host/velmor --help | grep -q -- --init-db; then
  build-run/host/velmor --init-db --data-dir "$data"
fi

# Refuse to start unless the host, told this port, reaches the simulator there.
if ! build-run/host/velmor --probe-encoder --data-dir "$data" --port-name "$link" > /dev/null; then
  echo "run.sh: the host does not reach the encoder simulator at $link; not started" >&2
  exit 1
fi

echo "Velmor listens on port $(grep -i '^DoorlockPortNo=' "$data/Option.ini" | tr -d '\r' | cut -d= -f2);" \
     "encoder simulator at $link. Ctrl-C stops it."
# The operator's console when there is a display to show it on; the headless host otherwise.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  console=()
else
  console=(--headless)
  echo "Web console: http://127.0.0.1:8880/ (administrator password: the build's default until" \
       "build-run/host/velmor --set-password --data-dir $data sets one)"
fi
build-run/host/velmor "${console[@]}" --data-dir "$data" --port-name "$link"
