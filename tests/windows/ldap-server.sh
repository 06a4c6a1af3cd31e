#!/usr/bin/env bash
# The LDAP layer of the Windows tool under Wine against the directory-server
# fixture, in a network of its own (run it through scripts/in-private-net.sh):
# the shared search, paging and modify code over the Windows LDAP API (the
# WineServer tests), then a probe of quillory.exe -b, which needs signing and
# sealing of the connection from the client. Where Wine cannot give that, the
# backup and restore by quillory.exe are skipped with a line that says why.
# Usage: ldap-server.sh WINDOWS_BUILD_DIR WINEPREFIX
set -uo pipefail
windows=$(cd "$1" && pwd)
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
dir=$work/samba
stop() {
  bash "$root/tests/fixtures/samba/stop.sh" "$dir" >/dev/null 2>&1
  rm -rf "$work"
}
trap stop EXIT
if ! command -v wine >/dev/null || ! command -v ntlm_auth >/dev/null; then
  echo "quillory: skipped: the LDAP tests under Wine need wine and ntlm_auth (Debian's winbind)" >&2
  exit 0
fi
# Wine's server process makes the sockets of its programs: one left running
# by an earlier step outside this network would connect them there.
wineserver -k >/dev/null 2>&1
wineserver -w >/dev/null 2>&1
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
wine cmd /c exit 0 >/dev/null 2>&1

bash "$root/tests/fixtures/samba/start.sh" "$dir" >"$work/start.log" 2>&1 || {
  echo "FAIL the fixture did not start"
  tail -20 "$work/start.log"
  exit 1
}
set -a
. "$dir/fixture.env"
set +a
# Given a password, Wine's Kerberos writes the default ticket cache: it gets
# a copy of its own.
cp "$dir/ccache" "$work/ccache" 2>/dev/null
export KRB5CCNAME=FILE:$work/ccache KRB5_CONFIG=$dir/krb5.conf
export QUILLORY_WINE_LDAP_HOST=localhost QUILLORY_WINE_LDAP_USER=$QUILLORY_ADMIN_USER \
  QUILLORY_WINE_LDAP_PASSWORD=$QUILLORY_ADMIN_PASSWORD QUILLORY_WINE_ROOT_DN=$QUILLORY_ROOT_DN

failures=0
(cd "$windows" && wine tests/ldap/windows/server/q_test_ldap_windows_server.exe) || failures=$((failures + 1))

# The probe: a backup with -un/-up over plain LDAP, which turns signing and
# sealing on before the bind.
exe=$windows/src/app/quillory.exe
(cd "$work" && QUILLORY_LDAP_TRACE="$work/trace.txt" wine "$exe" -b -f probe.bak -l localhost:389 \
  -un "$QUILLORY_ADMIN_USER" -up "$QUILLORY_ADMIN_PASSWORD" >"$work/probe.out" 2>"$work/probe.err")
rc=$?
if [ "$rc" = 0 ]; then
  echo "FAIL quillory.exe -b succeeded under Wine: the end-to-end tests of backup and restore under Wine are due"
  failures=$((failures + 1))
elif grep -q 'ldap_set_option(LDAP_OPT_ENCRYPT): 0000005C' "$work/trace.txt" 2>/dev/null; then
  echo "quillory: skipped: backup and restore by quillory.exe under Wine: Wine's LDAP client cannot sign and seal a connection (LDAP_OPT_SIGN/LDAP_OPT_ENCRYPT give 0x5C), which the tool requires over LDAP" >&2
else
  echo "FAIL quillory.exe -b under Wine failed otherwise (exit $rc)"
  cat "$work/probe.out" "$work/probe.err"
  tail -20 "$work/trace.txt" 2>/dev/null
  failures=$((failures + 1))
fi
[ "$failures" = 0 ]
