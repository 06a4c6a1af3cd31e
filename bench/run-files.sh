#!/usr/bin/env bash
# Builds and runs the benchmark of the commands that read backup files: for
# each N (default 5,000, 20,000, 50,000 and 100,000 computers) two synthetic
# backup files of N computers are written with the file storage (5.8 KB a
# computer, as bench/run-large.sh writes them), then
#   quillory -t, -x (to /dev/null), -lu (to /dev/null) of the first, and
#   quillory -c of the two (the same objects under other stream names)
# are run under /usr/bin/time -v. Prints each command's wall time and its own
# peak RSS, and the growth exponents k of time and of RSS (time, RSS ∝ N^k):
# between each N and the next, and the least-squares slope over all of them.
# The files of one N are deleted before the next N is written; the largest
# take 2 × 5.8 KB × N of TMPDIR (8.3 KB a computer past 2 GB, and 2 GB more
# while a file is rewritten). Each command finds the files in the page cache
# when they fit there. Figures only: the machine may be shared.
# Usage: bench/run-files.sh [N ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLORY_BUILD_DIR:-$root/build}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(5000 20000 50000 100000)
# QUILLORY_BENCH_NO_BUILD=1: the programs in the build folder as they are
# (to measure a build kept aside, as the one before a change).
if [ -z "${QUILLORY_BENCH_NO_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target check_bench quillory -j 4 >/dev/null
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
quillory=$build/src/app/quillory
commands=(t x lu c)
results=$dir/results.txt
: > "$results"

# Runs a command under /usr/bin/time -v with its stdout to /dev/null;
# appends "<command> <N> <seconds> <KiB>" to the results and prints them.
measure() {
  local label=$1 n=$2; shift 2
  local rc=0 start end
  start=$(date +%s%N)
  /usr/bin/time -v -o "$dir/time.txt" "$@" > /dev/null 2> "$dir/err.txt" || rc=$?
  end=$(date +%s%N)
  if [ "$rc" -ne 0 ]; then
    echo "run-files: -$label of $n computers exited with $rc:" >&2
    tail -5 "$dir/err.txt" >&2
    exit 1
  fi
  local seconds kib
  # The wall time to the millisecond (time -v gives hundredths of a second).
  seconds=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')
  kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$dir/time.txt")
  echo "$label $n $seconds $kib" >> "$results"
  printf '  %-4s %8.3f s wall %8.1f MiB peak RSS\n' "-$label" "$seconds" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')"
}

for n in "${sizes[@]}"; do
  "$build/bench/check_bench" "$dir/a.qbk" "$n" 0 write-only > /dev/null
  "$build/bench/check_bench" "$dir/b.qbk" "$n" 0 write-only > /dev/null
  printf '%d computers (%d MB a file):\n' "$n" $(( $(stat -c %s "$dir/a.qbk") / 1048576 ))
  # Written out and read once before the first command, so that -t does not
  # pay alone for the writeback of files just written.
  sync
  cat "$dir/a.qbk" "$dir/b.qbk" > /dev/null
  measure t "$n" "$quillory" -t -f "$dir/a.qbk"
  measure x "$n" "$quillory" -x -f "$dir/a.qbk"
  measure lu "$n" "$quillory" -lu -f "$dir/a.qbk"
  measure c "$n" "$quillory" -c -f "$dir/a.qbk" "$dir/b.qbk"
  rm -f "$dir/a.qbk" "$dir/b.qbk"
done

echo
echo "growth exponents (time, RSS ∝ N^k):"
for c in "${commands[@]}"; do
  awk -v c="$c" '$1 == c {
      ++m; n[m] = $2; t[m] = $3; r[m] = $4 }
    END {
      line = sprintf("  %-4s", "-" c)
      for (i = 2; i <= m; ++i) {
        d = log(n[i] / n[i - 1])
        line = line sprintf("  %d→%d: time %.2f RSS %.2f", n[i - 1], n[i], log(t[i] / t[i - 1]) / d, log(r[i] / r[i - 1]) / d)
      }
      if (m >= 2) {
        # least-squares slopes of log time and log RSS against log N
        sx = sy = sz = sxx = sxy = sxz = 0
        for (i = 1; i <= m; ++i) {
          x = log(n[i]); y = log(t[i]); z = log(r[i])
          sx += x; sy += y; sz += z; sxx += x * x; sxy += x * y; sxz += x * z
        }
        den = m * sxx - sx * sx
        line = line sprintf("  | all: time %.2f RSS %.2f", (m * sxy - sx * sy) / den, (m * sxz - sx * sz) / den)
      }
      print line
    }' "$results"
done
