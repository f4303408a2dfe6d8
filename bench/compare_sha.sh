#!/usr/bin/env bash
# Runs the digest benchmark and `openssl speed` for SHA-1/256/384/512 and MD5 over 16 KiB
# blocks in the same run, and prints our throughput as a fraction of OpenSSL's. Each algorithm
# is measured ROUNDS times (default 3), ours and OpenSSL's alternating, and the best of each
# side is kept, so that a burst of load on a shared machine does not land on one side only.
# Usage: bench/compare_sha.sh [build-folder]   (default: build-bench, configured when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench}"
rounds="${ROUNDS:-3}"
source bench/bench_lib.sh
bench_build "$build" tessary_bench

# Bytes per second of one measurement on each side.
ours() {
  # csv: name,iterations,real_time,cpu_time,time_unit,bytes_per_second,...
  "$build/bench/tessary_bench" --benchmark_filter="HashBlocks/$1\$" --benchmark_min_time=1 \
    --benchmark_format=csv 2>/dev/null | awk -F, '$1 ~ /^"HashBlocks\// { print $6 }'
}
theirs() {
  # openssl prints thousands of bytes per second in its last column
  openssl speed -evp "$1" -bytes 16384 -seconds 2 2>/dev/null |
    awk -v a="$1" '$1==a {v=$NF; sub(/k$/,"",v); print v*1000}'
}

for alg in sha256 sha1 sha384 sha512 md5; do
  best_ours=0 best_theirs=0
  for ((round = 0; round < rounds; ++round)); do
    o="$(ours "$alg")"
    t="$(theirs "$alg")"
    best_ours="$(python3 -c 'import sys; print(max(float(sys.argv[1]), float(sys.argv[2])))' \
      "$best_ours" "$o")"
    best_theirs="$(python3 -c 'import sys; print(max(float(sys.argv[1]), float(sys.argv[2])))' \
      "$best_theirs" "$t")"
  done
  python3 -c 'import sys
o,t=float(sys.argv[2]),float(sys.argv[3])
print("%-7s ours %8.1f MB/s  openssl %8.1f MB/s  ratio %.3f  (time ratio %.2f)" %
      (sys.argv[1], o/1e6, t/1e6, o/t, t/o))' "$alg" "$best_ours" "$best_theirs"
done
