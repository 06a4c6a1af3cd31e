#!/usr/bin/env bash
# Builds and runs the compound-file benchmark: 20,000 streams of 5 KB in one
# storage (above the mini-stream cutoff: the regular sectors a backup's units
# use), a commit after each, then everything read back cold and warm; 7zz t
# for comparison.
# With --readers, python3-olefile (every byte, tree check) and gsf list also
# read the file, and their times and element counts are printed (slow: minutes).
# Usage: bench/run-cfb.sh [--readers] [N [SIZE]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLORY_BUILD_DIR:-$root/build}
readers=0
if [ "${1:-}" = "--readers" ]; then readers=1; shift; fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target cfb_bench -j "$(nproc)" >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
file=$dir/bench.cfb
"$build/bench/cfb_bench" "$file" "${1:-20000}" "${2:-5120}"
if [ $readers = 1 ]; then
  start=$(date +%s%N)
  /usr/bin/python3 "$root/tests/common/olefile_dump.py" "$file" > "$dir/olefile.txt"
  end=$(date +%s%N)
  printf 'olefile (all bytes):  %d ms, %d streams, %s\n' $(( (end - start) / 1000000 )) \
    "$(grep -c '^F' "$dir/olefile.txt")" "$(tail -1 "$dir/olefile.txt")"
  start=$(date +%s%N)
  count=$(gsf list "$file" | grep -c '^f')
  end=$(date +%s%N)
  printf 'gsf list:             %d ms, %d streams\n' $(( (end - start) / 1000000 )) "$count"
fi
