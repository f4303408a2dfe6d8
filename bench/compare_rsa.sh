#!/usr/bin/env bash
# RSA signing of ours beside OpenSSL's in one run: prints the time per signature of each for
# 2048, 3072 and 4096 bits and the ratio ours/OpenSSL (CPU time on both sides), then OpenSSL's
# time with its AVX-512 IFMA code masked off (OPENSSL_ia32cap bit 64+21, ":~0x200000") and that
# ratio too. The three are measured in turn ROUNDS times (default 3) and the best time of each
# is kept, so that a busy machine disturbs the ratios less.
# Usage: bench/compare_rsa.sh [build-dir]   (default build-bench, configured when missing; a
# folder holding only bench/tessary_bench, such as a copy of an older build, is run as it is)
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-bench}"
rounds="${ROUNDS:-3}"
source bench/bench_lib.sh
if [ -f "$dir/CMakeCache.txt" ] || [ ! -x "$dir/bench/tessary_bench" ]; then
  bench_build "$dir" tessary_bench
fi

# Lines "side bits microseconds", one per side, size and round.
samples="$(
  for ((round = 0; round < rounds; ++round)); do
    # csv: name,iterations,real_time,cpu_time,time_unit,...
    "$dir/bench/tessary_bench" --benchmark_filter='BM_RsaSign/' --benchmark_format=csv \
      --benchmark_min_time=1 2>/dev/null | awk -F, '$1 ~ /^"BM_RsaSign\// {
        split($1, p, "/"); b = p[2]; sub(/"$/, "", b)
        t = $4; if ($5 == "ns") t /= 1000; if ($5 == "ms") t *= 1000; print "ours", b, t }'
    # "rsa 2048 bits 0.000270s 0.000016s 3705.1 61570.5": sign time in seconds
    openssl speed -seconds 2 rsa2048 rsa3072 rsa4096 2>/dev/null | awk '
      $1 == "rsa" && $3 == "bits" { sub(/s$/, "", $4); print "openssl", $2, $4 * 1000000 }'
    OPENSSL_ia32cap=':~0x200000' openssl speed -seconds 2 rsa2048 rsa3072 rsa4096 2>/dev/null |
      awk '$1 == "rsa" && $3 == "bits" { sub(/s$/, "", $4); print "plain", $2, $4 * 1000000 }'
  done
)"

for bits in 2048 3072 4096; do
  best() {
    printf '%s\n' "$samples" | awk -v s="$1" -v b="$bits" \
      '$1 == s && $2 == b && (m == "" || $3 < m) { m = $3 } END { print m }'
  }
  our_us="$(best ours)"
  ssl_us="$(best openssl)"
  plain_us="$(best plain)"
  if [ -z "$our_us" ] || [ -z "$ssl_us" ] || [ -z "$plain_us" ]; then
    echo "rsa$bits: no measurement" >&2
    exit 1
  fi
  awk -v b="$bits" -v o="$our_us" -v s="$ssl_us" -v p="$plain_us" \
    'BEGIN { printf "rsa%s sign: ours %.1f us, openssl %.1f us, ratio %.2f; " \
      "openssl without IFMA %.1f us, ratio %.2f\n", b, o, s, o / s, p, o / p }'
done
