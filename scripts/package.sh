#!/usr/bin/env bash
# Builds the Debian package: a Release build of the tool and its manual page
# for /usr (in build-package/, or $QUILLORY_PACKAGE_BUILD_DIR), then
# cpack -G DEB. Prints the path of the package.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLORY_PACKAGE_BUILD_DIR:-$root/build-package}
# The install takes what is built; the tests are not built for it.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DQUILLORY_WERROR="${QUILLORY_WERROR:-ON}" >/dev/null
cmake --build "$build" -j "$(bash "$root/scripts/jobs.sh")" --target quillory q_manpage >/dev/null
rm -f "$build"/quillory_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/quillory_*.deb
