#!/usr/bin/env bash
# The compile benchmark with two builds of the compiler side by side: this
# tree's and an earlier revision's, taken with git archive into a temporary
# folder (no copy of it stays in the tree). Both are built from their sources
# with the same flags, each into a library behind compile_bench_entry.cpp, and
# compile_bench runs them in interleaved rounds in one process: natively (clang
# -O2) and under Wine (MinGW-w64 with the module's flags). The ratio of each
# round comes from the same seconds of the machine.
#   bash bench/compare_compile.sh [--rounds N] [--text a|b|c] [--confined] [--native | --wine] [REVISION]
# REVISION defaults to eec0302, the compiler before its speed-up.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
revision=eec0302
rounds=21
targets="native wine"
text=""
confined=""
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --text) text="--text $2"; shift 2 ;;
    --confined) confined=--confined; shift ;;
    --native) targets=native; shift ;;
    --wine) targets=wine; shift ;;
    *) revision=$1; shift ;;
  esac
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/old"
git -C "$here" archive "$revision" src | tar -x -C "$work/old"

# sources ROOT PLATFORM: the compiler's and the runtime's sources of a tree,
# without the other platform's files (the assembly ones are Windows').
sources() {
  local other=$([ "$2" = win32 ] && echo host || echo win32)
  ls "$1"/src/compiler/*.cpp "$1"/src/runtime/*.cpp | grep -v "_$other\.cpp$"
  if [ "$2" = win32 ]; then ls "$1"/src/compiler/*.S; fi
}

for target in $targets; do
  if [ "$target" = native ]; then
    cxx="clang++"
    flags="-std=c++17 -O2 -DNDEBUG -fno-exceptions -fno-rtti"
    library_flags="-shared -fPIC -fvisibility=hidden"
    suffix=so; program=compile_bench; platform=host; libs=-ldl; run=""; root=""
  else
    cxx="i686-w64-mingw32-g++-posix"
    flags="-std=c++17 -O3 -DNDEBUG -fno-exceptions -fno-rtti -DWIN32_LEAN_AND_MEAN -DNOMINMAX -D_WIN32_WINNT=0x0601"
    library_flags="-shared -static -static-libgcc -static-libstdc++"
    suffix=dll; program=compile_bench.exe; platform=win32; libs="-static"; run="$here/scripts/wine-run"; root="Z:"
  fi
  echo "== $target: $revision (old) and this tree (new)"
  for tree in old new; do
    src_root=$([ $tree = old ] && echo "$work/old" || echo "$here")
    # shellcheck disable=SC2046
    $cxx $flags $library_flags -I"$src_root/src" -I"$here/bench" \
      "$here/bench/compile_bench_entry.cpp" $(sources "$src_root" $platform) \
      -o "$work/$target-$tree.$suffix"
  done
  $cxx $flags -I"$here/bench" -DVESK2_DEFAULT_SCRIPT="\"$root$here/resources/default.brx\"" \
    "$here/bench/compile_bench.cpp" $libs -o "$work/$target-$program"
  $run "$work/$target-$program" --rounds "$rounds" $text $confined \
    "old=$root$work/$target-old.$suffix" "new=$root$work/$target-new.$suffix"
done
