#!/usr/bin/env bash
# A CurseForge modpack's mods (300 files by default, a few KB to 1 MB each) resolved in batches
# through a loopback mirror and fetched from a loopback CDN that waits 50 ms before each file;
# prints the wall time, the files per second and the progress events per second, then runs again
# over the installed files and prints how many files were fetched again (it fails unless none).
#   bench/cf_pack/run.sh [--files N] [--latency MS]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUARN_BUILD_DIR:-$here/build}
[[ -f $build_dir/build.ninja ]] || cmake -S "$here" -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target quarn_bench_cf_pack >/dev/null
exec "$build_dir/bench/cf_pack/quarn_bench_cf_pack" "$@"
