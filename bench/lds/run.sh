#!/usr/bin/env bash
# Backup and restore benchmark: quillory beside ldapsearch and ldapmodify on
# the test directory seeded with N extra computers, RUNS interleaved runs of
# each, medians, ratios and quillory's peak memory.
#   bash bench/lds/run.sh [N=5000] [RUNS=5]
# Builds quillory into $QUILLORY_BUILD_DIR (default build-bench/) unless
# QUILLORY_BIN names a binary; runs in a private network namespace of its own.
# QUILLORY_BENCH_PROFILE=1 adds the LDAP requests quillory sends per object
# and a CPU profile (perf) of one backup and one restore;
# QUILLORY_BENCH_BACKUP_ONLY=1 measures the backups only;
# QUILLORY_BENCH_SERIES=1 only the commands series.sh follows, and
# QUILLORY_BENCH_JSON=FILE also writes the figures to FILE.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
count=${1:-5000}
runs=${2:-5}
if ! [[ $count =~ ^[0-9]+$ && $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: run.sh [N=5000] [RUNS=5]" >&2
  exit 2
fi

if [ "${QUILLORY_IN_PRIVATE_NET:-}" != 1 ]; then
  # The server, the LDAP tools, olefile and /usr/bin/time (apt-get; nothing when all are there).
  bash "$root/scripts/install-deps.sh"
  if [ -z "${QUILLORY_BIN:-}" ]; then
    build=${QUILLORY_BUILD_DIR:-$root/build-bench}
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j "$(nproc)" --target quillory >/dev/null
    export QUILLORY_BIN=$build/src/app/quillory
    changes=$(git -C "$root" status --porcelain -- src 2>/dev/null | head -c1)
    echo "quillory built from $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')${changes:+ with local changes in src/}"
  fi
  exec bash "$root/scripts/in-private-net.sh" bash "$0" "$@"
fi

quillory=${QUILLORY_BIN:?}
fixture=$root/tests/fixtures/samba
work=$(mktemp -d /tmp/quillory-bench.XXXXXX)
cleanup() {
  bash "$fixture/stop.sh" "$work/fx" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { date +%s%N; }
t0=$(now)
bash "$fixture/start.sh" "$work/fx" >"$work/start.log" 2>&1 || { tail -n 20 "$work/start.log" >&2; exit 1; }
t1=$(now)
bash "$fixture/seed-many.sh" "$work/fx" "$count"
t2=$(now)
secs() { printf '%d.%d' $(( $1 / 1000000000 )) $(( $1 / 100000000 % 10 )); }
echo "fixture start: $(secs $((t1 - t0))) s"
echo "seeding $count computers (ldbadd, offline): $(secs $((t2 - t1))) s"

# shellcheck source=/dev/null
. "$work/fx/fixture.env"
export KRB5_CONFIG=$QUILLORY_KRB5_CONFIG KRB5CCNAME=$QUILLORY_CCACHE LDAPTLS_CACERT=$QUILLORY_CA_CERT
export QUILLORY_REGISTRY=$work/registry.reg
bash "$root/scripts/make-registry.sh" "$QUILLORY_LDAP_HOST" "$QUILLORY_LDAP_PORT" \
  "$QUILLORY_LDAPS_PORT" "$QUILLORY_ROOT_DN" >"$QUILLORY_REGISTRY"

/usr/bin/python3 "$root/bench/lds/bench.py" --quillory "$quillory" --work "$work" --runs "$runs" \
  --samba-pid "$QUILLORY_SAMBA_PID" --secdom "$QUILLORY_SECDOM_DN" ${QUILLORY_BENCH_PROFILE:+--profile} \
  --seeding-seconds "$(secs $((t2 - t1)))" ${QUILLORY_BENCH_BACKUP_ONLY:+--backup-only} \
  ${QUILLORY_BENCH_SERIES:+--series} ${QUILLORY_BENCH_JSON:+--json "$QUILLORY_BENCH_JSON"}
