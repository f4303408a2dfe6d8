#!/usr/bin/env bash
# Signing a large installer package (a 200 MiB embedded cabinet by default): TessaryCMD (in
# place, the package rewritten beside itself) beside osslsigncode (to a copy), both with the
# same PFX and an RFC 3161 timestamp from the same local server, runs alternating. Prints the
# best and median wall time and peak RSS of each (/usr/bin/time -f '%e %M') and the ratios.
# Usage: bench/compare_msi_signing.sh [build-dir] [runs] [size-MiB ...]   (default: build 5 200)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh
dir="${1:-build}"
runs="${2:-5}"
shift $(($# > 2 ? 2 : $#))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(200)
tool="$PWD/$dir/TessaryCMD"
[ -x "$tool" ] || cmake --build "$dir" -j2 --target TessaryCMD >/dev/null

work="$(mktemp -d)"
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 tests/tools/make_codesign_pfx.py "$work/signer" bench-pass >/dev/null
start_tsa "$work"

echo "load before: $(uptime | sed 's/.*load average: //')"
for mib in "${sizes[@]}"; do
  # Random bytes do not compress: the cabinet, and so the package, is about the payload's size.
  head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/payload.bin"
  (cd "$work" && wixl -D PayloadFile=payload.bin -o "$work/base.msi" \
    "$OLDPWD/tests/fixtures/msi/tiny.wxs")
  rm -f "$work/payload.bin"
  : >"$work/ours.txt"
  : >"$work/theirs.txt"
  for run in $(seq "$runs"); do
    cp "$work/base.msi" "$work/target.msi"
    sync
    /usr/bin/time -f '%e %M' -o "$work/t" \
      "$tool" /f "$work/signer.pfx" /p bench-pass /tr "$url" "$work/target.msi" >"$work/ours.log" 2>&1 ||
      { cat "$work/ours.log"; exit 1; }
    cat "$work/t" >>"$work/ours.txt"
    rm -f "$work/out.msi"
    sync
    /usr/bin/time -f '%e %M' -o "$work/t" \
      osslsigncode sign -pkcs12 "$work/signer.pfx" -pass bench-pass -h sha256 -ts "$url" \
      -in "$work/base.msi" -out "$work/out.msi" >"$work/theirs.log" 2>&1 ||
      { cat "$work/theirs.log"; exit 1; }
    cat "$work/t" >>"$work/theirs.txt"
    rm -f "$work/out.msi"
  done
  read -r ob om < <(cut -d' ' -f1 "$work/ours.txt" | stats)
  read -r tb tm < <(cut -d' ' -f1 "$work/theirs.txt" | stats)
  read -r orb orm < <(cut -d' ' -f2 "$work/ours.txt" | stats)
  read -r trb trm < <(cut -d' ' -f2 "$work/theirs.txt" | stats)
  awk -v n="$mib" -v r="$runs" -v s="$(stat -c %s "$work/base.msi")" -v ob="$ob" -v om="$om" \
    -v tb="$tb" -v tm="$tm" -v orb="$orb" -v orm="$orm" -v trb="$trb" -v trm="$trm" 'BEGIN {
      printf "%d MiB payload (package %.1f MiB), %d runs each, alternating:\n", n, s / 1048576, r
      printf "  TessaryCMD   wall best %.2f s median %.2f s   peak RSS best %.1f MiB median %.1f MiB\n", ob, om, orb / 1024, orm / 1024
      printf "  osslsigncode wall best %.2f s median %.2f s   peak RSS best %.1f MiB median %.1f MiB\n", tb, tm, trb / 1024, trm / 1024
      printf "  ratio ours/osslsigncode: wall best %.3f median %.3f, RSS median %.3f\n", ob / tb, om / tm, orm / trm
    }'
  rm -f "$work/base.msi" "$work/target.msi"
done
echo "load after: $(uptime | sed 's/.*load average: //')"
