#!/usr/bin/env bash
# ECDSA of ours beside OpenSSL's in one run: the time per signature and per verification on
# P-256 and P-384 (and P-521, for information), both as CPU time, and the ratio ours/OpenSSL.
# Both sides are measured in turn ROUNDS times (default 3) and the best time of each is kept,
# so that a busy machine disturbs the ratios less. The target is a ratio of at most 2 for
# P-256 and P-384, signing and verifying.
# Usage: bench/compare_ecdsa.sh [build-dir]   (default build-bench, configured when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-bench}"
rounds="${ROUNDS:-3}"
source bench/bench_lib.sh
if [ -f "$dir/CMakeCache.txt" ] || [ ! -x "$dir/bench/tessary_bench" ]; then
  bench_build "$dir" tessary_bench
fi

# Lines "side operation bits microseconds", one per side, operation, size and round.
samples="$(
  for ((round = 0; round < rounds; ++round)); do
    # csv: name,iterations,real_time,cpu_time,time_unit,...
    "$dir/bench/tessary_bench" --benchmark_filter='BM_Ecdsa(Sign|Verify)/' --benchmark_format=csv \
      --benchmark_min_time=1 2>/dev/null | awk -F, '$1 ~ /^"BM_Ecdsa/ {
        split($1, p, "/"); b = p[2]; sub(/"$/, "", b)
        op = (p[1] ~ /Sign/) ? "sign" : "verify"
        t = $4; if ($5 == "ns") t /= 1000; if ($5 == "ms") t *= 1000; print "ours", op, b, t }'
    # " 256 bits ecdsa (nistp256)   0.0000s   0.0001s  37223.8  11633.3": the rates per second
    openssl speed -seconds 2 ecdsap256 ecdsap384 ecdsap521 2>/dev/null | awk '
      $2 == "bits" && $3 == "ecdsa" { print "openssl", "sign", $1, 1000000 / $7
                                      print "openssl", "verify", $1, 1000000 / $8 }'
  done
)"


for bits in 256 384 521; do
  for op in sign verify; do
    best() {
      printf '%s\n' "$samples" | awk -v s="$1" -v o="$op" -v b="$bits" \
        '$1 == s && $2 == o && $3 == b && (m == "" || $4 < m) { m = $4 } END { print m }'
    }
    our_us="$(best ours)"
    ssl_us="$(best openssl)"
    if [ -z "$our_us" ] || [ -z "$ssl_us" ]; then
      echo "P-$bits $op: no measurement" >&2
      exit 1
    fi
    awk -v b="$bits" -v op="$op" -v o="$our_us" -v s="$ssl_us" \
      'BEGIN { printf "P-%s %s: ours %.1f us, openssl %.1f us, ratio %.2f\n", b, op, o, s, o / s }'
  done
done

