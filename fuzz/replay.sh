#!/usr/bin/env bash
# Runs every kept input of a fuzz target once through its replay driver
# (or its libFuzzer binary): replay.sh BINARY WORKDIR FOLDER... [-OPTION...]
# Options (words starting with -) go to the binary; the replay driver
# ignores them.
# Inputs ending in .gz are kept compressed (they may be larger than a
# fuzzing input) and are unpacked into WORKDIR first.
set -euo pipefail
bin=$1 work=$2
shift 2
mkdir -p "$work"
inputs=()
options=()
for folder in "$@"; do
  case $folder in -*) options+=("$folder"); continue ;; esac
  for f in "$folder"/*; do
    [ -f "$f" ] || continue
    case $f in
    *.gz)
      out=$work/$(basename "$f" .gz)
      [ "$out" -nt "$f" ] || gzip -dc "$f" >"$out"
      inputs+=("$out")
      ;;
    *) inputs+=("$f") ;;
    esac
  done
done
if [ ${#inputs[@]} -eq 0 ]; then
  echo "replay.sh: no inputs in $*" >&2
  exit 2
fi
export TMPDIR=$work
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$bin" "${options[@]}" "${inputs[@]}"
