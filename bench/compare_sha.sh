#!/usr/bin/env bash
# Runs the digest benchmark and `openssl speed` for SHA-1/256/384/512 and MD5 over 16 KiB
# blocks in the same run, and prints our throughput as a fraction of OpenSSL's.
# Usage: bench/compare_sha.sh [build-folder]   (default: build-bench, configured when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench}"
if [ ! -x "$build/bench/tessary_bench" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARY_BUILD_BENCH=ON \
    -DTESSARY_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target tessary_bench >/dev/null

ours_json="$(mktemp)"
trap 'rm -f "$ours_json"' EXIT
"$build/bench/tessary_bench" --benchmark_filter='HashBlocks/(sha(256|1|384|512)|md5)$' \
  --benchmark_min_time=2 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$ours_json" 2>/dev/null

for alg in sha256 sha1 sha384 sha512 md5; do
  # bytes per second, median of the repetitions
  ours=$(python3 -c 'import json,sys
d=json.load(open(sys.argv[1]))
print(next(b["bytes_per_second"] for b in d["benchmarks"]
           if b["name"]=="HashBlocks/"+sys.argv[2]+"_median"))' "$ours_json" "$alg")
  # openssl prints thousands of bytes per second in its last column
  theirs=$(openssl speed -evp "$alg" -bytes 16384 -seconds 3 2>/dev/null |
    awk -v a="$alg" '$1==a {v=$NF; sub(/k$/,"",v); print v*1000}')
  python3 -c 'import sys
o,t=float(sys.argv[2]),float(sys.argv[3])
print("%-7s ours %8.1f MB/s  openssl %8.1f MB/s  ratio %.3f" % (sys.argv[1], o/1e6, t/1e6, o/t))' \
    "$alg" "$ours" "$theirs"
done
