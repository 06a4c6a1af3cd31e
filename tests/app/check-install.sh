#!/usr/bin/env bash
# cmake --install of a build into a scratch prefix puts the tool, its manual
# page and the example settings file where a Linux user looks for them.
# check-install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" --strip >/dev/null

tool=$prefix/bin/quillory
[ -x "$tool" ] || fail "bin/quillory is missing or not executable"
"$tool" --version | grep -Eq '^quillory [0-9.]+ \(' || fail "the installed tool does not answer --version"

page_gz=$prefix/share/man/man1/quillory.1.gz
[ -f "$page_gz" ] || fail "share/man/man1/quillory.1.gz is missing"
[ ! -e "$prefix/share/man/man1/quillory.1" ] || fail "the page is installed uncompressed too"
page=$prefix/quillory.1
gzip -dc "$page_gz" >"$page" || fail "share/man/man1/quillory.1.gz is not gzip"
grep -q '^\.TH "QUILLORY" "1"' "$page" || fail "the page is not a manual page of section 1"
for section in NAME SYNOPSIS COMMANDS OPTIONS "SETTINGS FILE" ENVIRONMENT "EXIT STATUS" FILES EXAMPLES; do
  grep -q "^\.SH $section\$" "$page" || fail "the page has no section $section"
done
grep -q 'damaged' "$page" || fail "the page does not name exit code 6"

example=$prefix/share/doc/quillory/registry.reg.example
[ -f "$example" ] || fail "share/doc/quillory/registry.reg.example is missing"
cmp -s "$example" "$source/doc/registry.reg.example" || fail "the installed example differs from doc/registry.reg.example"
file "$tool" | grep -q ', stripped' || fail "--strip left the symbols in bin/quillory"
for f in share/doc/quillory/examples/quillory-nightly.sh share/doc/quillory/examples/quillory-backup.service \
         share/doc/quillory/examples/quillory-backup.timer share/doc/quillory/examples/quillory.cron \
         share/bash-completion/completions/quillory; do
  [ -f "$prefix/$f" ] || fail "$f is missing"
done
echo "installed: bin/quillory (stripped), the examples, the bash completion, share/man/man1/quillory.1.gz, share/doc/quillory/registry.reg.example"
