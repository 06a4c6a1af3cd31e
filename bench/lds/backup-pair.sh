#!/usr/bin/env bash
# Two quillory binaries' backups side by side from small to large domains:
# for each N a freshly seeded test directory, on which bench.py measures the
# backup of each binary (with its peers, the plain and paged ldapsearch, in
# the same rounds), the binaries taking turns; then growth.py's tables of
# each binary, with the growth exponents of wall time, CPU and peak RSS.
#   bash bench/lds/backup-pair.sh RUNS BEFORE AFTER [N ...]   (N: 5000 20000 50000 100000)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ $# -lt 3 ] || ! [[ $1 =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: backup-pair.sh RUNS BEFORE AFTER [N ...]" >&2
  exit 2
fi
runs=$1
before=$(realpath "$2")
after=$(realpath "$3")
shift 3
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(5000 20000 50000 100000)
for n in "${sizes[@]}"; do
  [[ $n =~ ^[0-9]+$ ]] || { echo "backup-pair.sh: not a number of computers: $n" >&2; exit 2; }
done

if [ "${QUILLORY_IN_PRIVATE_NET:-}" != 1 ]; then
  bash "$root/scripts/install-deps.sh"
  exec bash "$root/scripts/in-private-net.sh" bash "$0" "$runs" "$before" "$after" "${sizes[@]}"
fi

fixture=$root/tests/fixtures/samba
out=$(mktemp -d /tmp/quillory-pair.XXXXXX)
work=
cleanup() {
  if [ -n "$work" ]; then
    bash "$fixture/stop.sh" "$work/fx" >/dev/null 2>&1 || true
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

turn=0
for n in "${sizes[@]}"; do
  work=$(mktemp -d /tmp/quillory-pair-run.XXXXXX)
  bash "$fixture/start.sh" "$work/fx" >"$work/start.log" 2>&1 || { tail -n 20 "$work/start.log" >&2; exit 1; }
  seeded=$(date +%s%N)
  bash "$fixture/seed-many.sh" "$work/fx" "$n"
  seeded=$(( ($(date +%s%N) - seeded) / 100000000 ))
  (
    # shellcheck source=/dev/null
    . "$work/fx/fixture.env"
    export KRB5_CONFIG=$QUILLORY_KRB5_CONFIG KRB5CCNAME=$QUILLORY_CCACHE LDAPTLS_CACERT=$QUILLORY_CA_CERT
    export QUILLORY_REGISTRY=$work/registry.reg
    bash "$root/scripts/make-registry.sh" "$QUILLORY_LDAP_HOST" "$QUILLORY_LDAP_PORT" \
      "$QUILLORY_LDAPS_PORT" "$QUILLORY_ROOT_DN" >"$QUILLORY_REGISTRY"
    # The binaries take turns: which goes first alternates from one size to the next.
    order=(before after)
    [ $((turn % 2)) = 0 ] || order=(after before)
    for which in "${order[@]}"; do
      bin=$before
      [ "$which" = before ] || bin=$after
      echo "== $n computers, $which: $bin"
      /usr/bin/python3 "$root/bench/lds/bench.py" --quillory "$bin" --work "$work" --runs "$runs" \
        --samba-pid "$QUILLORY_SAMBA_PID" --secdom "$QUILLORY_SECDOM_DN" --backup-only --series \
        --seeding-seconds "$((seeded / 10)).$((seeded % 10))" \
        --json "$out/$which-$n.json"
    done
  )
  bash "$fixture/stop.sh" "$work/fx" >/dev/null 2>&1 || true
  rm -rf "$work"
  work=
  turn=$((turn + 1))
done

for which in before after; do
  echo
  echo "== $which"
  bin=$before
  [ "$which" = before ] || bin=$after
  /usr/bin/python3 "$root/bench/lds/growth.py" --built-from "$bin" "$out"/"$which"-*.json
done
rm -rf "$out"
