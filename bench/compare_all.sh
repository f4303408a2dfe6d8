#!/usr/bin/env bash
# Every comparison of bench/ in one run, one after the other on the same Release tree, each
# printing its ratios against its peer and the targets they are held to: signing beside
# osslsigncode and openssl dgst -sha256, the image digest, the hashes, RSA, ECDSA, PFX loading,
# signing with a token key, and the batches of 200 files with a PFX and with a token key.
# Usage: bench/compare_all.sh [build-dir]   (default: build-bench, configured when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-bench}"
for step in "compare_signing.sh $dir" "compare_digest.sh $dir" "compare_sha.sh $dir" \
  "compare_rsa.sh $dir" "compare_ecdsa.sh $dir" "compare_pfx.sh $dir" \
  "compare_token_signing.sh $dir" "compare_batch_signing.sh $dir" \
  "compare_batch_signing.sh $dir 200 1 --token"; do
  echo "== bench/$step"
  # shellcheck disable=SC2086
  bash bench/$step
  echo
done
