#!/usr/bin/env bash
# The image digest as signing computes it (SHA-256 with the PE checksum in the same pass, through
# `TessaryInspect digest`) beside `openssl dgst -sha256` on the same file, in one run: makes a
# PE file of SIZE MiB (a mingw program plus a random overlay, default 512), runs both ROUNDS
# times (default 7), alternating, and prints the best and median wall time of each and the ratio
# of the medians. The file is read once before timing so that both sides read from the cache.
# Usage: bench/compare_digest.sh [build-folder] [size-MiB]   (default build-bench 512)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench}"
mib="${2:-512}"
rounds="${ROUNDS:-7}"
source bench/bench_lib.sh
bench_build "$build" TessaryInspect
inspect="$build/TessaryInspect"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf '#include <stdio.h>\nint main(void) { puts("hello"); return 0; }\n' >"$work/hello.c"
x86_64-w64-mingw32-gcc -O2 -s -o "$work/hello.exe" "$work/hello.c"
file="$work/big.exe"
cp "$work/hello.exe" "$file"
head -c $((mib * 1024 * 1024 - $(stat -c %s "$work/hello.exe"))) /dev/urandom >>"$file"
cat "$file" >/dev/null

ours=() theirs=()
for ((i = 0; i < rounds; ++i)); do
  ours+=("$(wall "$inspect" digest "$file")")
  theirs+=("$(wall openssl dgst -sha256 "$file")")
done
python3 - "$mib" "${ours[*]}" "${theirs[*]}" <<'PY'
import statistics, sys
mib = sys.argv[1]
ours = [float(x) for x in sys.argv[2].split()]
theirs = [float(x) for x in sys.argv[3].split()]
mo, mt = statistics.median(ours), statistics.median(theirs)
print("image digest of %s MiB: ours best %.3f s median %.3f s; openssl dgst -sha256 best %.3f s "
      "median %.3f s; ratio of medians %.2f" % (mib, min(ours), mo, min(theirs), mt, mo / mt))
PY
