#!/usr/bin/env bash
# Time from the start of `quarn --serve` to the page's first paint in Chromium (median of
# several runs). Builds the program first if needed.
#   bench/first_paint/run.sh [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUARN_BUILD_DIR:-$here/build}
[[ -x $build_dir/quarn ]] || "$here/scripts/build" >/dev/null
exec timeout 600 node "$here/bench/first_paint/first_paint.mjs" "$build_dir/quarn" "${1:-5}"
