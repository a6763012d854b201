#!/usr/bin/env bash
# The ZIP tools at the work the program gives them; see zip_tools_bench.cpp.
#   bench/zip_tools/run.sh [--dir FOLDER] [--runs N] [--jars N]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUARN_BUILD_DIR:-$here/build}
[[ -f $build_dir/build.ninja ]] || "$here/scripts/build" >/dev/null
cmake --build "$build_dir" --target quarn_bench_zip_tools >/dev/null
exec "$build_dir/bench/zip_tools/quarn_bench_zip_tools" "$@"
