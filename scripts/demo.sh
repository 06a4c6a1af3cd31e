#!/usr/bin/env bash
# The demo: on a fresh Debian 12 machine, installs what is needed, builds
# quillory, starts the test directory server seeded with sample data (in a
# private network namespace), backs it up into a file, prints the file's
# header with -g, and stops the server. The backup file is left in
# build/demo/ for a look with other tools.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLORY_BUILD_DIR:-$root/build}

if [ "${1:-}" != --inside ]; then
  bash "$root/scripts/install-deps.sh"
  bash "$root/scripts/build.sh" >/dev/null
  exec bash "$root/scripts/in-private-net.sh" bash "$root/scripts/demo.sh" --inside
fi

demo=$build/demo
server=$demo/server
mkdir -p "$demo"
trap 'bash "$root/tests/fixtures/samba/stop.sh" "$server" >/dev/null 2>&1 || true' EXIT

echo "== starting the directory server (Samba AD DC, seeded with sample data)"
bash "$root/tests/fixtures/samba/start.sh" "$server" >"$demo/server-start.log" 2>&1 ||
  { cat "$demo/server-start.log" >&2; exit 1; }
# shellcheck disable=SC1091
source "$server/fixture.env"

# The settings file points quillory at the server; the Kerberos ticket of the
# fixture is "the current user".
bash "$root/scripts/make-registry.sh" "$QUILLORY_LDAP_HOST" "$QUILLORY_LDAP_PORT" "$QUILLORY_LDAPS_PORT" \
  "$QUILLORY_SECDOM_DN" >"$demo/registry.reg"
export QUILLORY_REGISTRY=$demo/registry.reg
export KRB5_CONFIG=$QUILLORY_KRB5_CONFIG KRB5CCNAME=$QUILLORY_CCACHE LDAPTLS_CACERT=$QUILLORY_CA_CERT

backup=$demo/demo-backup.qbk
echo "== quillory -b -rf -f $backup"
"$build/src/app/quillory" -b -rf -f "$backup"
echo
echo "== quillory -g -f $backup"
"$build/src/app/quillory" -g -f "$backup"
echo
echo "== the backup file, listed by an independent reader (7zz l)"
7zz l "$backup" | sed -n '/^-----/,$p' | tail -n +2 | head -n 40
echo "== stopping the directory server"
