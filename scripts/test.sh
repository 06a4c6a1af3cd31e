#!/usr/bin/env bash
# The test command: installs what is needed, builds, and runs every test
# (the directory server fixture is started and stopped by ctest itself);
# then builds again with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the unit tests under them, and once more with ThreadSanitizer for the
# tests of the parallel search, the unit writer, the decoding threads of
# a file's reading and the server objects digested on the parts' threads (the
# code that runs threads); builds the tool as a Release build and with clang, warnings as
# errors in every build;
# cross-builds the Windows tool and runs its unit tests and the file
# commands under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLORY_BUILD_DIR:-$root/build}
sanitize=${QUILLORY_SANITIZE_BUILD_DIR:-$build-sanitize}
tsan=${QUILLORY_TSAN_BUILD_DIR:-$build-tsan}
release=$build-release
clang=$build-clang
export QUILLORY_WERROR=ON
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
cd "$build"
bash "$root/scripts/in-private-net.sh" ctest --output-on-failure -j "$(nproc)" --timeout 600

# The other build types and compilers: the tool alone, since its tests add
# nothing the main build does not already run.
echo "The tool as a Release build ($release) and with clang ($clang)"
cmake -S "$root" -B "$release" -DCMAKE_BUILD_TYPE=Release -DQUILLORY_WERROR=ON >/dev/null
cmake --build "$release" -j "$(bash "$root/scripts/jobs.sh")" --target quillory
CC=clang CXX=clang++ cmake -S "$root" -B "$clang" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLORY_WERROR=ON >/dev/null
cmake --build "$clang" -j "$(bash "$root/scripts/jobs.sh")" --target quillory

echo "The Debian package, installed with apt, run and removed again"
deb=$(bash "$root/scripts/package.sh" | tail -1)
bash "$root/tests/app/check-package.sh" "$deb" "$root"

echo "The Windows tool and its tests under Wine"
windows=${QUILLORY_WINDOWS_BUILD_DIR:-$root/build-windows}
exe=$(bash "$root/scripts/build-windows.sh" | tail -1)
export WINEPREFIX=$windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
(cd "$windows" && ctest --output-on-failure -j "$(nproc)" --timeout 600)
bash "$root/tests/windows/file-commands.sh" "$build/src/app/quillory" "$exe" "$WINEPREFIX"
# The LDAP layer over the Windows LDAP API against the fixture, in a network of its own.
bash "$root/scripts/in-private-net.sh" bash "$root/tests/windows/ldap-server.sh" "$windows" "$WINEPREFIX"

echo "Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer ($sanitize)"
cmake -S "$root" -B "$sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLORY_SANITIZE=ON -DQUILLORY_WERROR=ON >/dev/null
cmake --build "$sanitize" -j "$(bash "$root/scripts/jobs.sh")"
cd "$sanitize"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
bash "$root/scripts/in-private-net.sh" ctest -L unit --output-on-failure -j "$(nproc)" --timeout 600

echo "Parallel-search, unit-writer, unit-preparer and file-reading tests under ThreadSanitizer ($tsan)"
cmake -S "$root" -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLORY_TSAN=ON -DQUILLORY_WERROR=ON >/dev/null
cmake --build "$tsan" -j "$(bash "$root/scripts/jobs.sh")" --target q_test_ldap q_test_ldap_peer q_test_storage q_test_storage_lds q_test_support q_test_app
cd "$tsan"
# A report ends the test with a failure.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
bash "$root/scripts/in-private-net.sh" ctest -R '^(ParallelSearch|Peer\.ParallelSearch|UnitWriter|OrderedWork|BackupCheckTest\.DecodingOnSeveralThreads|FileStorage\.UnitsPrepared|ServerObjects\.ObjectsPreparedOnOtherThreads|CompareBackups\.|MainFlowTest\.(AnExport|ADamagedFileEnds))' --output-on-failure --timeout 600
