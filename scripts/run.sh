#!/usr/bin/env bash
# Without arguments: the demo (build, sign a sample program against a local timestamp server,
# verify it). With arguments: builds TessaryCMD and runs it with them.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  exec ./scripts/demo.sh
fi
./scripts/setup.sh --build
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARY_BUILD_TESTS=OFF >/dev/null
cmake --build build-run -j "$(nproc)" >/dev/null
exec ./build-run/TessaryCMD "$@"
