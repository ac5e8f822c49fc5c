#!/usr/bin/env bash
# Builds the module and runs the demo host under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
exec bash scripts/demo-run.sh
