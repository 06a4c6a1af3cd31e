#!/usr/bin/env bash
# The nightly example script, with a stand-in for the tool on PATH: it
# backs up into a dated file, tests that file, keeps the KEEP newest
# backups, and deletes nothing when the backup or its test fails.
# check-nightly.sh SOURCE_DIR
set -uo pipefail
script=$1/doc/examples/quillory-nightly.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The stand-in: -b writes the -f file (exit $FAKE_BACKUP_RC, no file when
# it is not 0), -t exits $FAKE_TEST_RC; each writes the -j file and logs
# its arguments.
mkdir -p "$work/bin"
cat >"$work/bin/quillory" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >>"$FAKE_LOG"
cmd=$1; file=""; result=""
while [ $# -gt 0 ]; do
  case $1 in -f) file=$2; shift ;; -j) result=$2; shift ;; esac
  shift
done
echo '{}' >"$result"
if [ "$cmd" = -b ]; then
  [ "${FAKE_BACKUP_RC:-0}" -eq 0 ] || exit "$FAKE_BACKUP_RC"
  echo backup >"$file"
  exit 0
fi
exit "${FAKE_TEST_RC:-0}"
FAKE
chmod +x "$work/bin/quillory"
export PATH=$work/bin:$PATH FAKE_LOG=$work/log

backups=$work/backups
mkdir -p "$backups"
# Five older backups, and files the script must leave alone.
for day in 01 02 03 04 05; do echo old >"$backups/quillory-202612${day}T020000Z.qbk"; done
echo keep >"$backups/notes.txt"
echo keep >"$backups/quillory-20261201T020000Z.qbk.damaged"
listing() { (cd "$backups" && ls -1 quillory-*.qbk 2>/dev/null); }

# A failed backup: exit code passed on, nothing deleted.
FAKE_BACKUP_RC=10 sh "$script" "$backups" 3 2>"$work/err"
[ $? -eq 10 ] || fail "a failed backup does not exit with its code"
[ "$(listing | wc -l)" -eq 5 ] || fail "a failed backup deleted backups"
grep -q "the backup failed (exit 10)" "$work/err" || fail "a failed backup is not said: $(cat "$work/err")"

# A new file that fails its test: kept aside, nothing deleted, exit 6.
FAKE_TEST_RC=6 sh "$script" "$backups" 3 2>"$work/err"
[ $? -eq 6 ] || fail "a damaged new backup does not exit 6"
[ "$(listing | wc -l)" -eq 5 ] || fail "a damaged new backup deleted backups"
damaged=("$backups"/*.qbk.damaged)
[ ${#damaged[@]} -eq 2 ] || fail "the damaged backup is not kept aside"

# A good run: the new file, tested, and the three newest kept.
: >"$FAKE_LOG"
sh "$script" "$backups" 3 || fail "a good run failed"
new=$(listing | tail -1)
[[ $new =~ ^quillory-[0-9]{8}T[0-9]{6}Z\.qbk$ ]] || fail "the new backup's name is $new"
[ "$(listing)" = "$(printf '%s\n' quillory-20261204T020000Z.qbk quillory-20261205T020000Z.qbk "$new")" ] ||
  fail "not the three newest kept: $(listing | tr '\n' ' ')"
grep -qx -- "-b -f $backups/$new -j $backups/last-backup.json" "$FAKE_LOG" || fail "backup call: $(cat "$FAKE_LOG")"
grep -qx -- "-t -f $backups/$new -j $backups/last-test.json" "$FAKE_LOG" || fail "test call: $(cat "$FAKE_LOG")"
if [ ! -f "$backups/notes.txt" ] || [ ! -f "$backups/quillory-20261201T020000Z.qbk.damaged" ]; then
  fail "a file that is no backup was deleted"
fi

# KEEP must be a count.
sh "$script" "$backups" 0 2>/dev/null && fail "KEEP 0 was taken"
echo "nightly script: backs up, tests, keeps the newest, deletes nothing on failure"
