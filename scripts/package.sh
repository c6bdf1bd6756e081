#!/usr/bin/env bash
# Builds the five Debian packages into dist/: libcrondel1, libcrondel-dev, velmor, velmord and
# velmor-tools (built in build-pkg/ as the tests build it, installed under /usr, then stripped), then checks them: lintian
# must report no error, systemd-analyze must accept the unit and rate its exposure 2.0 or lower, and
# velmord must not link Qt.
# scripts/setup.sh installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh build-pkg -DCMAKE_INSTALL_PREFIX=/usr -DVELMOR_WERROR=ON \
  -DVELMOR_BUILD_TESTS=OFF -DVELMOR_BUILD_BENCH=OFF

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

echo "== velmord links no Qt =="
libraries="$(ldd build-pkg/host/velmord)"
if grep -i qt <<<"$libraries"; then
  echo "package.sh: velmord links Qt" >&2
  exit 1
fi
grep -q libsystemd <<<"$libraries" || { echo "package.sh: velmord lacks libsystemd (readiness notice)" >&2; exit 1; }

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
# Errors fail the build; warnings are printed.
lintian --fail-on error --tag-display-limit 0 "${debs[@]}"
echo "package.sh: ${#debs[@]} packages in dist/"
