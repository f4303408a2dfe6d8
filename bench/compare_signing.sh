#!/usr/bin/env bash
# Signing a large PE file: TessaryCMD (in place) beside osslsigncode (to a copy), both with the
# same PFX and an RFC 3161 timestamp from the same local server, runs alternating. Prints the
# best and median wall time and peak RSS of each (/usr/bin/time -f '%e %M') and the ratios.
# Usage: bench/compare_signing.sh [build-dir] [runs] [size-MiB ...]   (default: build 5 512 2048)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh
dir="${1:-build}"
runs="${2:-5}"
shift $(($# > 2 ? 2 : $#))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(512 2048)
tool="$PWD/$dir/TessaryCMD"
[ -x "$tool" ] || cmake --build "$dir" -j2 --target TessaryCMD >/dev/null

work="$(mktemp -d)"
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The program: a mingw console program, the overlay random bytes up to the size asked for.
hello_exe "$work/hello.exe"
python3 tests/tools/make_codesign_pfx.py "$work/signer" bench-pass >/dev/null
start_tsa "$work"

echo "load before: $(uptime | sed 's/.*load average: //')"
for mib in "${sizes[@]}"; do
  base="$work/base-$mib.exe"
  cp "$work/hello.exe" "$base"
  head -c $((mib * 1024 * 1024 - $(stat -c %s "$work/hello.exe"))) /dev/urandom >>"$base"
  : >"$work/ours.txt"
  : >"$work/theirs.txt"
  for run in $(seq "$runs"); do
    # Ours signs in place, so each run gets a fresh unsigned copy (not timed).
    cp "$base" "$work/target.exe"
    sync
    /usr/bin/time -f '%e %M' -o "$work/t" \
      "$tool" /f "$work/signer.pfx" /p bench-pass /tr "$url" "$work/target.exe" >"$work/ours.log" 2>&1 ||
      { cat "$work/ours.log"; exit 1; }
    cat "$work/t" >>"$work/ours.txt"
    rm -f "$work/out.exe"
    /usr/bin/time -f '%e %M' -o "$work/t" \
      osslsigncode sign -pkcs12 "$work/signer.pfx" -pass bench-pass -h sha256 -ts "$url" \
      -in "$base" -out "$work/out.exe" >"$work/theirs.log" 2>&1 ||
      { cat "$work/theirs.log"; exit 1; }
    cat "$work/t" >>"$work/theirs.txt"
    rm -f "$work/out.exe"
  done
  read -r ob om < <(cut -d' ' -f1 "$work/ours.txt" | stats)
  read -r tb tm < <(cut -d' ' -f1 "$work/theirs.txt" | stats)
  read -r orb orm < <(cut -d' ' -f2 "$work/ours.txt" | stats)
  read -r trb trm < <(cut -d' ' -f2 "$work/theirs.txt" | stats)
  awk -v n="$mib" -v r="$runs" -v ob="$ob" -v om="$om" -v tb="$tb" -v tm="$tm" \
    -v orb="$orb" -v orm="$orm" -v trb="$trb" -v trm="$trm" 'BEGIN {
      printf "%d MiB, %d runs each, alternating:\n", n, r
      printf "  TessaryCMD   wall best %.2f s median %.2f s   peak RSS best %.1f MiB median %.1f MiB\n", ob, om, orb / 1024, orm / 1024
      printf "  osslsigncode wall best %.2f s median %.2f s   peak RSS best %.1f MiB median %.1f MiB\n", tb, tm, trb / 1024, trm / 1024
      printf "  ratio ours/osslsigncode: wall best %.3f median %.3f, RSS median %.3f\n", ob / tb, om / tm, orm / trm
    }'
  rm -f "$base" "$work/target.exe"
done
echo "load after: $(uptime | sed 's/.*load average: //')"
