#!/usr/bin/env bash
# Builds and runs the benchmark of the test of a backup file (-t): a backup
# of N computers (default 100,000) written with the file storage, the test
# timed in process and as quillory -t, and the restore's reading of the same
# file for comparison.
# Usage: bench/run-check.sh [N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLORY_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target check_bench quillory -j 6 >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
file=$dir/bench.qbk
"$build/bench/check_bench" "$file" "${1:-100000}"
printf 'file size:                  %d MB\n' $(( $(stat -c %s "$file") / 1048576 ))
start=$(date +%s%N)
"$build/src/app/quillory" -t -f "$file" > "$dir/t.out"
end=$(date +%s%N)
printf 'quillory -t:                %d ms: %s\n' $(( (end - start) / 1000000 )) "$(tail -1 "$dir/t.out")"
