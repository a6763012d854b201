#!/usr/bin/env bash
# The backup of a 1 GB world (256 region files of 4 MiB that do not compress, as real region
# files) and the import of a Modrinth pack of 300 files (fetched from a loopback server and
# checked by SHA-1) plus 300 override files, each through `quarn invoke`; prints the wall
# times, the backup's throughput and quarn's peak memory for both.
#   bench/worlds/run.sh [--dir FOLDER] [--runs N]
# Exits 1 when either peak RSS reaches 64 MiB (the world and the pack are streamed, never held).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUARN_BUILD_DIR:-$here/build}
[[ -f $build_dir/build.ninja ]] || "$here/scripts/build" >/dev/null
cmake --build "$build_dir" --target quarn quarn_bench_worlds >/dev/null
exec "$build_dir/bench/worlds/quarn_bench_worlds" "$@"
