#!/usr/bin/env bash
# Runs the Windows build under Wine: the unit tests of the lower floors (GBK through code page 936, settings,
# log, dates, XML), every GBK sequence converted as on Linux, the card codec's and port names'
# unit tests, the card calls' and the door-lock interface's end-to-end suites, velmord.exe
# issuing a card over TCP, answering in police and member modes and stopping on Ctrl-C, and the
# card calls timed beside the same calls on Linux. The encoders are Linux simulators:
# q518sim-hub starts them on demand behind COM3-COM7, and a q518sim behind COM8 serves velmord.exe.
#
# The Wine prefix is a fresh temporary one, and every Wine program of this script runs with Wine's
# device detection (its mount manager) switched off: left on, it maps the machine's serial ports
# to the first free COM numbers by itself (COM1 to /dev/ttyS0 in a new prefix, or COM9 when COM1-
# COM8 are taken). The script links COM1 and COM2 to /dev/null and COM3-COM8 to simulators' links
# in the prefix's dosdevices, and fails when any entry there, after setting up and again after
# every test, leads to a /dev/tty* device that is not a simulator's. wineserver is stopped at the end.
#
# Needs scripts/setup.sh, scripts/setup-windows.sh and scripts/build-windows.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BIN=$ROOT/build-windows/bin
for program in crondel.dll velmord.exe text_tests.exe base_tests.exe settings_tests.exe codepage_table.exe encoder_unit_tests.exe encoder_e2e_tests.exe doorlock_e2e_tests.exe card_call_timing.exe; do
  [ -f "$BIN/$program" ] || { echo "test-windows.sh: $BIN/$program is missing; run scripts/build-windows.sh" >&2; exit 1; }
