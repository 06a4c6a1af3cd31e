#!/usr/bin/env bash
# Builds and runs the benchmark of a backup file past 2 GB: a synthetic
# backup of N computers (default 400,000; 5.8 KB each in 512-byte sectors) is
# written with the file storage, then tested with quillory -t and listed
# with python3-olefile. Prints the file's size and format version, the
# bytes per unit, and each step's wall time and peak RSS. The file is
# deleted afterwards.
# Needs the file's size and 2 GB more free in the folder of TMPDIR: past
# 2 GB the file is written anew in 4,096-byte sectors (8.3 KB a unit then),
# beside the old one until it is complete.
# Usage: bench/run-large.sh [N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLORY_BUILD_DIR:-$root/build}
n=${1:-400000}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target check_bench quillory -j 6 >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
need=$(( (n * 8400 + 2200000000) / 1024 ))
avail=$(df -Pk "$dir" | awk 'NR == 2 { print $4 }')
if [ "$avail" -lt "$need" ]; then
  echo "run-large: $((need / 1024)) MB needed in $dir, $((avail / 1024)) MB free" >&2
  exit 1
fi
file=$dir/large.qbk

# Runs a command under /usr/bin/time -v; prints its wall time and peak RSS.
measure() {
  local label=$1; shift
  /usr/bin/time -v -o "$dir/time.txt" "$@" > "$dir/out.txt"
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$dir/time.txt")
  rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$dir/time.txt")
  printf '%-34s %10s wall, %7s MiB peak RSS\n' "$label" "$wall" "$rss"
}

measure "write (check_bench)" "$build/bench/check_bench" "$file" "$n" 0 write-only
sed 's/^/    /' "$dir/out.txt"
size=$(stat -c %s "$file")
major=$(od -An -tu2 -j26 -N2 "$file" | tr -d ' ')
printf 'file: %d bytes (%d MB), version %s, %d bytes a unit\n' "$size" $((size / 1048576)) "$major" $((size / n))
measure "quillory -t" "$build/src/app/quillory" -t -f "$file"
printf '    %s\n' "$(tail -1 "$dir/out.txt")"
# olefile checks each stream's first sector against a list of those seen,
# which is quadratic in the streams (hours at 400,000); the same check is
# made here against a set.
measure "olefile: open and list" /usr/bin/python3 -c '
import sys, olefile
def check_duplicate_stream(self, first_sect, minifat=False):
    if not minifat and first_sect in (olefile.DIFSECT, olefile.FATSECT, olefile.ENDOFCHAIN, olefile.FREESECT):
        return
    seen = self.__dict__.setdefault("_seen_mini" if minifat else "_seen_fat", set())
    if first_sect in seen:
        self._raise_defect(olefile.DEFECT_INCORRECT, "Stream referenced twice")
    seen.add(first_sect)
olefile.OleFileIO._check_duplicate_stream = check_duplicate_stream
ole = olefile.OleFileIO(sys.argv[1])
streams = ole.listdir(streams=True, storages=False)
units = [s for s in streams if len(s) == 2]
# (get_size looks a name up among its siblings one by one: quadratic too.)
size = sum(e.size for e in ole.direntries if e is not None and e.entry_type == olefile.STGTY_STREAM)
print(len(streams), "streams,", len(units), "units,", size, "bytes in streams; sector size", ole.sectorsize)' "$file"
printf '    %s\n' "$(tail -1 "$dir/out.txt")"
