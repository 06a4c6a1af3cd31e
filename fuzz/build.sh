#!/usr/bin/env bash
# Configures a clang build with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in BUILD_DIR and builds the fuzz targets
# (cfb_fuzz, units_fuzz) there: build.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DQUILLORY_FUZZ=ON >/dev/null
cmake --build "$build" -j "${QUILLORY_FUZZ_JOBS:-4}" --target cfb_fuzz units_fuzz
