#!/usr/bin/env bash
# Start-up costs of the three front doors: the one-shot start (time and peak memory of
# `quarn invoke default_root`, next to a plain libcurl program), the idle memory of browser
# mode, and the time from start to the painted page in the window (under a virtual X server
# when there is no display).
#   bench/startup/run.sh [runs] [--window-only]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUARN_BUILD_DIR:-$here/build}
[[ -f $build_dir/build.ninja ]] || "$here/scripts/build" >/dev/null
cmake --build "$build_dir" --target quarn quarn_bench_plain_curl quarn_bench_startup >/dev/null
cmd=("$build_dir/bench/startup/quarn_bench_startup" "$build_dir/quarn" "$build_dir/bench/startup/quarn_bench_plain_curl"
     --runs "${1:-7}" "${@:2}")
if [[ -z ${DISPLAY:-} ]]; then
  exec timeout 600 xvfb-run -a -s "-screen 0 1280x900x24" "${cmd[@]}"
fi
exec timeout 600 "${cmd[@]}"
