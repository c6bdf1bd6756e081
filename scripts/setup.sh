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
  libcpp-httplib-dev        # the host's web console
  chromium chromium-driver python3-selenium  # the web console's browser tests
)

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${PACKAGES[@]}"

# ser2net, the serial device server the network encoders' tests put in front of the simulator.
# Debian's package starts a service (`ser2net -n -c /etc/ser2net.yaml`) whose configuration opens
# /dev/ttyS0 and /dev/ttyS1, real serial ports: it must never run here. So:
# - the package is installed under a policy of our own that refuses every service start (a policy
#   the machine already has is put aside meanwhile, then back);
# - Debian's configuration is replaced by one that names no device at all, so that a ser2net started
#   without a configuration of its own opens nothing;
# - the service is disabled and masked where systemd runs;
# - a ser2net still running on Debian's configuration (or on none) is stopped by its pid.
# The tests start /usr/sbin/ser2net themselves, with a configuration that names only a simulator.
install_ser2net() {
  local policy=/usr/sbin/policy-rc.d kept=/usr/sbin/policy-rc.d.velmor-kept status=0
  if [ -e "$policy" ]; then $SUDO mv "$policy" "$kept"; fi
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  $SUDO apt-get install -y --no-install-recommends ser2net || status=$?
  $SUDO rm -f "$policy"
  if [ -e "$kept" ]; then $SUDO mv "$kept" "$policy"; fi
  [ "$status" -eq 0 ] || return "$status"
  printf '%%YAML 1.1\n---\n# No connections: this machine runs ser2net only with configurations of its own tests.\n' |
    $SUDO tee /etc/ser2net.yaml >/dev/null
  if [ -d /run/systemd/system ]; then
    $SUDO systemctl stop ser2net.service >/dev/null 2>&1 || true
    $SUDO systemctl disable ser2net.service >/dev/null 2>&1 || true
    $SUDO systemctl mask ser2net.service >/dev/null 2>&1 || true
  fi
  # The configuration a running ser2net was given: the argument after -c, empty for none.
  config_of() { tr '\0' '\n' < "/proc/$1/cmdline" 2>/dev/null | sed -n '/^-c$/{n;p;q}'; }
  local pid config
  for pid in $(pgrep -x ser2net || true); do
    config=$(config_of "$pid")
    if [ -n "$config" ] && [ "$config" != /etc/ser2net.yaml ]; then continue; fi  # a test's own
    echo "setup.sh: a ser2net on Debian's configuration was running (pid $pid); stopping it" >&2
    $SUDO kill "$pid" 2>/dev/null || true
    timeout 5 tail --pid="$pid" -f /dev/null || true
    if kill -0 "$pid" 2>/dev/null; then
      echo "setup.sh: the ser2net of pid $pid is still running; stop it before testing" >&2
      return 1
    fi
  done
}
install_ser2net
