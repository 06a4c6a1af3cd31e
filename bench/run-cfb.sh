#!/usr/bin/env bash
# Builds and runs the compound-file benchmark: 100,000 streams of 2 KB in one
# storage, a commit after each, then everything read back; 7zz t for comparison.
# Usage: bench/run-cfb.sh [N [SIZE]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLORY_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target cfb_bench -j "$(nproc)" >/dev/null
file=$(mktemp -d)/bench.cfb
trap 'rm -rf "$(dirname "$file")"' EXIT
"$build/bench/cfb_bench" "$file" "${1:-100000}" "${2:-2048}"
