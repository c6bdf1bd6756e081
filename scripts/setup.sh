#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing the system needs.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-qpa-plugins qt6-translations-l10n
  libasio-dev libexpat1-dev libsqlitecpp-dev libsqlite3-dev sqlite3
  libsodium-dev libcli11-dev libsystemd-dev libpq-dev postgresql
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev llvm clang-format
  fonts-noto-cjk xvfb xauth
  dpkg-dev file lintian systemd libseccomp2
  python3 strace
)

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${PACKAGES[@]}"

# ser2net, the serial device server the network encoders' tests put in front of the simulator.
# Debian's package starts a service whose configuration opens /dev/ttyS0 and /dev/ttyS1, real
# serial ports: it must never run here. Installed with a policy that refuses every service start
# (unless the machine already has one), then disabled and masked where systemd runs; the tests
# start /usr/sbin/ser2net themselves with a configuration that names only a simulator.
install_ser2net() {
  local policy=/usr/sbin/policy-rc.d made_policy=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    made_policy=1
  fi
  local status=0
  $SUDO apt-get install -y --no-install-recommends ser2net || status=$?
  [ -z "$made_policy" ] || $SUDO rm -f "$policy"
  [ "$status" -eq 0 ] || return "$status"
  if [ -d /run/systemd/system ]; then
    $SUDO systemctl stop ser2net.service >/dev/null 2>&1 || true
    $SUDO systemctl disable ser2net.service >/dev/null 2>&1 || true
    $SUDO systemctl mask ser2net.service >/dev/null 2>&1 || true
  fi
  # A server started anyway (by an init system that ignores the policy) runs Debian's configuration:
  # it is stopped by its own pid. A ser2net given a configuration file of its own (-c, as the tests
  # start it) is someone's test and is left alone.
  local pid found=""
  for pid in $(pgrep -x ser2net || true); do
    if tr '\0' '\n' < "/proc/$pid/cmdline" 2>/dev/null | grep -qx -- '-c'; then continue; fi
    echo "setup.sh: the ser2net service was running (pid $pid); stopping it" >&2
    $SUDO kill "$pid" 2>/dev/null || true
    timeout 5 tail --pid="$pid" -f /dev/null || true
    found=1
  done
  if [ -n "$found" ]; then
    for pid in $(pgrep -x ser2net || true); do
      if ! tr '\0' '\n' < "/proc/$pid/cmdline" 2>/dev/null | grep -qx -- '-c'; then
        echo "setup.sh: the ser2net service (pid $pid) is still running; stop it before testing" >&2
        return 1
      fi
    done
  fi
}
install_ser2net
