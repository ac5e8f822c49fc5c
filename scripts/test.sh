#!/usr/bin/env bash
# Builds and runs every test of both presets: the portable code on Linux under
# ASan/UBSan (with a bounded fuzzing run), then the whole module under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)

echo "== host preset (Linux, ASan/UBSan)"
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs"
ctest --preset host -j "$jobs"

if [ -x build/host/bin/fuzz_compile ]; then
  echo "== fuzzing the compiler for ${VESK2_FUZZ_SECONDS:-60} s"
  bash scripts/fuzz.sh "${VESK2_FUZZ_SECONDS:-60}"
fi

echo "== windows preset (MinGW-w64, under Wine)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
export WINEPREFIX="${VESK2_WINEPREFIX:-$here/build/wineprefix}"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
# The first processes of a fresh wineserver start its services; programs started
# in parallel with that can hang. One program run alone first avoids the race.
scripts/wine-run cmd /c exit >/dev/null 2>&1 || true
# A test that still hangs is one of Wine's start-up races, not a result: it is
# run again once; a test that fails is never re-run.
ctest --preset windows -j "$jobs" --timeout 300 --repeat after-timeout:2
echo "== all tests passed"
