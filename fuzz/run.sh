#!/usr/bin/env bash
# Builds a fuzz target with clang (libFuzzer, ASan, UBSan), runs it once on
# each committed regression, then for a while on the committed seeds.
# Usage: fuzz/run.sh [WORKDIR] [SECONDS] [TARGET]. TARGET is cfb (the
# compound-file library alone; the default) or units (raw file bytes to the
# units a restore reads). Exits non-zero on any crash, leak, hang or
# sanitizer report; the failing input is left in WORKDIR/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/fuzz/artifacts/work}
seconds=${2:-60}
target=${3:-cfb}
mkdir -p "$work/artifacts" "$work/corpus" "$work/obj"
bin=$work/${target}_fuzz
flags=(-std=c++20 -g -O1 -fsanitize=address,undefined -fno-sanitize-recover=all -I"$root/src")

case $target in
cfb)
  sources=("$root"/src/cfb/*.cpp "$root"/src/cfb/internal/*.cpp)
  libs=()
  seeds=("$root/fuzz/corpus" "$root/fuzz/regressions")
  regressions=()
  ;;
units)
  # The file storage with everything below it; the LDAP layer only links in.
  sources=("$root"/src/cfb/*.cpp "$root"/src/cfb/internal/*.cpp "$root"/src/support/*.cpp "$root"/src/ldap/*.cpp
           "$root"/src/model/*.cpp "$root"/src/storage/FileStorage.cpp "$root"/src/storage/BackupDecoder.cpp "$root"/src/storage/ComStorage.cpp "$root"/src/storage/FileFailure.cpp)
  flags+=($(pkg-config --cflags krb5-gssapi krb5))
  libs=(-lpugixml -lfmt -lldap -llber -lsasl2 $(pkg-config --libs krb5-gssapi krb5) -lresolv)
  seeds=("$root/fuzz/units/corpus")
  # Regressions may be larger than a fuzzing input; they are kept
  # compressed and run whole, each once.
  mkdir -p "$work/regressions"
  regressions=()
  for gz in "$root"/fuzz/units/regressions/*.gz; do
    out=$work/regressions/$(basename "$gz" .gz)
    [ "$out" -nt "$gz" ] || gzip -dc "$gz" >"$out"
    regressions+=("$out")
  done
  ;;
*) echo "run.sh: unknown target $target" >&2; exit 2 ;;
esac

# Objects are rebuilt when their source, or any header, is newer.
newest_header=$(find "$root/src" "$root/fuzz" -name '*.h' -newer "$bin" 2>/dev/null | head -1 || true)
[ -e "$bin" ] || newest_header=all
stale=()
objects=()
for src in "$root/fuzz/${target}_fuzz.cpp" "${sources[@]}"; do
  obj=$work/obj/$(echo "${src#$root/}" | tr / _).o
  objects+=("$obj")
  if [ -n "$newest_header" ] || [ ! -e "$obj" ] || [ "$src" -nt "$obj" ]; then stale+=("$src"); fi
done
if [ ${#stale[@]} -gt 0 ]; then
  printf '%s\n' "${stale[@]}" | xargs -P 4 -I{} bash -c \
    'src=$1; shift; obj=$0/obj/$(echo "${src#'"$root"'/}" | tr / _).o; clang++ "$@" -fsanitize=fuzzer-no-link -c "$src" -o "$obj"' \
    "$work" {} "${flags[@]}"
fi
clang++ "${flags[@]}" -fsanitize=fuzzer "${objects[@]}" "${libs[@]}" -o "$bin"

export TMPDIR=$work
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
dict=()
[ -e "$root/fuzz/${target}.dict" ] && dict=(-dict="$root/fuzz/${target}.dict")
if [ ${#regressions[@]} -gt 0 ]; then
  "$bin" -timeout=60 -rss_limit_mb=2048 "${regressions[@]}"
fi
# New inputs go to the work corpus; the committed folders are only read.
exec "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 "${dict[@]}" \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
  "$work/corpus" "${seeds[@]}"
