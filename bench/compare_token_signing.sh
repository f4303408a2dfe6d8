#!/usr/bin/env bash
# Signing with a key on a PKCS#11 token: TessaryCMD (in place, /k with SoftHSM2's module)
# beside osslsigncode with OpenSSL's PKCS#11 engine (to a copy), both with the same RSA-2048
# key and certificate on the same SoftHSM2 token, one login and one signature each, and an RFC
# 3161 timestamp from the same local server; runs alternate, each side first in every other
# round. Each run includes loading the module. Prints the best and median wall time of each and
# the ratios with their targets.
# Usage: bench/compare_token_signing.sh [build-dir] [runs] [size-KiB ...]
#        (default: build-bench 9 100 524288, that is 100 KiB and 512 MiB)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh
dir="${1:-build-bench}"
runs="${2:-9}"
shift $(($# > 2 ? 2 : $#))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100 524288)
bench_build "$dir" TessaryCMD
tool="$PWD/$dir/TessaryCMD"
bench_work
bench_token "$work"

hello_exe "$work/hello.exe"
start_tsa "$work"
echo "timestamp server: $tsa_said"

# Seconds of one run, from the nanosecond clock.
timed() {
  local start end
  start=$(date +%s%N)
  "$@" >"$work/run.log" 2>&1 || { cat "$work/run.log"; exit 1; }
  end=$(date +%s%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", (e - s) / 1e9 }'
}

echo "load before: $(uptime | sed 's/.*load average: //')"
for kib in "${sizes[@]}"; do
  base="$work/base-$kib.exe"
  cp "$work/hello.exe" "$base"
  pad=$((kib * 1024 - $(stat -c %s "$work/hello.exe")))
  [ "$pad" -gt 0 ] && head -c "$pad" /dev/urandom >>"$base"
  : >"$work/ours.txt"
  : >"$work/theirs.txt"
  # Each side goes first in every other round: the first run after a pause meets a cold server
  # and caches, and always giving that to one side skews the ratio.
  ours_run() {
    cp "$base" "$work/target.exe"
    sync
    timed "$tool" /k "pkcs11:token=Bench;object=codesign" /km "$module" /p 1234 /tr "$url" \
      "$work/target.exe" >>"$work/ours.txt"
  }
  theirs_run() {
    rm -f "$work/out.exe"
    sync
    timed osslsigncode sign -pkcs11engine "$engine" -pkcs11module "$module" \
      -pkcs11cert "pkcs11:token=Bench;object=codesign;type=cert" \
      -key "pkcs11:token=Bench;object=codesign;type=private;pin-value=1234" \
      -h sha256 -ts "$url" -in "$base" -out "$work/out.exe" >>"$work/theirs.txt"
    rm -f "$work/out.exe"
  }
  for run in $(seq "$runs"); do
    if ((run % 2)); then
      ours_run
      theirs_run
    else
      theirs_run
      ours_run
    fi
  done
  osslsigncode verify -in "$work/target.exe" -CAfile "$work/cert.pem" \
    -TSA-CAfile "$work/tsa/ca.crt" >/dev/null 2>&1 || { echo "our file does not verify" >&2; exit 1; }
  read -r ob om < <(stats <"$work/ours.txt")
  read -r tb tm < <(stats <"$work/theirs.txt")
  awk -v n="$kib" -v r="$runs" -v ob="$ob" -v om="$om" -v tb="$tb" -v tm="$tm" 'BEGIN {
      size = n >= 1024 ? sprintf("%d MiB", n / 1024) : sprintf("%d KiB", n)
      printf "%s, %d runs each, alternating:\n", size, r
      printf "  TessaryCMD   wall best %.3f s median %.3f s\n", ob, om
      printf "  osslsigncode wall best %.3f s median %.3f s\n", tb, tm
      printf "  ratio ours/osslsigncode: wall best %.3f median %.3f%s\n", ob / tb, om / tm,
        (n <= 1024 ? " (target <= 0.80 for 100 KiB)" : "")
    }'
  rm -f "$base" "$work/target.exe"
done
echo "load after: $(uptime | sed 's/.*load average: //')"
