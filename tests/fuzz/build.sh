#!/usr/bin/env bash
# Builds the fuzz targets in their own folder with clang++-19 (libFuzzer, ASan, UBSan); the
# main build calls this on every run, so the targets follow the sources.
#   tests/fuzz/build.sh BUILD_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
out=$1
if [[ ! -f $out/build.ninja ]]; then
  cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++-19 \
    -DQUARN_FUZZ=ON >/dev/null
fi
# It runs beside the main build: half the cores unless QUARN_JOBS says otherwise.
half=$(( $(nproc) / 2 )); ((half > 0)) || half=1
cmake --build "$out" --parallel "${QUARN_JOBS:-$half}"
