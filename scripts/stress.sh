#!/usr/bin/env bash
# Runs the multi-threaded game host (tests/intercept/host/thread_host.cpp)
# through the real module many times, longer than the test command does, each
# run under Wine's heap checks. Any finding, heap message or failed run counts.
# Usage: scripts/stress.sh [runs] [rounds per thread]   (default 40 runs of 6000)
# Needs the windows preset built (bash scripts/test.sh, or cmake --build --preset windows).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-40}
rounds=${2:-6000}
host="$here/build/windows/bin/thread_host.exe"
[ -f "$host" ] || { echo "stress.sh: build the windows preset first" >&2; exit 2; }
export WINEPREFIX="${VESK2_WINEPREFIX:-$here/build/wineprefix}"
started_server=0
if wineserver -p 2>/dev/null; then started_server=1; fi
trap '[ "$started_server" = 1 ] && wineserver -k 2>/dev/null || true' EXIT
"$here/scripts/wine-run" cmd /c exit >/dev/null 2>&1 || true

failed=0
log=$(mktemp)
for seed in $(seq 1 "$runs"); do
  status=0
  WINEDEBUG=warn+heap VESK2_STRESS_SEED=$seed VESK2_STRESS_ROUNDS=$rounds \
    "$here/scripts/wine-run" "$host" >"$log" 2>&1 || status=$?
  if [ "$status" != 0 ] || grep -q "heap:" "$log"; then
    failed=$((failed + 1))
    echo "run $seed failed (exit $status):"
    grep -E "heap:|thread |findings|damaged|cannot" "$log" | head -20
  else
    echo "run $seed: $(tail -1 "$log" | tr -d '\r')"
  fi
done
rm -f "$log"
echo "stress.sh: $failed of $runs runs failed"
[ "$failed" = 0 ]
