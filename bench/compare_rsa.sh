#!/usr/bin/env bash
# RSA signing of ours beside OpenSSL's in one run: prints the time per signature of each for
# 2048, 3072 and 4096 bits and the ratio ours/OpenSSL (CPU time on both sides).
# Usage: bench/compare_rsa.sh [build-dir]   (default build-bench, configured when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-bench}"
if [ ! -x "$dir/bench/tessary_bench" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARY_BUILD_BENCH=ON \
    -DTESSARY_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$dir" -j2 --target tessary_bench >/dev/null

ours="$("$dir/bench/tessary_bench" --benchmark_filter='BM_RsaSign/' --benchmark_format=csv \
  --benchmark_min_time=2 2>/dev/null)"
theirs="$(openssl speed -seconds 3 rsa2048 rsa3072 rsa4096 2>/dev/null)"

for bits in 2048 3072 4096; do
  # csv: name,iterations,real_time,cpu_time,time_unit,...
  our_us="$(printf '%s\n' "$ours" | awk -F, -v b="\"BM_RsaSign/$bits\"" \
    '$1 == b { t = $4; if ($5 == "ns") t /= 1000; if ($5 == "ms") t *= 1000; print t }')"
  # "rsa 2048 bits 0.000270s 0.000016s 3705.1 61570.5": sign time in seconds
  ssl_us="$(printf '%s\n' "$theirs" | awk -v b="$bits" \
    '$1 == "rsa" && $2 == b && $3 == "bits" { sub(/s$/, "", $4); print $4 * 1000000 }')"
  if [ -z "$our_us" ] || [ -z "$ssl_us" ]; then
    echo "rsa$bits: no measurement" >&2
    exit 1
  fi
  awk -v b="$bits" -v o="$our_us" -v s="$ssl_us" \
    'BEGIN { printf "rsa%s sign: ours %.1f us, openssl %.1f us, ratio %.2f\n", b, o, s, o / s }'
done