done
version=$(sed -n 's/^project(Velmor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
MSI=$ROOT/dist/velmor-$version.msi
[ "$MSI" -nt "$BIN/velmord.exe" ] || { echo "test-windows.sh: $MSI is missing or older than velmord.exe; run scripts/package-windows.sh" >&2; exit 1; }

# The Linux side: the simulators and the same timing program.
LINUX=$ROOT/build-windows/linux
cmake -S . -B "$LINUX" -G Ninja -DVELMOR_WERROR=ON -DVELMOR_BUILD_GUI=OFF -DVELMOR_BUILD_TESTS=ON >/dev/null
cmake --build "$LINUX" --target q518sim q518sim_hub card_call_timing codepage_table -j "${JOBS:-2}"

WORK=$(mktemp -d /tmp/velmor-wine-XXXXXX)
# mountmgr.sys is Wine's device detection; with it off, nothing but this script maps a COM port.
export WINEPREFIX=$WORK/prefix WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mountmgr.sys=d"
pids=()
cleanup() {
  # The shared store's cluster, when a failure left it running (pg_ctl runs it in the background).
  if [ -f "$WORK/pg/data/postmaster.pid" ]; then pg_run "$pg_bin/pg_ctl" -D "$WORK/pg/data" -m immediate -w stop >/dev/null 2>&1 || true; fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# Every entry of dosdevices (drives, COM and LPT ports, raw devices): none may lead to a terminal
# device but the simulators' links, and COM1-COM8 must be what this script linked.
check_dosdevices() {
  local entry name target resolved found=0
  for entry in "$WINEPREFIX"/dosdevices/*; do
    [ -L "$entry" ] || continue
    name=$(basename "$entry")
    target=$(readlink "$entry")
    case "$name" in
      com[3-8]) [ "$target" = "$WORK/$name" ] && continue ;;
    esac
    resolved=$(readlink -f "$entry" || true)
    if [[ "$target" == /dev/tty* || "$resolved" == /dev/tty* ]]; then
      echo "test-windows.sh: dosdevices/$name leads to the device $resolved ($target), not to a simulator" >&2
      found=1
    fi
  done
  for n in 1 2 3 4 5 6 7 8; do
    target=$(readlink "$WINEPREFIX/dosdevices/com$n" || true)
    case "$n:$target" in
      [12]:/dev/null | [3-8]:"$WORK/com$n") ;;
      *) echo "test-windows.sh: COM$n is mapped to '$target', not to a simulator or /dev/null" >&2; found=1 ;;
    esac
  done
  return $found
}

echo "== Wine prefix $WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w
# With the mount manager off, Wine maps no port from HKLM\Software\Wine\Ports either: the
# links in dosdevices are the whole mapping.
ln -s /dev/null "$WINEPREFIX/dosdevices/com1"
ln -s /dev/null "$WINEPREFIX/dosdevices/com2"
for n in 3 4 5 6 7 8; do ln -s "$WORK/com$n" "$WINEPREFIX/dosdevices/com$n"; done
# From here on one server serves every Wine program. It has its own log: when a simulator's
# terminal closes under it, it is told of the hang-up and prints all its objects, which would
# otherwise flood the test output.
wineserver -p > "$WORK/wineserver.log" 2>&1
wine cmd /c exit >/dev/null 2>&1
check_dosdevices || exit 1
echo "COM1-COM2 -> /dev/null, COM3-COM8 -> simulators under $WORK; no other entry of dosdevices leads to a terminal"

# The hub: each test's simulator on the first free of COM3-COM7.
slots=()
for n in 3 4 5 6 7; do slots+=(--slot "COM$n=$WORK/com$n"); done
"$LINUX/encoder/sim/q518sim-hub" --listen 127.0.0.1:0 "${slots[@]}" > "$WORK/hub.out" 2> "$WORK/hub.err" &
pids+=($!)
for _ in $(seq 200); do [ -s "$WORK/hub.out" ] && break; sleep 0.05; done
hub_port=$(head -n1 "$WORK/hub.out")
[ -n "$hub_port" ] || { echo "test-windows.sh: q518sim-hub did not start" >&2; cat "$WORK/hub.err" >&2; exit 1; }
export Q518SIM_HUB=127.0.0.1:$hub_port
export WINEPATH="$(winepath -w "$BIN")"

status=0
for suite in text_tests base_tests settings_tests encoder_unit_tests encoder_e2e_tests doorlock_e2e_tests; do
  echo "== $suite.exe under Wine"
  start=$(date +%s)
  if ! wine "$BIN/$suite.exe" --gtest_color=no; then
    status=1
  fi
  echo "$suite.exe: $(( $(date +%s) - start )) s"
done

# GBK: code page 936 must read and write every sequence and character as glibc's iconv does.
echo "== GBK conversions: Windows against Linux"
"$LINUX/tests/text/codepage_table" > "$WORK/gbk-linux.txt"
wine "$BIN/codepage_table.exe" | tr -d '\r' > "$WORK/gbk-windows.txt"
if cmp -s "$WORK/gbk-linux.txt" "$WORK/gbk-windows.txt"; then
  echo "the same for all $(wc -l < "$WORK/gbk-linux.txt") sequences and characters"
else
  echo "test-windows.sh: the GBK conversions differ between Linux and Windows:" >&2
  diff "$WORK/gbk-linux.txt" "$WORK/gbk-windows.txt" | head -n 20 >&2
  status=1
fi

# velmord.exe: a card issued over TCP against a simulator on COM8, its web console's status page
# and health check, then a clean stop on Ctrl-C.
echo "== velmord.exe"
data=$WORK/velmord
mkdir -p "$data"
# Ports below the ephemeral range (32768 and up), where no connection of this run takes them.
port=$(( 20000 + RANDOM % 12000 ))
web_port=$(( port + 1 ))
printf '[SysOption]\r\nWebPortNo=%s\r\nDoorlockPortNo=%s\r\n[DoorlockOption]\r\nPortName=COM8\r\nAgentNum=258\r\nSaveDoorlockRecord=1\r\n' \
  "$web_port" "$port" > "$data/Option.ini"
"$LINUX/encoder/sim/q518sim" --link "$WORK/com8" > "$WORK/sim8.out" &
pids+=($!)
for _ in $(seq 200); do [ -e "$WORK/com8" ] && break; sleep 0.05; done
wine "$BIN/velmord.exe" --init-db --data-dir "$(winepath -w "$data")"
wine "$BIN/velmord.exe" --data-dir "$(winepath -w "$data")" > "$WORK/velmord.out" 2>&1 &
velmord=$!
pids+=($velmord)
answer=""
for _ in $(seq 200); do
  if answer=$(python3 scripts/request.py issue --port "$port" --room 1048576 \
      --checkin "2010-08-26 15:30:00" --checkout "2010-08-28 12:00:00" 2>/dev/null); then break; fi
  sleep 0.1
done
echo "IssueCard: $answer"
read_back=$(python3 scripts/request.py read --port "$port" || true)
echo "ReadCard: $read_back"
web=$(python3 - "$web_port" "$port" <<'PY'
import sys, urllib.request
base = "http://127.0.0.1:" + sys.argv[1]
status = urllib.request.urlopen(base + "/status", timeout=10).read().decode()
health = urllib.request.urlopen(base + "/healthz", timeout=10).read().decode()
print("status page names the encoder" if 'id="encoder-' + sys.argv[2] + '"' in status else "status page without the encoder")
print("healthz: " + health.strip())
PY
) || web="no web console"
echo "$web"
if [[ "$web" != *"status page names the encoder"*"healthz: ok"* ]]; then
  echo "test-windows.sh: velmord.exe's web console did not answer as it should" >&2
  status=1
fi
# Wine hands SIGINT to the program as Ctrl-C.
kill -INT "$velmord"
velmord_status=0
wait "$velmord" || velmord_status=$?
cat "$WORK/velmord.out"
card_no=$(sed -n 's|.*<CardNo>\([0-9]*\)</CardNo>.*|\1|p' <<< "$answer")
if [[ "$answer" != *"<ResultCode>200</ResultCode>"* || -z "$card_no" ||
      "$read_back" != *"<ResultCode>200</ResultCode>"*"<CardNo>$card_no</CardNo>"* ]]; then
  echo "test-windows.sh: velmord.exe did not issue and read the card" >&2
  status=1
fi
if [ "$velmord_status" -ne 0 ]; then
  echo "test-windows.sh: velmord.exe exited with $velmord_status after Ctrl-C" >&2
  status=1
fi
[ -f "$data/Client.db" ] || { echo "test-windows.sh: velmord.exe kept no Client.db" >&2; status=1; }

# Without --data-dir the data folder is the program's own, wherever the two files were copied to.
app=$WORK/app
mkdir -p "$app"
cp "$BIN/velmord.exe" "$BIN/crondel.dll" "$app/"
(cd "$WORK" && wine "$app/velmord.exe" --init-db)
[ -f "$app/Client.db" ] || { echo "test-windows.sh: velmord.exe --init-db made no Client.db beside itself" >&2; status=1; }

# velmord.exe on the shared store: a throwaway PostgreSQL cluster on the Linux side (initdb in a
# folder of $WORK, on a free port of 127.0.0.1, as the user postgres when run as root, as the
# Linux tests' cluster), its tables made by --init-db, one card issued over TCP against the
# simulator on COM8, and its record read back from PostgreSQL with psql. libpq for Windows is
# built without TLS: the setting asks for none.
echo "== velmord.exe on the shared store"
pg_start=$(date +%s)
pg_bin=/usr/lib/postgresql/15/bin
pg_dir=$WORK/pg
pg_run() {  # a server program, as the cluster's owner
  if [ "$(id -u)" -eq 0 ]; then /usr/sbin/runuser -u postgres -- "$@"; else "$@"; fi
}
pg_ok=1
mkdir -p "$pg_dir"
if [ "$(id -u)" -eq 0 ]; then
  # The server refuses to run as root; postgres must reach its folder through $WORK.
  chmod a+x "$WORK"
  chown postgres: "$pg_dir"
fi
# A port below the ephemeral range, so that no outgoing connection can take it meanwhile.
pg_port=$(python3 -c '
import random, socket
for _ in range(100):
    port = random.randint(10000, 32000)
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
    print(port)
    break
')
pg_psql() {  # pg_psql DATABASE SQL: the rows, unaligned, "|" between columns
  "$pg_bin/psql" -X -q -A -t -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$pg_port" -U velmor -d "$1" -c "$2"
}
if pg_run "$pg_bin/initdb" -D "$pg_dir/data" -U velmor -A trust -E UTF8 --locale=C --no-sync > "$pg_dir/initdb.log" 2>&1 &&
    pg_run "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w \
      -o "-p $pg_port -k $pg_dir -c listen_addresses=127.0.0.1 -c fsync=off" start > "$pg_dir/pg_ctl.log" 2>&1 &&
    pg_psql postgres "create database velmor"; then
  echo "cluster on 127.0.0.1:$pg_port started in $(( $(date +%s) - pg_start )) s"
else
  echo "test-windows.sh: the PostgreSQL cluster did not start" >&2
  cat "$pg_dir"/*.log >&2 || true
  pg_ok=0
  status=1
fi
if [ "$pg_ok" -eq 1 ]; then
  [ -e "$WORK/com8" ] || { echo "test-windows.sh: no simulator behind COM8" >&2; exit 1; }
  pg_data=$WORK/velmord-pg
  mkdir -p "$pg_data"
  pg_host_port=$(( pg_port + 1 ))
  # UseNativeDoorlockDb: the room's start goes to the store as well, and the card starts now.
  printf '[SysOption]\r\nWebPortNo=0\r\nDoorlockPortNo=%s\r\nDatabase=postgresql://velmor@127.0.0.1:%s/velmor\r\n[DoorlockOption]\r\nPortName=COM8\r\nAgentNum=258\r\nCardYearBase=2016\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n' \
    "$pg_host_port" "$pg_port" > "$pg_data/Option.ini"
  velmord_start=$(date +%s)
  if ! wine "$BIN/velmord.exe" --init-db --data-dir "$(winepath -w "$pg_data")"; then
    echo "test-windows.sh: velmord.exe --init-db did not make the shared store's tables" >&2
    status=1
  fi
  wine "$BIN/velmord.exe" --data-dir "$(winepath -w "$pg_data")" > "$WORK/velmord-pg.out" 2>&1 &
  pg_velmord=$!
  pids+=($pg_velmord)
  pg_answer=""
  for _ in $(seq 200); do
    if pg_answer=$(python3 scripts/request.py issue --port "$pg_host_port" --room 2097152 2>/dev/null); then break; fi
    sleep 0.1
  done
  echo "IssueCard: $pg_answer"
  # The record is committed before the answer: no waiting for it.
  pg_card_no=$(sed -n 's|.*<CardNo>\([0-9]*\)</CardNo>.*|\1|p' <<< "$pg_answer")
  # The record, and the room's start equal to the card's start that the record names.
  pg_rows=$(pg_psql velmor "select r.RoomNo, r.CardNo, r.IsCopy, r.LastCheckInTime = t.LastCheckInTime
    from T_IssueCardRecord r join T_Room t using (RoomNo)" || true)
  echo "T_IssueCardRecord joined with T_Room: $pg_rows"
  kill -INT "$pg_velmord"
  pg_velmord_status=0
  wait "$pg_velmord" || pg_velmord_status=$?
  cat "$WORK/velmord-pg.out"
  echo "velmord.exe on the shared store: $(( $(date +%s) - velmord_start )) s"
  if [[ "$pg_answer" != *"<ResultCode>200</ResultCode>"* || -z "$pg_card_no" ]]; then
    echo "test-windows.sh: velmord.exe did not issue the card on the shared store" >&2
    status=1
  fi
  # The record names the room by building, floor and room code: 00, 01, 2097152.
  if [ "$pg_rows" != "00012097152|$pg_card_no|0|t" ]; then
    echo "test-windows.sh: PostgreSQL does not hold the card's record and room start" >&2
    status=1
  fi
  if [ -e "$pg_data/Client.db" ]; then
    echo "test-windows.sh: velmord.exe on the shared store made a Client.db" >&2
    status=1
  fi
  if [ "$pg_velmord_status" -ne 0 ]; then
    echo "test-windows.sh: velmord.exe on the shared store exited with $pg_velmord_status after Ctrl-C" >&2
    status=1
  fi
  if ! pg_run "$pg_bin/pg_ctl" -D "$pg_dir/data" -m fast -w stop >> "$pg_dir/pg_ctl.log" 2>&1; then
    echo "test-windows.sh: the PostgreSQL cluster did not stop" >&2
    status=1
  fi
fi
echo "velmord.exe on the shared store, cluster included: $(( $(date +%s) - pg_start )) s"

# velmord.exe in police and member modes, each with its sample unit loaded as a DLL.
ask() {  # ask PORT TEXT: one request as the hotel system sends it, the answer on stdout
  python3 - "$1" "$2" <<'PY'
import socket, sys, time
for attempt in range(200):
    try:
        s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
        break
    except OSError:
        time.sleep(0.1)
else:
    sys.exit("no listener on port " + sys.argv[1])
s.sendall(sys.argv[2].encode() + b"\0")
answer = b""
while not answer.endswith(b"\0"):
    chunk = s.recv(4096)
    if not chunk:
        break
    answer += chunk
print(answer.rstrip(b"\0").decode())
PY
}
for mode in police member; do
  echo "== velmord.exe --mode $mode"
  unit_dir=$WORK/$mode
  mkdir -p "$unit_dir"
  cp "$ROOT/build-windows/examples/libvelmor_sample_$mode.dll" "$unit_dir/"
  mode_port=$(( 20000 + RANDOM % 12000 ))
  key=$([ "$mode" = police ] && echo PolicePortNo || echo MemberPortNo)
  printf '[SysOption]\r\nWebPortNo=0\r\n%s=%s\r\n' "$key" "$mode_port" > "$unit_dir/Option.ini"
  printf 'RoomNo=0101\nGenderID=2\n' > "$unit_dir/PoliceGuest.txt"
  wine "$BIN/velmord.exe" --mode "$mode" --unit "$(winepath -w "$unit_dir/libvelmor_sample_$mode.dll")" \
    --data-dir "$(winepath -w "$unit_dir")" > "$WORK/$mode.out" 2>&1 &
  unit_host=$!
  pids+=($unit_host)
  if [ "$mode" = police ]; then
    reply=$(ask "$mode_port" '<PoliceRequest type="Query"></PoliceRequest>' || true)
    expected='<RoomNo>0101</RoomNo>'
  else
    ask "$mode_port" '<MemberRequest type="WriteMemberCard"><a/><b>M7</b><c>pw</c><d>2030-12-31</d><e>Guest</e></MemberRequest>' >/dev/null || true
    reply=$(ask "$mode_port" '<MemberRequest type="ReadMemberCard"><a/><b>0</b></MemberRequest>' || true)
    expected='<CardNo>M7</CardNo>'
  fi
  echo "$mode: $reply"
  kill -INT "$unit_host"
  unit_status=0
  wait "$unit_host" || unit_status=$?
  if [[ "$reply" != *"$expected"* || "$unit_status" -ne 0 ]]; then
    echo "test-windows.sh: velmord.exe --mode $mode answered '$reply' and exited with $unit_status" >&2
    cat "$WORK/$mode.out" >&2
    status=1
  fi
done

# The network ports under Wine: velmord.exe --probe-encoder reads the card of a q518sim through
# ser2net, once as a raw TCP port and once as telnet with the COM port option. ser2net runs in the
# foreground with a configuration of this script's own that names only the two simulators' links.
if [ -x /usr/sbin/ser2net ]; then
  echo "== velmord.exe --probe-encoder over tcp:// and rfc2217:// (ser2net)"
  net=$WORK/net
  mkdir -p "$net"
  for kind in raw telnet; do
    "$LINUX/encoder/sim/q518sim" --link "$net/$kind-tty" --serial 4660 > "$net/$kind-sim.out" &
    pids+=($!)
  done
  for _ in $(seq 200); do [ -e "$net/raw-tty" ] && [ -e "$net/telnet-tty" ] && break; sleep 0.05; done
  # Only ever in front of the simulators: both links must lead to pseudo-terminals.
  for kind in raw telnet; do
    case "$(readlink -f "$net/$kind-tty")" in
      /dev/pts/*) ;;
      *) echo "test-windows.sh: $net/$kind-tty is no simulator's terminal; ser2net is not started" >&2; exit 1 ;;
    esac
  done
  raw_port=$(( 20000 + RANDOM % 12000 ))
  telnet_port=$(( raw_port + 1 ))
  printf '%%YAML 1.1\n---\nconnection: &raw\n    accepter: tcp,127.0.0.1,%s\n    connector: serialdev,%s,9600n81,local\nconnection: &telnet\n    accepter: telnet(rfc2217),tcp,127.0.0.1,%s\n    connector: serialdev,%s,9600n81,local\n' \
    "$raw_port" "$net/raw-tty" "$telnet_port" "$net/telnet-tty" > "$net/ser2net.yaml"
  /usr/sbin/ser2net -n -u -c "$net/ser2net.yaml" > "$net/ser2net.out" 2>&1 &
  pids+=($!)
  listening() { python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 0.2).close()' "$1" 2>/dev/null; }
  for _ in $(seq 200); do listening "$raw_port" && listening "$telnet_port" && break; sleep 0.05; done
  for url in "tcp://127.0.0.1:$raw_port" "rfc2217://127.0.0.1:$telnet_port"; do
    probe_status=0
    probe=$(wine "$BIN/velmord.exe" --probe-encoder --port-name "$url" --data-dir "$(winepath -w "$net")" 2>&1 | tr -d '\r') ||
      probe_status=$?
    echo "$url: $probe"
    if [[ "$probe_status" -ne 0 || "$probe" != *"blank card"* ]]; then
      echo "test-windows.sh: velmord.exe --probe-encoder did not read the card through $url" >&2
      status=1
    fi
  done
else
  echo "== network ports under Wine skipped: /usr/sbin/ser2net is not installed (scripts/setup.sh installs it)"
fi

# The installer and the service: velmor-<version>.msi installed with msiexec, the service velmord
# registered but not started, started with sc against a q518sim on COM3 once the settings name
# it, a card issued and read over TCP and the web console asked, stopped with sc; then
# uninstalled, which removes the service and the programs and keeps the data folder.
echo "== the installer and the service velmord"
msi_start=$(date +%s)
msi_failed=0
msi_fail() { echo "test-windows.sh: $*" >&2; status=1; msi_failed=1; }
drive_c=$WINEPREFIX/drive_c
installed="$drive_c/Program Files/Velmor"
programdata="$drive_c/ProgramData/Velmor"
msiexec_status=0
wine msiexec /i "$(winepath -w "$MSI")" /qn || msiexec_status=$?
[ "$msiexec_status" -eq 0 ] || msi_fail "msiexec /i exited with $msiexec_status"
for file in velmord.exe crondel.dll crondel.h README.md; do
  [ -f "$installed/$file" ] || msi_fail "the installer put no $file into Program Files\\Velmor"
done
for file in Option.ini Client.db; do
  [ -f "$programdata/$file" ] || msi_fail "the installer put no $file into %ProgramData%\\Velmor"
done
find "$drive_c" -name "Velmor Web Console.url" | grep -q "Start Menu/Programs/Velmor/" ||
  msi_fail "the installer made no Start menu link to the web console"
# Wine's sc has no qc: the service's configuration is read from the registry, where sc qc reads it.
service_key='HKLM\System\CurrentControlSet\Services\velmord'
service_config=$(wine reg query "$service_key" | tr -d '\r')
echo "$service_config" | grep -E 'ImagePath|Start|ObjectName'
[[ "$service_config" == *"ImagePath"*"\\Velmor\\velmord.exe"*"--service"* ]] || msi_fail "the service runs no velmord.exe --service"
[[ "$service_config" =~ Start[[:space:]]+REG_DWORD[[:space:]]+0x2 ]] || msi_fail "the service does not start with Windows"
service_state() { wine sc query velmord | tr -d '\r' | sed -n 's/.*STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'; }
state=$(service_state)
[ "$state" = STOPPED ] || msi_fail "the installer left the service $state, not STOPPED"

# The administrator's edit: the encoder on COM3, the agent number, this run's ports.
# Each reply 300 ms late, so that a request is still on the line when the stop comes; -v says
# every request the simulator takes on its standard error.
"$LINUX/encoder/sim/q518sim" --link "$WORK/com3" --card-file "$WORK/com3-card.hex" --delay 300 -v \
  > "$WORK/sim3.out" 2> "$WORK/sim3.err" &
pids+=($!)
for _ in $(seq 200); do [ -e "$WORK/com3" ] && [ -s "$WORK/com3-card.hex" ] && break; sleep 0.05; done
service_port=$(( 20000 + RANDOM % 12000 ))
service_web=$(( service_port + 1 ))
sed -i -e "s/^PortName=\r\$/PortName=COM3\r/" -e "s/^AgentNum=\r\$/AgentNum=258\r/" \
  -e "s/^DoorlockPortNo=[0-9]*\r\$/DoorlockPortNo=$service_port\r/" -e "s/^WebPortNo=[0-9]*\r\$/WebPortNo=$service_web\r/" \
  "$programdata/Option.ini"
blank_card=$(cat "$WORK/com3-card.hex")
wine sc start velmord > /dev/null || msi_fail "sc start velmord failed"
issued=""
for _ in $(seq 200); do
  # Today's dates: the installed settings' card years are 2016-2031.
  if issued=$(python3 scripts/request.py issue --port "$service_port" --room 1048576 \
      --checkin "$(date +'%Y-%m-%d') 14:00:00" --checkout "$(date -d '+2 days' +'%Y-%m-%d') 12:00:00" 2>/dev/null); then
    break
  fi
  sleep 0.1
done
echo "IssueCard through the service: $issued"
state=$(service_state)
[ "$state" = RUNNING ] || msi_fail "the service is $state while it serves, not RUNNING"
service_card=$(sed -n 's|.*<CardNo>\([0-9]*\)</CardNo>.*|\1|p' <<< "$issued")
service_read=$(python3 scripts/request.py read --port "$service_port" || true)
if [[ "$issued" != *"<ResultCode>200</ResultCode>"* || -z "$service_card" ||
      "$service_read" != *"<CardNo>$service_card</CardNo>"* || "$(cat "$WORK/com3-card.hex")" == "$blank_card" ]]; then
  msi_fail "the service did not issue the card on the simulator (read back: $service_read)"
fi
records=$(python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute(
    "select count(*) from T_IssueCardRecord where CardNo = ?", (sys.argv[2],)).fetchone()[0])' \
  "$programdata/Client.db" "$service_card" 2>&1 || true)
service_status=$(python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1], timeout=10).read().decode())' \
  "http://127.0.0.1:$service_web/status" 2>&1 || true)
[[ "$service_status" == *"id=\"encoder-$service_port\""* ]] || msi_fail "the service's web console did not show the encoder"
# The stop comes while a second card is being written: that request finishes first, and is kept.
taken=$(wc -l < "$WORK/sim3.err")
python3 scripts/request.py issue --port "$service_port" --room 2097152 \
  --checkin "$(date +'%Y-%m-%d') 14:00:00" --checkout "$(date -d '+1 day' +'%Y-%m-%d') 12:00:00" > "$WORK/last-issue.out" 2>&1 &
last_issue=$!
for _ in $(seq 200); do [ "$(wc -l < "$WORK/sim3.err")" -gt "$taken" ] && break; sleep 0.05; done
wine sc stop velmord > /dev/null || msi_fail "sc stop velmord failed"
last_status=0
wait "$last_issue" || last_status=$?
last_answer=$(cat "$WORK/last-issue.out")
echo "IssueCard on the line while the service stops: $last_answer"
[[ "$last_status" -eq 0 && "$last_answer" == *"<ResultCode>200</ResultCode>"* ]] ||
  msi_fail "the request in progress did not finish when the service stopped"
for _ in $(seq 200); do [ "$(service_state)" = STOPPED ] && break; sleep 0.1; done
state=$(service_state)
[ "$state" = STOPPED ] || msi_fail "sc stop left the service $state"
# Both cards' records are in Client.db of %ProgramData%\Velmor.
last_card=$(sed -n 's|.*<CardNo>\([0-9]*\)</CardNo>.*|\1|p' <<< "$last_answer")
records=$(python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute(
    "select count(*) from T_IssueCardRecord where CardNo in (?, ?)", sys.argv[2:]).fetchone()[0])' \
  "$programdata/Client.db" "$service_card" "$last_card" 2>&1 || true)
[ "$records" = 2 ] || msi_fail "Client.db in %ProgramData%\\Velmor holds $records of the two cards' records"
service_log=$(cat "$programdata"/*.LOG | iconv -f GBK -t UTF-8)
for line in "Windows 服务已启动" "Windows 服务正在停止..." "Windows 服务已停止"; do
  [[ "$service_log" == *"$line"* ]] || msi_fail "the service's log lacks \"$line\""
done
[ "$msi_failed" -ne 0 ] ||
  echo "the service started, issued card $service_card, answered on its web console and stopped; its log says so"

msiexec_status=0
wine msiexec /x "$(winepath -w "$MSI")" /qn || msiexec_status=$?
[ "$msiexec_status" -eq 0 ] || msi_fail "msiexec /x exited with $msiexec_status"
if wine reg query "$service_key" > /dev/null 2>&1; then msi_fail "the service velmord is still registered"; fi
[ ! -e "$installed/velmord.exe" ] && [ ! -e "$installed/crondel.dll" ] || msi_fail "uninstalling left the programs"
for file in Option.ini Client.db; do
  [ -f "$programdata/$file" ] || msi_fail "uninstalling removed %ProgramData%\\Velmor\\$file"
done
[ "$msi_failed" -ne 0 ] ||
  echo "uninstalled: the service and the programs are gone, %ProgramData%\\Velmor keeps $(ls "$programdata" | tr '\n' ' ')"
echo "the installer and the service: $(( $(date +%s) - msi_start )) s"

# The card calls at 9600-baud timing: Wine against Linux, in the same run.
echo "== card calls at 9600 baud: mean ms per call, Linux and Wine"
calls=${TIMING_CALLS:-20}
linux_figures=$("$LINUX/bench/encoder/card_call_timing" "$calls")
wine_figures=$(wine "$BIN/card_call_timing.exe" "$calls" | tr -d '\r')
python3 - "$linux_figures" "$wine_figures" <<'PY'
import sys
linux = {l.split()[0]: float(l.split()[1]) for l in sys.argv[1].splitlines() if l.strip()}
wine = {l.split()[0]: float(l.split()[1]) for l in sys.argv[2].splitlines() if l.strip()}
for call in ("ReadGuestCardInfo", "CreateGuestCard"):
    print(f"{call:18} Linux {linux[call]:8.1f} ms   Wine {wine[call]:8.1f} ms   Wine/Linux {wine[call] / linux[call]:.2f}")
PY

# Nothing that ran under Wine has mapped a port of its own meanwhile.
echo "== dosdevices after the tests"
if check_dosdevices; then
  echo "no entry leads to a terminal but the simulators' links"
else
  status=1
fi

exit $status
