#!/usr/bin/env bash
# Builds the compound-file fuzz target with clang (libFuzzer, ASan, UBSan) and
# runs it for a while on the committed seeds and regressions.
# Usage: fuzz/run.sh [WORKDIR] [SECONDS]. Exits non-zero on any crash, leak,
# hang or sanitizer report; the failing input is left in WORKDIR/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/fuzz/artifacts/work}
seconds=${2:-60}
mkdir -p "$work/artifacts" "$work/corpus"
bin=$work/cfb_fuzz
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root/src" "$root/fuzz/cfb_fuzz.cpp" "$root"/src/cfb/*.cpp "$root"/src/cfb/internal/*.cpp -o "$bin"
export TMPDIR=$work
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# New inputs go to the work corpus; the committed folders are only read.
exec "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
  "$work/corpus" "$root/fuzz/corpus" "$root/fuzz/regressions"
