#!/usr/bin/env bash
# Two quillory binaries' restores that change nothing, beside the backup of
# the same round: on a test directory freshly seeded with N computers, each
# round runs the backup (with FIRST) and the restore of its file with each
# binary, the restores' order swapped every round. Prints every round, then
# the median of the per-round ratios (restore / backup of the round, and
# second / first) with their range, and each process's largest peak RSS.
#   bash bench/lds/restore-pair.sh FIRST SECOND [N=20000] [ROUNDS=9]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ $# -lt 2 ]; then
  echo "usage: restore-pair.sh FIRST SECOND [N=20000] [ROUNDS=9]" >&2
  exit 2
fi
first=$(realpath "$1")
second=$(realpath "$2")
count=${3:-20000}
rounds=${4:-9}
if ! [[ $count =~ ^[0-9]+$ && $rounds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: restore-pair.sh FIRST SECOND [N=20000] [ROUNDS=9]" >&2
  exit 2
fi
if [ "${QUILLORY_IN_PRIVATE_NET:-}" != 1 ]; then
  bash "$root/scripts/install-deps.sh"
  exec bash "$root/scripts/in-private-net.sh" bash "$0" "$first" "$second" "$count" "$rounds"
fi

fixture=$root/tests/fixtures/samba
work=$(mktemp -d /tmp/quillory-restore-pair.XXXXXX)
cleanup() {
  bash "$fixture/stop.sh" "$work/fx" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
bash "$fixture/start.sh" "$work/fx" >"$work/start.log" 2>&1 || { tail -n 20 "$work/start.log" >&2; exit 1; }
bash "$fixture/seed-many.sh" "$work/fx" "$count" >/dev/null
# shellcheck source=/dev/null
. "$work/fx/fixture.env"
export KRB5_CONFIG=$QUILLORY_KRB5_CONFIG KRB5CCNAME=$QUILLORY_CCACHE LDAPTLS_CACERT=$QUILLORY_CA_CERT
export QUILLORY_REGISTRY=$work/registry.reg
bash "$root/scripts/make-registry.sh" "$QUILLORY_LDAP_HOST" "$QUILLORY_LDAP_PORT" \
  "$QUILLORY_LDAPS_PORT" "$QUILLORY_ROOT_DN" >"$QUILLORY_REGISTRY"

# Prints "<milliseconds> <KiB of peak RSS>" of one run of a command.
measure() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$work/rss" "$@" >/dev/null 2>"$work/err" || {
    echo "restore-pair: $* failed:" >&2
    tail -5 "$work/err" >&2
    exit 1
  }
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 )) $(cat "$work/rss")"
}

file=$work/b.qbk
# One uncounted round: warm caches.
"$first" -b -rf -f "$file" >/dev/null 2>&1
"$first" -r -f "$file" >/dev/null 2>&1
"$second" -r -f "$file" >/dev/null 2>&1
: > "$work/rounds"
for ((r = 0; r < rounds; ++r)); do
  backup=$(measure "$first" -b -rf -f "$file")
  if ((r % 2 == 0)); then
    a=$(measure "$first" -r -f "$file")
    b=$(measure "$second" -r -f "$file")
  else
    b=$(measure "$second" -r -f "$file")
    a=$(measure "$first" -r -f "$file")
  fi
  echo "round $r: backup $backup, restore first $a, second $b (ms, KiB)"
  echo "$backup $a $b" >> "$work/rounds"
done

python3 - "$work/rounds" <<'EOF'
import statistics, sys
rows = [list(map(int, line.split())) for line in open(sys.argv[1])]
def ratio(label, xs):
    xs = sorted(xs)
    print("%-32s %.2f (%.2f-%.2f, %d rounds)" % (label, statistics.median(xs), xs[0], xs[-1], len(xs)))
for i, label in ((0, "backup"), (2, "restore, first"), (4, "restore, second")):
    print("%-32s %d ms median, %.1f MiB largest peak RSS" %
          (label, statistics.median(r[i] for r in rows), max(r[i + 1] for r in rows) / 1024))
ratio("first restore / backup", [r[2] / r[0] for r in rows])
ratio("second restore / backup", [r[4] / r[0] for r in rows])
ratio("second restore / first", [r[4] / r[2] for r in rows])
EOF
