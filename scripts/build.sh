#!/usr/bin/env bash
# Configures and builds quillory and its tests into build/ (or $QUILLORY_BUILD_DIR).
# Warnings are errors unless QUILLORY_WERROR=OFF.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLORY_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLORY_WERROR="${QUILLORY_WERROR:-ON}" >/dev/null
cmake --build "$build" -j "$(bash "$root/scripts/jobs.sh")"
