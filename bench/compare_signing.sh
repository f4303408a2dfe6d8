#!/usr/bin/env bash
# Signing PE files: TessaryCMD (in place) beside osslsigncode (to a copy), both with the same
# PFX and an RFC 3161 timestamp from the same local server, and beside one `openssl dgst -sha256`
# pass over the same file, the floor of any signer that reads the file once. Runs alternate,
# each side first in every other round. Prints the best and median wall time and peak RSS of
# each (/usr/bin/time -f '%e %M'), the ratios of the medians and the targets they are held to.
# Usage: bench/compare_signing.sh [build-dir] [runs] [size-MiB ...]
#        (default: build-bench 7 1 512 2048; sizes below 64 MiB get at least 15 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh
dir="${1:-build-bench}"
runs="${2:-7}"
shift $(($# > 2 ? 2 : $#))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 512 2048)
bench_build "$dir" TessaryCMD
tool="$PWD/$dir/TessaryCMD"
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
bench_work

hello_exe "$work/hello.exe"
python3 tests/tools/make_codesign_pfx.py "$work/signer" bench-pass >/dev/null
start_tsa "$work"
echo "timestamp server: $tsa_said"

# timed NAME COMMAND...: appends "wall-seconds peak-RSS-KiB" of one run to NAME.txt.
timed() {
  local name="$1" start end
  shift
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/t" "$@" >"$work/$name.log" 2>&1 || { cat "$work/$name.log"; exit 1; }
  end=$(date +%s%N)
  echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", (e - s) / 1e9 }') $(tail -1 "$work/t")" \
    >>"$work/$name.txt"
}
ours_run() {
  # Ours signs in place, so each run gets a fresh unsigned copy (not timed).
  cp "$base" "$work/target.exe"
  sync
  timed ours "$tool" /f "$work/signer.pfx" /p bench-pass /tr "$url" "$work/target.exe"
}
theirs_run() {
  rm -f "$work/out.exe"
  sync
  timed theirs osslsigncode sign -pkcs12 "$work/signer.pfx" -pass bench-pass -h sha256 \
    -ts "$url" -in "$base" -out "$work/out.exe"
  rm -f "$work/out.exe"
}
dgst_run() { timed dgst openssl dgst -sha256 "$base"; }

echo "load before: $(uptime | sed 's/.*load average: //')"
for mib in "${sizes[@]}"; do
  base="$work/base-$mib.exe"
  cp "$work/hello.exe" "$base"
  head -c $((mib * 1024 * 1024 - $(stat -c %s "$work/hello.exe"))) /dev/urandom >>"$base"
  cat "$base" >/dev/null
  : >"$work/ours.txt"
  : >"$work/theirs.txt"
  : >"$work/dgst.txt"
  n="$runs"
  [ "$mib" -lt 64 ] && [ "$n" -lt 15 ] && n=15
  for run in $(seq "$n"); do
    if ((run % 2)); then
      ours_run
      theirs_run
      dgst_run
    else
      dgst_run
      theirs_run
      ours_run
    fi
  done
  osslsigncode verify -in "$work/target.exe" -CAfile "$work/signer.crt" \
    -TSA-CAfile "$work/tsa/ca.crt" >/dev/null 2>&1 || { echo "our file does not verify" >&2; exit 1; }
  read -r ob om < <(cut -d' ' -f1 "$work/ours.txt" | stats)
  read -r tb tm < <(cut -d' ' -f1 "$work/theirs.txt" | stats)
  read -r db dm < <(cut -d' ' -f1 "$work/dgst.txt" | stats)
  read -r orb orm < <(cut -d' ' -f2 "$work/ours.txt" | stats)
  read -r trb trm < <(cut -d' ' -f2 "$work/theirs.txt" | stats)
  read -r drb drm < <(cut -d' ' -f2 "$work/dgst.txt" | stats)
  awk -v n="$mib" -v r="$n" -v ob="$ob" -v om="$om" -v tb="$tb" -v tm="$tm" -v db="$db" -v dm="$dm" \
    -v orm="$orm" -v trm="$trm" -v drm="$drm" 'BEGIN {
      printf "%d MiB, %d runs each, alternating, medians (best):\n", n, r
      printf "  TessaryCMD          %8.3f s (%.3f)  peak RSS %6.1f MiB\n", om, ob, orm / 1024
      printf "  osslsigncode        %8.3f s (%.3f)  peak RSS %6.1f MiB\n", tm, tb, trm / 1024
      printf "  openssl dgst -sha256 %7.3f s (%.3f)  peak RSS %6.1f MiB\n", dm, db, drm / 1024
      printf "  ours / osslsigncode  %.3f%s\n", om / tm, (n == 1 ? " (target <= 0.60 for 1 MiB)" : "")
      printf "  ours / openssl dgst  %.3f%s\n", om / dm, (n == 512 ? " (target <= 0.80 for 512 MiB)" : "")
      printf "  ours peak RSS        %.1f MiB%s\n", orm / 1024, (n == 2048 ? " (target <= 16 for 2 GiB)" : "")
    }'
  rm -f "$base" "$work/target.exe"
done
echo "load after: $(uptime | sed 's/.*load average: //')"
