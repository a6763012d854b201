#!/usr/bin/env bash
# A cold install of a version with 150 libraries and 4,000 assets (about 300 MB) from a
# loopback server with `quarn invoke install_version`, next to `curl -Z --parallel-max 32`
# fetching the same files and, with --before, next to another build of the program run in turns
# with this one; prints the wall times, processor times (user+sys) and peak memories with their
# ratios (goals: the install's wall at most 0.8x curl's and never above the build before's, its
# peak at most 1.5x curl's; --assets 16000 for a large modern index, 64000 for a very large one).
#   bench/install/run.sh [--dir FOLDER] [--runs N] [--assets N] [--quarn PATH] [--before PATH]
# Exits 1 when the install's peak RSS reaches 64 MiB.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUARN_BUILD_DIR:-$here/build}
[[ -f $build_dir/build.ninja ]] || "$here/scripts/build" >/dev/null
cmake --build "$build_dir" --target quarn quarn_bench_install >/dev/null
exec "$build_dir/bench/install/quarn_bench_install" "$@"
