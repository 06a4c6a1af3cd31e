#!/usr/bin/env bash
# Runs a fuzz target: once on each kept regression, then for SECONDS on the
# committed seeds. Usage: fuzz/run.sh TARGET SECONDS BUILD_DIR [--prebuilt]
# TARGET is cfb (the compound-file library alone) or units (raw file bytes
# to the units a restore reads). The target is built in BUILD_DIR first
# (fuzz/build.sh) unless --prebuilt says it is there already. Exits non-zero
# on any crash, leak, hang or sanitizer report; the failing input is left in
# BUILD_DIR/fuzz-work/TARGET/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: run.sh cfb|units SECONDS BUILD_DIR [--prebuilt]}
seconds=${2:?}
build=${3:?}
case $target in
cfb) seeds=("$root/fuzz/corpus" "$root/fuzz/regressions/cfb") ;;
units) seeds=("$root/fuzz/units/corpus") ;;
*) echo "run.sh: unknown target $target" >&2; exit 2 ;;
esac
[ "${4:-}" = --prebuilt ] || bash "$root/fuzz/build.sh" "$build"
bin=$build/fuzz/${target}_fuzz
work=$build/fuzz-work/$target
mkdir -p "$work/artifacts" "$work/corpus" "$work/regressions"
regressions=$root/fuzz/regressions/$target

if compgen -G "$regressions/*" >/dev/null; then
  bash "$root/fuzz/replay.sh" "$bin" "$work/regressions" "$regressions" -timeout=60 -rss_limit_mb=2048
fi
export TMPDIR=$work
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
dict=()
[ -e "$root/fuzz/$target.dict" ] && dict=(-dict="$root/fuzz/$target.dict")
# New inputs go to the work corpus; the committed folders are only read.
exec "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 "${dict[@]}" \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
  "$work/corpus" "${seeds[@]}"
