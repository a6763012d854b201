#!/usr/bin/env bash
# Downloads on troubled lines (a document beside an install on a slow line, a crawling host, a
# line that resets, a host that stalls half its files, a mirror that redirects to a dead node,
# jobs after a stalled mirror), each beside curl doing the same work on a twin line; prints both
# times and their ratio. Real 30 s windows: about a quarter of an hour in all.
#   bench/lines/run.sh [--only NAME] [--list]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUARN_BUILD_DIR:-$here/build}
[[ -f $build_dir/build.ninja ]] || cmake -S "$here" -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target quarn_bench_lines >/dev/null
exec "$build_dir/bench/lines/quarn_bench_lines" "$@"
