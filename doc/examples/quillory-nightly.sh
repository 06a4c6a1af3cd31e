#!/bin/sh
# Nightly backup: backs up into a dated file in FOLDER, tests the file, and
# keeps the KEEP newest backups there (default 14), deleting older ones only
# after the new backup has passed its test.
#
#   quillory-nightly.sh FOLDER [KEEP]
#
# The server comes from the settings file (/etc/quillory/registry.reg);
# QUILLORY_OPTIONS adds options to the backup (as -ls lds1:636). Each run
# leaves FOLDER/last-backup.json and FOLDER/last-test.json (quillory -j)
# for monitoring. The exit code is the backup's, or the test's (6: the new
# file is damaged; it is renamed to *.qbk.damaged and nothing is deleted).
set -u
folder=${1:?usage: quillory-nightly.sh FOLDER [KEEP]}
keep=${2:-14}
case $keep in
  '' | *[!0-9]* | 0) echo "quillory-nightly: KEEP must be a number of 1 or more" >&2; exit 1 ;;
esac
quillory=${QUILLORY:-quillory}
mkdir -p "$folder" || exit 1

stamp=$(date -u +%Y%m%dT%H%M%SZ)
file=$folder/quillory-$stamp.qbk
# shellcheck disable=SC2086 # QUILLORY_OPTIONS is a list of options
"$quillory" -b -f "$file" -j "$folder/last-backup.json" ${QUILLORY_OPTIONS:-} >/dev/null
rc=$?
if [ "$rc" -ne 0 ]; then
  echo "quillory-nightly: the backup failed (exit $rc); no backup was deleted" >&2
  exit "$rc"
fi
"$quillory" -t -f "$file" -j "$folder/last-test.json" >/dev/null
rc=$?
if [ "$rc" -ne 0 ]; then
  mv -f "$file" "$file.damaged"
  echo "quillory-nightly: $file did not pass its test (exit $rc); kept as $file.damaged, no backup was deleted" >&2
  exit "$rc"
fi

# The names sort by their time (a glob expands sorted): all but the KEEP
# last go.
set --
for backup in "$folder"/quillory-[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]T[0-9][0-9][0-9][0-9][0-9][0-9]Z.qbk; do
  [ -f "$backup" ] && set -- "$@" "$backup"
done
excess=$(($# - keep))
while [ "$excess" -gt 0 ]; do
  rm -f "$1"
  shift
  excess=$((excess - 1))
done
exit 0
