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
