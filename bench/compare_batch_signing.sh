#!/usr/bin/env bash
# Signing many small files: TessaryCMD signing them all in one run (with the default of 4
# timestamp requests at a time, and with /tc 16) against a single run per file of osslsigncode
# sign (to a copy) and of TessaryCMD itself, with the same key and the same local RFC 3161
# server made to answer after 200 ms, as a server across the internet does, and to make its
# replies at once rather than one after another, as a real server does. The four runs take
# turns, round after round. Prints the wall times, the ratios with their targets and the peak
# RSS of our batch runs; every file of our runs is checked with osslsigncode verify.
# Usage: bench/compare_batch_signing.sh [build-dir] [files] [rounds] [--token]
#        (default: build-bench 200 1; --token signs with a key on a SoftHSM2 token, osslsigncode through
#        OpenSSL's PKCS#11 engine)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh
token=no
args=()
for a in "$@"; do
  if [ "$a" = --token ]; then token=yes; else args+=("$a"); fi
done
dir="${args[0]:-build-bench}"
count="${args[1]:-200}"
rounds="${args[2]:-1}"
bench_build "$dir" TessaryCMD
tool="$PWD/$dir/TessaryCMD"
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

bench_work

# The key: ours and osslsigncode's options for it, and the root their signatures verify to.
if [ "$token" = yes ]; then
  bench_token "$work"
  ours_key=(/k "pkcs11:token=Bench;object=codesign" /km "$module" /p 1234)
  theirs_key=(-pkcs11engine "$engine" -pkcs11module "$module"
    -pkcs11cert "pkcs11:token=Bench;object=codesign;type=cert"
    -key "pkcs11:token=Bench;object=codesign;type=private;pin-value=1234")
  root="$work/cert.pem"
else
  python3 tests/tools/make_codesign_pfx.py "$work/signer" bench-pass >/dev/null
  ours_key=(/f "$work/signer.pfx" /p bench-pass)
  theirs_key=(-pkcs12 "$work/signer.pfx" -pass bench-pass)
  root="$work/signer.crt"
fi

# The files: a small mingw program with overlays of different sizes (up to about 40 KiB).
hello_exe "$work/hello.exe"
mkdir -p "$work/base"
for i in $(seq "$count"); do
  cp "$work/hello.exe" "$work/base/f$i.exe"
  head -c $((i * 1237 % 40000)) /dev/urandom >>"$work/base/f$i.exe"
done
start_tsa "$work" --delay 0.2 --concurrent-replies
echo "timestamp server: $tsa_said"

# fresh NAME: a folder NAME holding fresh copies of the files; prints nothing.
fresh() {
  rm -rf "${work:?}/$1"
  cp -r "$work/base" "$work/$1"
}
# Seconds between two nanosecond clock readings.
seconds() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.3f\n", (e - s) / 1e9 }'; }

# batch NAME OPTION...: one run over every file; appends "wall rss-KiB" to NAME.txt.
batch() {
  local name="$1" start end
  shift
  fresh "$name"
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/$name.rss" "$tool" "${ours_key[@]}" "$@" /tr "$url" \
    "$work/$name"/*.exe >"$work/$name.log" 2>&1 || { cat "$work/$name.log"; exit 1; }
  end=$(date +%s%N)
  tail -1 "$work/$name.log" | grep -qx "Signed $count of $count files; 0 failed." ||
    { cat "$work/$name.log"; exit 1; }
  echo "$(seconds "$start" "$end") $(tail -1 "$work/$name.rss")" >>"$work/$name.txt"
  for f in "$work/$name"/*.exe; do
    osslsigncode verify -in "$f" -CAfile "$root" -TSA-CAfile "$work/tsa/ca.crt" >/dev/null 2>&1 ||
      { echo "$f does not verify" >&2; exit 1; }
  done
}
# singles NAME: one run of ours per file; appends the wall seconds of all of them to NAME.txt.
singles_ours() {
  local start end f
  fresh ours1
  start=$(date +%s%N)
  for f in "$work/ours1"/*.exe; do
    "$tool" "${ours_key[@]}" /tr "$url" "$f" >"$work/ours1.log" 2>&1 ||
      { cat "$work/ours1.log"; exit 1; }
  done
  end=$(date +%s%N)
  seconds "$start" "$end" >>"$work/ours1.txt"
}
singles_theirs() {
  local start end f
  mkdir -p "$work/theirs"
  start=$(date +%s%N)
  for f in "$work/base"/*.exe; do
    osslsigncode sign "${theirs_key[@]}" -h sha256 -ts "$url" -in "$f" \
      -out "$work/theirs/${f##*/}" >"$work/theirs.log" 2>&1 || { cat "$work/theirs.log"; exit 1; }
  done
  end=$(date +%s%N)
  rm -rf "${work:?}/theirs"
  seconds "$start" "$end" >>"$work/theirs.txt"
}

echo "load before: $(uptime | sed 's/.*load average: //')"
for round in $(seq "$rounds"); do
  batch batch4
  batch batch16 /tc 16
  singles_ours
  singles_theirs
done
median() { stats | awk '{ print $2 }'; }
b4=$(awk '{ print $1 }' "$work/batch4.txt" | median)
b16=$(awk '{ print $1 }' "$work/batch16.txt" | median)
rss=$(cat "$work/batch4.txt" "$work/batch16.txt" | awk '{ print $2 }' | sort -n | tail -1)
o1=$(median <"$work/ours1.txt")
t1=$(median <"$work/theirs.txt")
awk -v n="$count" -v r="$rounds" -v k="$token" -v b4="$b4" -v b16="$b16" -v o1="$o1" \
  -v t1="$t1" -v rss="$rss" 'BEGIN {
    printf "%d files, %s key, timestamp server answering after 200 ms, %d round(s), medians:\n",
      n, k == "yes" ? "SoftHSM2 token" : "PFX", r
    printf "  TessaryCMD, one run, default /tc  %8.2f s\n", b4
    printf "  TessaryCMD, one run, /tc 16       %8.2f s\n", b16
    printf "  TessaryCMD, %d single runs       %8.2f s\n", n, o1
    printf "  osslsigncode, %d single runs     %8.2f s\n", n, t1
    printf "  default vs osslsigncode  %.3f (target <= 0.25)\n", b4 / t1
    printf "  default vs our singles   %.3f (target <= 0.30)\n", b4 / o1
    printf "  /tc 16 vs osslsigncode   %.3f (target <= 0.06)\n", b16 / t1
    printf "  peak RSS of our batch runs %.1f MiB (target <= 64)\n", rss / 1024
  }'
echo "load after: $(uptime | sed 's/.*load average: //')"
