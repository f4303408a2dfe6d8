#!/usr/bin/env bash
# The CMake way on a machine with only a compiler, CMake and Ninja: a fresh clone of the
# committed sources is configured, built and tested with nothing but
#   cmake -S . -B build && cmake --build build && ctest --test-dir build
# while PATH shows only Debian's essential tools, the compiler, CMake, Ninja and ccache.
# mingw-w64, Wine, OpenSSL, osslsigncode, Python and every other oracle are out of sight, so
# their tests must be reported as skipped, with what they miss, and ctest must pass. The first
# build is a packager's, with the tests:
#   cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
# and with warnings as errors, so that a warning the optimizer finds only in Release shows here
# (a plain build does not stop on warnings). The same clone is then built the plain way without
# GoogleTest, which leaves one skipped test in place of the suite.
# Objects come from the compiler cache of the other builds.
#   usage: scripts/check_plain_cmake.sh [WORK_DIR]   (default: a temporary folder, removed)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -gt 0 ]; then
  work="$1"
  mkdir -p "$work"
else
  work="$(mktemp -d "${TMPDIR:-/tmp}/tessary-plain.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
fi
work="$(cd "$work" && pwd)"
rm -rf "$work/src" "$work/bin"
git clone --quiet --no-hardlinks "$root" "$work/src"

# The visible tools: whatever Debian's essential packages install, and the build tools.
mkdir -p "$work/bin"
while read -r package; do
  dpkg -L "$package" 2>/dev/null | grep -E '^/(usr/)?s?bin/[^/]+$' || true
done < <(dpkg-query -W -f='${Package} ${Essential}\n' | awk '$2 == "yes" { print $1 }') |
  while read -r tool; do
    [ -x "$tool" ] && [ ! -d "$tool" ] && ln -sf "$tool" "$work/bin/$(basename "$tool")"
  done
for tool in cc c++ gcc g++ cpp ld ld.bfd as ar ranlib nm strip objcopy objdump readelf \
            cmake ctest cpack ninja ccache; do
  found="$(command -v "$tool")" || { echo "the build needs $tool" >&2; exit 1; }
  ln -sf "$found" "$work/bin/$tool"
done
for hidden in python3 openssl osslsigncode wine x86_64-w64-mingw32-gcc-posix sbverify pesign; do
  [ ! -e "$work/bin/$hidden" ] || { echo "$hidden is in sight" >&2; exit 1; }
done

# The tests take Python from $PYTHON (by default Debian's /usr/bin/python3): here from PATH,
# where there is none. Ninja is the generator, as on a machine without make.
clean_env=(env -i HOME="$HOME" PATH="$work/bin" LANG=C.UTF-8 PYTHON=python3
           CMAKE_GENERATOR=Ninja CCACHE_BASEDIR="$work/src" CCACHE_NOHASHDIR=1
           TMPDIR="${TMPDIR:-/tmp}")
for variant in with-gtest without-gtest; do
  options=(-DCMAKE_BUILD_TYPE=Release -DTESSARY_WERROR=ON)
  [ "$variant" = with-gtest ] || options=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
  echo "== plain CMake, $variant: ${options[*]}"
  (cd "$work/src" &&
   "${clean_env[@]}" cmake -S . -B "build-$variant" "${options[@]}" >"$work/configure-$variant.log" &&
   "${clean_env[@]}" cmake --build "build-$variant" >"$work/build-$variant.log" &&
   "${clean_env[@]}" ctest --test-dir "build-$variant" -j "$(nproc)" --output-on-failure) ||
    { echo "plain CMake failed ($variant); logs in $work" >&2; exit 1; }
  "$root/scripts/ctest_skips.sh" "$work/src/build-$variant" --report
done
