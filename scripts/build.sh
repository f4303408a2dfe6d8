#!/usr/bin/env bash
# Builds the tool: ./scripts/build.sh [native|asan|windows] (default native). Warnings are
# errors here; the Windows build also links each layer on its own (TESSARY_LAYER_LINK_CHECK).
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-native}"
# Objects compiled in another checkout of the same sources come from the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs="$(nproc)"
case "$kind" in
  native)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_WERROR=ON \
      -DTESSARY_WIN_BIN_DIR="$PWD/build-win" >/dev/null
    cmake --build build -j "$jobs" ;;
  asan)
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSARY_SANITIZE=ON \
      -DTESSARY_WERROR=ON -DTESSARY_WIN_BIN_DIR="$PWD/build-win" >/dev/null
    cmake --build build-asan -j "$jobs" ;;
  windows)
    cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DTESSARY_BUILD_TESTS=OFF \
      -DTESSARY_WERROR=ON -DTESSARY_LAYER_LINK_CHECK=ON >/dev/null
    cmake --build build-win -j "$jobs" ;;
  *) echo "usage: $0 [native|asan|windows]" >&2; exit 2 ;;
esac
