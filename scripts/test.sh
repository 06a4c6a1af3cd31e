#!/usr/bin/env bash
# The test command: installs what is needed, builds, and runs every test
# (the directory server fixture is started and stopped by ctest itself).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLORY_BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
cd "$build"
bash "$root/scripts/in-private-net.sh" ctest --output-on-failure -j "$(nproc)" --timeout 600
