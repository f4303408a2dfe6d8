#!/usr/bin/env bash
# Installs the build tools, builds TessaryCMD and runs it with the given arguments
# (without arguments it prints its usage text).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh --build
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARY_BUILD_TESTS=OFF >/dev/null
cmake --build build-run -j "$(nproc)" >/dev/null
exec ./build-run/TessaryCMD "$@"
