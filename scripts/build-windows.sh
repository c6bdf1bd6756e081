#!/usr/bin/env bash
# Cross-builds the Windows programs into build-windows/: crondel.dll, velmord.exe, the sample
# units, the test programs and the card-call timing program. The libraries Debian ships only for
# Linux are built first from Debian's own sources (scripts/build-windows-deps.sh, fetched by
# scripts/setup-windows.sh). Run scripts/setup-windows.sh once before.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build-windows-deps.sh
DEPS="$PWD/build-windows/deps/prefix"

cmake -S . -B build-windows -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
  -DVELMOR_WINDOWS_DEPS="$DEPS" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMOR_WERROR=ON \
  -DVELMOR_BUILD_GUI=OFF
cmake --build build-windows --target crondel velmord text_tests base_tests settings_tests codepage_table encoder_unit_tests encoder_e2e_tests doorlock_e2e_tests card_call_timing \
  velmor_sample_police velmor_sample_member -j "${JOBS:-2}"

# crondel.dll exports the five card functions and nothing else.
exports=$(x86_64-w64-mingw32-objdump -p build-windows/bin/crondel.dll |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '$1 == "[" || $1 ~ /^\[[0-9]+\]$/ {print $NF}' | sort | tr '\n' ' ')
expected="CreateGuestCard DestroyGuestCard GetLastErrno ReadGuestCardInfo StrErrno "
if [ "$exports" != "$expected" ]; then
  echo "crondel.dll exports [$exports], expected [$expected]" >&2
  exit 1
fi
echo "crondel.dll exports: $exports"
