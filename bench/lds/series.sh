#!/usr/bin/env bash
# The benchmark at several domain sizes, and how each command grows with them:
#   bash bench/lds/series.sh [RUNS=3] [N[:RUNS] ...]   (N: 5000 20000 50000 100000)
# For each N, run.sh seeds a fresh test directory with N computers and runs
# the backup, the restore that finds nothing to change, the restore with 1 %
# changed, -t and -x beside their peers, in RUNS interleaved rounds after an
# uncounted one (N:RUNS gives that N rounds of its own). QUILLORY_BENCH_SERIES=1
# leaves out the restore of every computer and the full replays, whose time
# is the server's commits.
# growth.py then prints the figures per N and each command's growth
# exponent k (time and peak RSS proportional to N^k, least squares in
# log-log over the Ns). Builds quillory into $QUILLORY_BUILD_DIR (default
# build-bench/) unless QUILLORY_BIN names a binary.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-3}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(5000 20000 50000 100000)
for n in "$runs" "${sizes[@]}"; do
  if ! [[ $n =~ ^[1-9][0-9]*(:[1-9][0-9]*)?$ && $runs =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: series.sh [RUNS=3] [N[:RUNS] ...]" >&2
    exit 2
  fi
done

# The server, the LDAP tools, olefile and /usr/bin/time (apt-get; nothing when all are there).
bash "$root/scripts/install-deps.sh"
if [ -n "${QUILLORY_BIN:-}" ]; then
  commit="the binary $QUILLORY_BIN"
else
  changes=$(git -C "$root" status --porcelain -- src 2>/dev/null | head -c1)
  commit="commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')${changes:+ with local changes in src/}"
  build=${QUILLORY_BUILD_DIR:-$root/build-bench}
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j 4 --target quillory >/dev/null
  export QUILLORY_BIN=$build/src/app/quillory
  echo "quillory built from $commit"
fi

out=$(mktemp -d /tmp/quillory-series.XXXXXX)
trap 'rm -rf "$out"' EXIT
figures=()
for size in "${sizes[@]}"; do
  n=${size%%:*}
  rounds=$runs
  [ "$n" = "$size" ] || rounds=${size#*:}
  echo "== $n computers"
  QUILLORY_BENCH_SERIES=1 QUILLORY_BENCH_JSON=$out/$n.json bash "$root/bench/lds/run.sh" "$n" "$rounds"
  figures+=("$out/$n.json")
done
echo "== growth"
/usr/bin/python3 "$root/bench/lds/growth.py" --built-from "$commit" "${figures[@]}"
