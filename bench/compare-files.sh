#!/usr/bin/env bash
# Two builds of quillory side by side on the commands that read backup
# files: for each N (default 5,000, 20,000 and 100,000 computers) a
# synthetic backup file is written as bench/run-files.sh writes it, then
# ROUNDS rounds (default 5) run -t, -x (to /dev/null) and -lu (to
# /dev/null) with the first binary and the second, one after the other, the
# order swapped every round. Prints, per command and N, each binary's median
# wall time and largest peak RSS (its own process, /usr/bin/time -v), and
# the median of the per-round ratios second/first with their range.
# Usage: bench/compare-files.sh FIRST SECOND [N ...]   (ROUNDS=5 in the environment)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLORY_BUILD_DIR:-$root/build}
[ $# -ge 2 ] || { echo "usage: compare-files.sh FIRST SECOND [N ...]" >&2; exit 2; }
first=$1 second=$2
shift 2
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(5000 20000 100000)
rounds=${ROUNDS:-5}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target check_bench -j 4 >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
results=$dir/results.txt
: > "$results"

# Appends "<which> <command> <N> <seconds> <KiB>" to the results.
measure() {
  local which=$1 binary=$2 command=$3 n=$4 start end
  start=$(date +%s%N)
  /usr/bin/time -v -o "$dir/time.txt" "$binary" "-$command" -f "$dir/a.qbk" > /dev/null 2> "$dir/err.txt" || {
    echo "compare-files: $binary -$command of $n computers failed:" >&2
    tail -5 "$dir/err.txt" >&2
    exit 1
  }
  end=$(date +%s%N)
  echo "$which $command $n $(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')" \
    "$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$dir/time.txt")" >> "$results"
}

for n in "${sizes[@]}"; do
  "$build/bench/check_bench" "$dir/a.qbk" "$n" 0 write-only > /dev/null
  sync
  cat "$dir/a.qbk" > /dev/null
  for ((r = 0; r < rounds; ++r)); do
    for command in t x lu; do
      if ((r % 2 == 0)); then
        measure first "$first" "$command" "$n"
        measure second "$second" "$command" "$n"
      else
        measure second "$second" "$command" "$n"
        measure first "$first" "$command" "$n"
      fi
    done
  done
  rm -f "$dir/a.qbk"
done

python3 - "$results" <<'EOF'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
keys = []
for which, command, n, *_ in rows:
    if (command, n) not in keys:
        keys.append((command, n))
print("command  computers  first: median wall, peak RSS  second: median wall, peak RSS  second/first (range)")
for command, n in keys:
    got = {w: [(float(s), int(k)) for w2, c, m, s, k in rows if (w2, c, m) == (w, command, n)] for w in ("first", "second")}
    ratios = sorted(b[0] / a[0] for a, b in zip(got["first"], got["second"]))
    shown = []
    for w in ("first", "second"):
        shown.append("%.3f s, %.1f MiB" % (statistics.median(s for s, _ in got[w]), max(k for _, k in got[w]) / 1024))
    print("-%-7s %9s  %-30s %-31s %.2f (%.2f-%.2f, %d rounds)" %
          (command, n, shown[0], shown[1], statistics.median(ratios), ratios[0], ratios[-1], len(ratios)))
EOF
