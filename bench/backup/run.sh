#!/usr/bin/env bash
# The backup of a world of 256 MiB of region data (64 files of 4 MiB that do not compress, as
# real region files) and 16 MiB of level data that compresses, through `quarn invoke
# backup_save`, beside `zip -0 -r` of the same folder (the floor: reading and writing the bytes
# once); prints both medians, their ratio, the archives' sizes and quarn's peak memory.
#   bench/backup/run.sh [--dir FOLDER] [--runs N] [--quarn PATH]
# Exits 1 when the backup is not a sound archive (`unzip -t`) or its peak RSS reaches 64 MiB.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUARN_BUILD_DIR:-$here/build}
[[ -f $build_dir/build.ninja ]] || "$here/scripts/build" >/dev/null
cmake --build "$build_dir" --target quarn quarn_bench_backup >/dev/null
exec "$build_dir/bench/backup/quarn_bench_backup" "$@"
