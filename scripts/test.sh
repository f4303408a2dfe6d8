#!/usr/bin/env bash
# Installs what the tests need, builds the Windows, native and sanitizer variants, and runs
# the whole test suite natively (the Windows executables under Wine) and under ASan+UBSan. Every
# oracle is installed here, so a test skipped for a missing one fails the run. Then the plain
# CMake way on a machine without the oracles, and the packages.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
# No file may include a header of a higher layer; fails before anything is built.
python3 scripts/check_layers.py src
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-tessary}"
./scripts/build.sh windows
./scripts/build.sh native
# The first start of Wine creates its prefix, which is slow: do it once, before tests run in
# parallel.
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 || true
(cd build && ctest --output-on-failure -j "$(nproc)")
./scripts/ctest_skips.sh build
./scripts/build.sh asan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The Wine tests exercise the Windows executables, which the sanitizer build does not change;
# the one run that waits out the real timestamp limits (minutes) is left to the native build.
(cd build-asan && ctest --output-on-failure -j "$(nproc)" \
  -E 'UnderWine|SignFailureSafety.AServerThatNeverAnswersEndsInBoundedTime')
./scripts/ctest_skips.sh build-asan
./scripts/check_plain_cmake.sh
./scripts/package.sh
