#!/usr/bin/env bash
# Installs what the tests need, builds the Windows, native and sanitizer variants, and runs
# the whole test suite natively (the Windows executables under Wine) and under ASan+UBSan. Every
# oracle is installed here, so a test skipped for a missing one fails the run. Then the plain
# CMake way on a machine without the oracles, and the packages. Each stage prints its name when
# it starts and its wall time when it ends; a table of all of them closes the run, or names the
# stage that failed.
set -euo pipefail
cd "$(dirname "$0")/.."

stage_names=()
stage_seconds=()
current_stage=""
stage_start=""
seconds_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }
# stage NAME COMMAND...: runs the command as one stage; a failure ends the run (set -e).
stage() {
  current_stage="$1"
  shift
  echo "== $current_stage"
  stage_start="$EPOCHREALTIME"
  "$@"
  local took
  took="$(seconds_since "$stage_start")"
  echo "== $current_stage: ${took} s"
  stage_names+=("$current_stage")
  stage_seconds+=("$took")
  current_stage=""
}
summary() {
  local status=$?
  [ ${#stage_names[@]} -gt 0 ] || [ -n "$current_stage" ] || return 0
  echo "== stages (wall seconds)"
  local i
  for i in "${!stage_names[@]}"; do
    printf '  %-24s %8s\n' "${stage_names[$i]}" "${stage_seconds[$i]}"
  done
  if [ -n "$current_stage" ]; then
    printf '  %-24s %8s  failed (exit %d)\n' "$current_stage" "$(seconds_since "$stage_start")" \
      "$status"
  fi
}
trap summary EXIT

native_tests() {
  (cd build && ctest --output-on-failure -j "$(nproc)") && ./scripts/ctest_skips.sh build
}
# The Wine tests exercise the Windows executables, which the sanitizer build does not change;
# the one run that waits out the real timestamp limits (minutes) is left to the native build.
sanitizer_tests() {
  (cd build-asan &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --output-on-failure -j "$(nproc)" \
      -E 'UnderWine|SignFailureSafety.AServerThatNeverAnswersEndsInBoundedTime') &&
    ./scripts/ctest_skips.sh build-asan
}
# The first start of Wine creates its prefix, which is slow: do it once, before tests run in
# parallel.
wine_prefix() { [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 || true; }

stage setup ./scripts/setup.sh
# No file may include a header of a higher layer, and every C/C++ file is as clang-format
# writes it; both fail before anything is built.
stage layers python3 scripts/check_layers.py src
stage format ./scripts/check_format.sh
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-tessary}"
stage build-windows ./scripts/build.sh windows
stage build-native ./scripts/build.sh native
stage wine-prefix wine_prefix
stage tests-native native_tests
stage build-asan ./scripts/build.sh asan
stage tests-asan sanitizer_tests
stage plain-cmake ./scripts/check_plain_cmake.sh
stage packages ./scripts/package.sh
