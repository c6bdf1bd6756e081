#!/usr/bin/env bash
# Installs the Debian 12 packages for the 64-bit Windows cross build (mingw-w64, Wine) and
# fetches the Debian source packages of the libraries that Debian ships only for Linux into
# build-windows/deps/src. scripts/build-windows-deps.sh then cross-builds them.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  mingw-w64 wine64 wine
  wixl msitools             # the installer: wixl makes it, msibuild and msiinfo finish and read it
  cmake make ninja-build pkg-config dpkg-dev python3
  tcl                       # sqlite3 generates its amalgamation with tclsh
  autoconf automake libtool # the libsodium source package ships no configure script
  libasio-dev libcli11-dev googletest
  build-essential xz-utils
)

# cpp-httplib: Debian builds it as a shared library with OpenSSL, zlib and brotli; the Windows
# build uses the single header of its source tree instead. postgresql-15: only its client library,
# libpq, is built (for the shared record store).
SRC_PACKAGES=(sqlite3 libsodium expat sqlitecpp cpp-httplib postgresql-15)
SRC_DIR=build-windows/deps/src

export DEBIAN_FRONTEND=noninteractive

# apt-get source needs a deb-src entry; add one for the same archives and suites as the
# binary packages, so the sources match what the Linux build uses.
have_deb_src() {
  grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/
}

if ! have_deb_src; then
  DEB_SRC_FILE=/etc/apt/sources.list.d/velmor-deb-src.sources
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      | $SUDO tee "$DEB_SRC_FILE" >/dev/null
  else
    $SUDO tee "$DEB_SRC_FILE" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  echo "added $DEB_SRC_FILE"
fi

$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${PACKAGES[@]}"

# As root, apt cannot hand the download to its unprivileged _apt user in a directory it
# cannot write to; download as root then, without the warning.
APT_SOURCE_OPTS=()
if [ "$(id -u)" -eq 0 ]; then APT_SOURCE_OPTS=(-o APT::Sandbox::User=root); fi

mkdir -p "$SRC_DIR"
for pkg in "${SRC_PACKAGES[@]}"; do
  # apt-get source unpacks into <package>-<upstream version>/ next to the .dsc.
  if compgen -G "$SRC_DIR/${pkg}_*.dsc" >/dev/null \
      && compgen -G "$SRC_DIR/${pkg}-[0-9]*/debian" >/dev/null; then
    echo "$pkg: source already in $SRC_DIR"
    continue
  fi
  # The newest version (the one the Linux build installs) first; when the mirror cannot serve
  # that one (a security update's .dsc missing from debian-security has been seen), the
  # bookworm release's version, with a warning.
  if ! (cd "$SRC_DIR" && apt-get "${APT_SOURCE_OPTS[@]}" source "$pkg"); then
    echo "WARNING: newest $pkg source unavailable; fetching the bookworm version" >&2
    (cd "$SRC_DIR" && apt-get "${APT_SOURCE_OPTS[@]}" source "$pkg/bookworm")
  fi
done

echo "Windows cross build tools installed; sources in $SRC_DIR"
