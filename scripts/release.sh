#!/usr/bin/env bash
# Builds the release archive dist/_vesk2-<version>.zip: the module, brix.exe,
# the default script's source and the user documentation. The version is the
# one of the module's version block (resources/version.h). Before the archive
# is written, every example of the documentation is run against the brix.exe
# and _vesk2.dll that go into it (under Wine).
#
#   bash scripts/release.sh            uses build/windows, as scripts/test.sh does
#   VESK2_RELEASE_BUILD=dir bash ...   builds in another folder
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh

build="${VESK2_RELEASE_BUILD:-build/windows}"
jobs=$(nproc 2>/dev/null || echo 2)

version_part() {
  local value
  value=$(sed -n "s/^#define VESK2_VERSION_$1[[:space:]]\{1,\}\([0-9]\{1,\}\)[[:space:]]*$/\1/p" \
    resources/version.h)
  if [ -z "$value" ]; then
    echo "release: no VESK2_VERSION_$1 in resources/version.h" >&2
    exit 1
  fi
  echo "$value"
}
version="$(version_part MAJOR).$(version_part MINOR).$(version_part PATCH).$(version_part BUILD)"

echo "== building _vesk2 $version (windows preset, in $build)"
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target vesk2_module brix

module="$build/bin/_vesk2.dll"
brix="$build/bin/brix.exe"
for file in "$module" "$brix" resources/default.brx; do
  if [ ! -f "$file" ]; then
    echo "release: $file is missing" >&2
    exit 1
  fi
done

# Lay the archive out in a scratch folder so that it holds exactly these files.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root="$stage/_vesk2-$version"
mkdir -p "$root"
cp "$module" "$brix" resources/default.brx "$root/"
cp -R docs "$root/docs"

# The documentation's examples, run against the very files that are shipped.
echo "== checking the documentation's examples against the archive's brix.exe and _vesk2.dll"
python3 tests/docs/run_doc_examples.py --source-dir "$here" --brix "$root/brix.exe" \
  --module "$root/_vesk2.dll" --runner scripts/wine-run --work "$stage/doc-examples"

mkdir -p dist
archive="$here/dist/_vesk2-$version.zip"
rm -f "$archive"
# -X: no extra file attributes, so the archive depends only on its contents' bytes and times.
(cd "$stage" && zip -q -r -X "$archive" "_vesk2-$version")
echo "== wrote dist/_vesk2-$version.zip"
zip -sf "$archive" | sed -n 's/^  */   /p'
