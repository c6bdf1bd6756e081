#!/usr/bin/env bash
# Builds the five Debian packages into dist/: libcrondel1, libcrondel-dev, velmor (the console and
# Tamsit), velmord and velmor-tools (q518sim) (built in build-pkg/ with the distribution's hardening
# flags, installed under /usr, then stripped), then checks them: lintian must report no error and
# none of its hardening tags, systemd-analyze must accept the unit and rate its exposure 2.0 or
# lower, and neither velmord nor velmor-tools may need Qt.
# scripts/setup.sh installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."

# The distribution's hardening flags, as Debian builds its own packages with: _FORTIFY_SOURCE, the
# stack protector, read-only relocations resolved at start (BIND_NOW) and position-independent
# programs. CMake reads no CPPFLAGS, so they go in front of the compiler flags; they are given on
# every configure, so a build-pkg/ configured before takes them as well.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
cppflags="$(dpkg-buildflags --get CPPFLAGS)"
cflags="$(dpkg-buildflags --get CFLAGS)"
cxxflags="$(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
for flag in -D_FORTIFY_SOURCE -fstack-protector; do
  grep -q -- "$flag" <<<"$cppflags $cxxflags" || { echo "package.sh: dpkg-buildflags gives no $flag" >&2; exit 1; }
done
grep -q -- "-z,now" <<<"$ldflags" || { echo "package.sh: dpkg-buildflags gives no -z,now (BIND_NOW)" >&2; exit 1; }
bash scripts/build.sh build-pkg -DCMAKE_INSTALL_PREFIX=/usr -DVELMOR_WERROR=ON \
  -DVELMOR_BUILD_TESTS=OFF -DVELMOR_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$cppflags $cflags" -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags"

# Every source was compiled with them (lintian can only tell from what a binary imports, see
# packaging/libcrondel1/lintian-overrides).
unhardened="$(python3 -c '
import json, sys
for entry in json.load(open(sys.argv[1])):
    if "-D_FORTIFY_SOURCE=" not in entry["command"] or "-fstack-protector" not in entry["command"]:
        print(entry["file"])' build-pkg/compile_commands.json)"
if [ -n "$unhardened" ]; then
  echo "$unhardened" >&2
  echo "package.sh: these sources were compiled without the hardening flags" >&2
  exit 1
fi

rm -rf dist
mkdir -p dist
(cd build-pkg && cpack -G DEB -B "$PWD/../dist" >/dev/null)
rm -rf dist/_CPack_Packages

mapfile -t debs < <(ls dist/*.deb)
echo "== packages =="
for deb in "${debs[@]}"; do
  echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
done
[ "${#debs[@]}" -eq 5 ] || { echo "package.sh: expected 5 packages, made ${#debs[@]}" >&2; exit 1; }

echo "== velmord and velmor-tools need no Qt =="
libraries="$(ldd build-pkg/host/velmord)"
if grep -i qt <<<"$libraries"; then
  echo "package.sh: velmord links Qt" >&2
  exit 1
fi
grep -q libsystemd <<<"$libraries" || { echo "package.sh: velmord lacks libsystemd (readiness notice)" >&2; exit 1; }
if ldd build-pkg/encoder/sim/q518sim | grep -i qt; then
  echo "package.sh: q518sim links Qt" >&2
  exit 1
fi
tools_depends="$(dpkg-deb -f dist/velmor-tools_*.deb Depends)"
if grep -i qt <<<"$tools_depends"; then
  echo "package.sh: velmor-tools depends on Qt: $tools_depends" >&2
  exit 1
fi
tools_files="$(dpkg-deb -c dist/velmor-tools_*.deb)"
grep -q 'usr/bin/q518sim$' <<<"$tools_files" || { echo "package.sh: velmor-tools lacks q518sim" >&2; exit 1; }
if grep -q 'usr/bin/tamsit$' <<<"$tools_files"; then
  echo "package.sh: tamsit, a Qt program, is in velmor-tools" >&2
  exit 1
fi
echo "velmord and velmor-tools (q518sim) need no Qt"

echo "== systemd-analyze verify =="
unit_dir="$(mktemp -d)"
trap 'rm -rf "$unit_dir"' EXIT
dpkg-deb -x dist/velmord_*.deb "$unit_dir"
# The unit names /usr/sbin/velmord; verify it against the copy just built.
sed "s|/usr/sbin/velmord|$unit_dir/usr/sbin/velmord|g" "$unit_dir/usr/lib/systemd/system/velmord.service" \
  > "$unit_dir/velmord.service"
# It exits 0 on keys it ignores (a misspelt one, a value it cannot parse): any line it prints fails.
said="$(systemd-analyze verify --man=no "$unit_dir/velmord.service" 2>&1)" || { echo "$said" >&2; exit 1; }
if [ -n "$said" ]; then
  echo "$said" >&2
  echo "package.sh: systemd-analyze verify found fault with the unit" >&2
  exit 1
fi
echo "velmord.service: accepted"

echo "== systemd-analyze security =="
# How much the unit leaves the service (0.0 locked down, 10.0 exposed): no more than 2.0.
said="$(systemd-analyze security --offline=yes --no-pager "$unit_dir/velmord.service" 2>&1)" ||
  { echo "$said" >&2; exit 1; }
level="$(sed -n 's/.*Overall exposure level for velmord\.service: \([0-9][0-9.]*\) .*/\1/p' <<<"$said")"
if [ -z "$level" ]; then
  echo "$said" >&2
  echo "package.sh: systemd-analyze security gave no overall exposure level" >&2
  exit 1
fi
if ! awk -v level="$level" 'BEGIN { exit !(level <= 2.0) }'; then
  grep '✗' <<<"$said" >&2 || true
  echo "package.sh: velmord.service is rated $level, more exposed than 2.0" >&2
  exit 1
fi
echo "velmord.service: exposure level $level (at most 2.0)"

echo "== lintian =="
# Errors fail the build; warnings and the informational tags are printed. The hardening tags
# (hardening-no-bindnow, hardening-no-fortify-functions, hardening-no-relro, hardening-no-pie...) are
# informational ones: any of them fails the build as well.
said="$(lintian --fail-on error --display-info --tag-display-limit 0 "${debs[@]}" 2>&1)" ||
  { echo "$said" >&2; echo "package.sh: lintian reports errors" >&2; exit 1; }
[ -z "$said" ] || echo "$said"
if grep -E '^[EWIPX]: [^ ]+: hardening-' <<<"$said" >&2; then
  echo "package.sh: a program is built without the distribution's hardening flags" >&2
  exit 1
fi
echo "lintian: no error, no hardening tag"
echo "package.sh: ${#debs[@]} packages in dist/"
