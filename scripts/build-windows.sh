#!/usr/bin/env bash
# Cross-builds the Windows tool, quillory.exe, and its tests into
# build-windows/ (or $QUILLORY_WINDOWS_BUILD_DIR) with mingw-w64, and prints
# the path of quillory.exe last. Everything comes from Debian's archive:
# mingw-w64 and Wine as packages, pugixml from its source package, Google
# Test from the googletest package's sources, fmt's headers from libfmt-dev.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLORY_WINDOWS_BUILD_DIR:-$root/build-windows}
deps=$build/deps
mkdir -p "$deps"

bash "$root/scripts/install-deps.sh" windows

# pugixml: the source package's original tarball, unpacked once.
pugixml=$(find "$deps" -maxdepth 1 -type d -name 'pugixml-*' | head -1)
if [ -z "$pugixml" ] || [ ! -f "$pugixml/src/pugixml.cpp" ]; then
  (cd "$deps" && apt-get source --download-only -qq pugixml >/dev/null 2>&1)
  tar -C "$deps" -xzf "$(ls "$deps"/pugixml_*.orig.tar.gz | head -1)"
  pugixml=$(find "$deps" -maxdepth 1 -type d -name 'pugixml-*' | head -1)
fi
# fmt: header-only, from a folder of its own (not /usr/include, whose C
# headers are the Linux ones).
mkdir -p "$deps/include"
rm -rf "$deps/include/fmt"
cp -r /usr/include/fmt "$deps/include/fmt"
rm -rf "$deps/include/nlohmann"
cp -r /usr/include/nlohmann "$deps/include/nlohmann"

cmake -S "$root" -B "$build" --toolchain "$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLORY_WERROR="${QUILLORY_WERROR:-ON}" \
  -DQUILLORY_PUGIXML_SOURCE_DIR="$pugixml" -DQUILLORY_FMT_INCLUDE_DIR="$deps/include" >/dev/null
cmake --build "$build" -j "$(bash "$root/scripts/jobs.sh")"
echo "$build/src/app/quillory.exe"
