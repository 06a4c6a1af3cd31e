#!/usr/bin/env bash
# Prints how many compile jobs to run at once: $QUILLORY_JOBS if set, else
# the processors, but no more than the available memory carries at about
# 1.5 GiB a job (the static Windows link and the sanitizer builds take that
# much), and at least one.
set -euo pipefail
if [ -n "${QUILLORY_JOBS:-}" ]; then
  echo "$QUILLORY_JOBS"
  exit 0
fi
jobs=$(nproc)
avail_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || true)
if [ -n "$avail_kib" ]; then
  by_memory=$(( avail_kib / (1536 * 1024) ))
  [ "$by_memory" -lt "$jobs" ] && jobs=$by_memory
fi
[ "$jobs" -lt 1 ] && jobs=1
echo "$jobs"
