#!/usr/bin/env bash
# Installs the Debian package with apt, checks what it put in place and
# runs the installed tool, then removes the package again, so that the
# machine is left as it was (also when a check fails).
# check-package.sh PACKAGE SOURCE_DIR
set -euo pipefail
deb=$(realpath "$1") source=$2
fail() { echo "FAIL: $*"; exit 1; }
if dpkg-query -W -f='${Status}' quillory 2>/dev/null | grep -q 'install ok installed'; then
  fail "quillory is installed already; this check installs and removes it itself"
fi
trap 'DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq quillory >/dev/null 2>&1 || true' EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null

tool=/usr/bin/quillory
[ -x "$tool" ] || fail "$tool is missing"
"$tool" --version | grep -Eq '^quillory [0-9.]+ \(' || fail "the installed tool does not answer --version"
out=$("$tool" -t -f "$source/fuzz/units/corpus/header-only.bak" 2>/dev/null) || fail "-t of a sound file failed: $out"
grep -q '^Backup file is sound$' <<<"$out" || fail "-t does not find the file sound: $out"
file -L "$tool" | grep -q ', stripped' || fail "the installed tool is not stripped: $(file -L "$tool")"
dpkg-query -W -f='${Depends}' quillory | grep -q 'libldap' || fail "no dependency on libldap from the library scan"
for f in /usr/share/man/man1/quillory.1.gz /usr/share/doc/quillory/registry.reg.example \
         /usr/share/doc/quillory/examples/quillory-nightly.sh /usr/share/doc/quillory/examples/quillory-backup.service \
         /usr/share/doc/quillory/examples/quillory-backup.timer /usr/share/doc/quillory/examples/quillory.cron \
         /usr/share/bash-completion/completions/quillory; do
  [ -f "$f" ] || fail "$f is missing"
done
# The settings hint names the example where the package put it.
hint=$(QUILLORY_REGISTRY=/nonexistent "$tool" -b -f /nonexistent/x.qbk 2>&1 >/dev/null || true)
grep -q '/usr/share/doc/quillory/registry.reg.example' <<<"$hint" || fail "the settings hint names another example: $hint"

DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq quillory >/dev/null
[ ! -e "$tool" ] || fail "$tool is left after the removal"
trap - EXIT
echo "package: installed with apt, --version and -t ran from $tool, removed again"
