#!/usr/bin/env bash
# The file commands of the Windows tool under Wine against the Linux tool:
# for backup files the Linux build wrote, sound and damaged, read-only,
# under a non-ASCII name and under a path longer than MAX_PATH, -g, -t and
# -x give the same standard output, byte for byte, and the same exit code;
# so do the usage and the option errors.
# Usage: file-commands.sh LINUX_QUILLORY WINDOWS_QUILLORY_EXE WINEPREFIX
set -uo pipefail
linux=$1
exe=$2
export WINEPREFIX=$3 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
# The first program of a session may bring the prefix up to date first.
wine cmd /c exit 0 >/dev/null 2>&1

failures=0
cases=0
# compare NAME ARGS...: both tools with the same arguments, run in $dir
# (paths are relative, so each tool sees the file under its own form).
dir=$work
compare() {
  local name=$1
  shift
  cases=$((cases + 1))
  (cd "$dir" && "$linux" "$@" >"$work/linux.out" 2>/dev/null)
  local linux_rc=$?
  (cd "$dir" && wine "$exe" "$@" >"$work/windows.out" 2>"$work/windows.err")
  local windows_rc=$?
  if [ ! -s "$work/windows.out" ] && [ -s "$work/linux.out" ]; then
    # Once in a while (seen on a loaded machine) a run under Wine gives no
    # output at all: it is run again, and said so, with what Wine wrote.
    echo "note $name: no output from the run under Wine (exit $windows_rc); run again. Its standard error:"
    head -c 2000 "$work/windows.err"
    (cd "$dir" && wine "$exe" "$@" >"$work/windows.out" 2>"$work/windows.err")
    windows_rc=$?
  fi
  if [ "$linux_rc" != "$windows_rc" ] || ! cmp -s "$work/linux.out" "$work/windows.out"; then
    failures=$((failures + 1))
    echo "FAIL $name: exit $linux_rc (Linux) / $windows_rc (Windows)"
    diff <(od -c "$work/linux.out") <(od -c "$work/windows.out") | head -20
  else
    echo "ok   $name (exit $linux_rc)"
  fi
}

# Backup files the Linux build wrote: every attribute type, foreign text
# forms, a header without units.
for f in "$root"/fuzz/units/corpus/*.bak; do
  base=$(basename "$f" .bak)
  cp "$f" "$work/$base.bak"
  for cmd in -g -t -x; do compare "$cmd $base" "$cmd" -f "$base.bak"; done
done

# Damaged: a cut file, a sector of the directory overwritten, not a
# compound file at all.
head -c 1536 "$work/every-type.bak" >"$work/cut.bak"
cp "$work/every-type.bak" "$work/overwritten.bak"
printf '\xff%.0s' $(seq 512) | dd of="$work/overwritten.bak" bs=512 seek=1 conv=notrunc 2>/dev/null
echo "not a backup" >"$work/text.bak"
for f in cut overwritten text; do
  for cmd in -g -t -x; do compare "$cmd damaged $f" "$cmd" -f "$f.bak"; done
done

# A file one may only read.
cp "$work/every-type.bak" "$work/readonly.bak"
chmod a-w "$work/readonly.bak"
for cmd in -g -t -x; do compare "$cmd read-only" "$cmd" -f "readonly.bak"; done

# A non-ASCII name.
name='résumé-Ωмега-备份.bak'
cp "$work/every-type.bak" "$work/$name"
for cmd in -g -t; do compare "$cmd non-ASCII name" "$cmd" -f "$name"; done

# A path of more than 260 characters: the current folder (which Windows
# keeps below MAX_PATH) and a relative -f of less than 259 characters
# (each tool cuts -f there) make a full path of about 400.
outer=$work/outer-folder-with-a-long-name-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
outer=$outer/second-folder-with-a-long-name-bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb
inner=inner-folder-with-a-long-name-ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc
inner=$inner/second-inner-folder-dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd/x.bak
mkdir -p "$(dirname "$outer/$inner")"
cp "$work/every-type.bak" "$outer/$inner"
echo "long path: $((${#outer} + 1 + ${#inner})) characters, -f of ${#inner}"
dir=$outer
for cmd in -g -t; do compare "$cmd long path" "$cmd" -f "$inner"; done
dir=$work

# Usage and option errors.
compare "no arguments"
compare "-f missing" -g
compare "-f without value" -g -f
compare "missing file" -g -f no-such-file.bak
compare "no command" -f every-type.bak
compare "restore from a missing file" -r -f no-such-file.bak -l h:1

# The settings from Wine's registry reach the settings echo of a backup and
# the session it then tries to open (which fails: no such server, and Wine's
# LDAP client cannot sign and seal).
key='HKLM\Software\Velmora\Tarnwick 5\LDS'
wine reg delete "$key" /f >/dev/null 2>&1
wine reg add "$key" /v srvName /t REG_EXPAND_SZ /d lds7.corp.example /f >/dev/null 2>&1
wine reg add "$key" /v DomainDN /t REG_EXPAND_SZ /d DC=Corp /f >/dev/null 2>&1
wine reg add "$key" /v srvPort /t REG_DWORD /d 50389 /f >/dev/null 2>&1
wine reg add "$key" /v srvSSLPort /t REG_DWORD /d 50636 /f >/dev/null 2>&1
cases=$((cases + 1))
(cd "$work" && wine "$exe" -b -f new.bak >"$work/windows.out" 2>/dev/null)
rc=$?
wine reg delete "$key" /f >/dev/null 2>&1
if [ "$rc" = 10 ] && grep -q '^Lds server: lds7$' "$work/windows.out" && grep -q '^Lds port: 50389$' "$work/windows.out" &&
   grep -q '^Server: lds7:50389 ' "$work/windows.out" && [ ! -e "$work/new.bak" ]; then
  echo "ok   settings from the registry (exit 10)"
else
  failures=$((failures + 1))
  echo "FAIL settings from the registry: exit $rc"
  cat "$work/windows.out"
fi

# Without the key, the hint says where the settings go on Windows.
cases=$((cases + 1))
(cd "$work" && wine "$exe" -b -f new.bak >"$work/windows.out" 2>"$work/windows.err")
rc=$?
if [ "$rc" != 0 ] && grep -q 'Unable to read LDS-parameters' "$work/windows.out" &&
   grep -qF 'quillory: the registry key [HKEY_LOCAL_MACHINE\Software\Velmora\Tarnwick 5\LDS] names the server' "$work/windows.err" &&
   ! grep -q 'registry.reg.example' "$work/windows.err"; then
  echo "ok   no settings: the hint names the registry key (exit $rc)"
else
  failures=$((failures + 1))
  echo "FAIL no settings: exit $rc"
  cat "$work/windows.out" "$work/windows.err"
fi

echo "$((cases - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
