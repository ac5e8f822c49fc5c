#!/usr/bin/env bash
# Fuzzes the script compiler for SECONDS (default 60) on a temporary copy of
# the seed corpus. A crash leaves its input in build/host/fuzz-artifacts/ and
# fails the run; replay it with: build/host/bin/fuzz_compile FILE
#   bash scripts/fuzz.sh 60      # the bounded run of scripts/test.sh
#   bash scripts/fuzz.sh 3600    # a longer run
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
binary=${VESK2_FUZZ_BINARY:-$here/build/host/bin/fuzz_compile}
if [ ! -x "$binary" ]; then
  echo "fuzz.sh: $binary is missing; build the host preset first" >&2
  exit 2
fi
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$here/tests/compiler/corpus" "$work/corpus"
artifacts="$(dirname "$binary")/../fuzz-artifacts"
mkdir -p "$artifacts"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
echo "fuzz.sh: fuzzing the compiler for $seconds s with $jobs workers"
# -timeout: a compile is one pass, so a second is already far too long. The
# workers write their logs into the current folder: the temporary one.
cd "$work"
"$binary" "$work/corpus" \
  -dict="$here/tests/compiler/fuzz_compile.dict" \
  -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=16384 \
  -jobs="$jobs" -workers="$jobs" -print_final_stats=1 \
  -artifact_prefix="$artifacts/" >"$work/log" 2>&1 || {
  status=$?
  tail -n 60 "$work/log" "$work"/fuzz-*.log 2>/dev/null || true
  echo "fuzz.sh: the fuzzer failed (status $status); inputs in $artifacts" >&2
  exit 1
}
grep -h -E "stat::number_of_executed_units|cov:" "$work"/fuzz-*.log "$work/log" 2>/dev/null | tail -n 3 || true
echo "fuzz.sh: no failure in $seconds s"
