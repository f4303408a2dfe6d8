#!/usr/bin/env bash
# Installs what the tests need, builds the native, sanitizer and Windows variants, and runs
# the whole test suite natively and under ASan+UBSan (the Windows executables run under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-tessary}"
./scripts/build.sh windows
./scripts/build.sh native
(cd build && ctest --output-on-failure -j "$(nproc)")
./scripts/build.sh asan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j "$(nproc)")
