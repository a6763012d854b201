#!/usr/bin/env bash
# Serves 4,000 asset-like files (most a few KB, a tail of several MB) from 127.0.0.1 and
# downloads them with download_all (32 at a time), printing wall time, files/s and peak RSS;
# then checks the installed tree again (every file hashed, nothing fetched).
#   bench/downloads/run.sh [--files N] [--concurrency N]
# Exits 1 when the download's peak RSS reaches 64 MiB.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUARN_BUILD_DIR:-$here/build}
[[ -f $build_dir/build.ninja ]] || cmake -S "$here" -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target quarn_bench_downloads >/dev/null
exec "$build_dir/bench/downloads/quarn_bench_downloads" "$@"
