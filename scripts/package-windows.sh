#!/usr/bin/env bash
# Makes the Windows installer dist/velmor-<version>.msi with wixl (Debian's wixl, from msitools)
# from packaging/windows/velmor.wxs and the programs of build-windows/bin. Needs
# scripts/setup-windows.sh and scripts/build-windows.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BIN=$ROOT/build-windows/bin
for program in velmord.exe crondel.dll; do
  [ -f "$BIN/$program" ] || { echo "package-windows.sh: $BIN/$program is missing; run scripts/build-windows.sh" >&2; exit 1; }
done
version=$(sed -n 's/^project(Velmor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package-windows.sh: no version in CMakeLists.txt" >&2; exit 1; }
# The programs without their debugging symbols: a tenth of their size.
mkdir -p dist build-windows/msi
for program in velmord.exe crondel.dll; do
  x86_64-w64-mingw32-strip -o "build-windows/msi/$program" "$BIN/$program"
done
msi=dist/velmor-$version.msi
wixl -a x64 -D Version="$version" -o "$msi" packaging/windows/velmor.wxs
# The settings' component is permanent (16: uninstalling leaves Option.ini) and never overwritten
# (16384: an upgrade keeps the hotel's settings), beside 64-bit (256); wixl sets neither.
msibuild "$msi" -q "UPDATE \`Component\` SET \`Attributes\` = 16656 WHERE \`Component\` = 'Settings'"
attributes=$(msiinfo export "$msi" Component | awk -F'\t' '$1 == "Settings" {print $4}')
[ "$attributes" = 16656 ] || { echo "package-windows.sh: the settings' component has attributes '$attributes'" >&2; exit 1; }
echo "$msi"
