#!/usr/bin/env bash
# Signs a table of files with the TessaryCMD of an older revision and with the one of this tree
# under identical conditions, and compares the signed files byte for byte.
#   scripts/compare_signed_bytes.sh [OLD_REV]     (default 5bad46b)
# Both binaries are built here (RelWithDebInfo, without the tests) from OLD_REV's tree and from
# this working tree. Every signing runs under one frozen clock (faketime) with the OS random
# source made a fixed stream (tests/tools/fixed_random_shim.c), against the local timestamp
# server on 127.0.0.1 running under the same clock, its serial reset before each signing; so
# the signing time, the request nonce and the token are the same for both.
# Rows: PE32 and PE32+, unsigned and re-signed (signed once before), RSA and EC keys, each from
# a PFX and from a SoftHSM2 token. An EC signature made on the token uses the token's own
# nonce: where such a pair differs, the rest (the image, the certificates, the signed
# attributes) is compared without the signature value and the timestamp over it. Where the two
# builds draw random bytes a different number of times before the timestamp request, the nonce
# differs: such a pair is compared with everything but the nonce (the timestamp's TSTInfo
# included) and shown as "nonce only", which is no failure.
# Prints one line per row and exits 1 on any difference; KEEP_WORK=1 keeps the files.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
old_rev="${1:-5bad46b}"
for tool in faketime openssl softhsm2-util pkcs11-tool i686-w64-mingw32-gcc \
  x86_64-w64-mingw32-gcc cmake ninja python3 cc; do
  command -v "$tool" >/dev/null || { echo "compare_signed_bytes: $tool is not installed" >&2; exit 2; }
done
softhsm=/usr/lib/softhsm/libsofthsm2.so
libfaketime="$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1)"
[ -f "$softhsm" ] || { echo "compare_signed_bytes: SoftHSM2 is not installed" >&2; exit 2; }
[ -n "$libfaketime" ] || { echo "compare_signed_bytes: libfaketime is not installed" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/tessary-compare.XXXXXX")"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  if [ -n "${KEEP_WORK:-}" ]; then echo "the files are in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
export OPENSSL_CONF=/dev/null
log="$work/log"

# --- the two binaries ---
build() {  # build SOURCE_DIR BUILD_DIR
  export CCACHE_BASEDIR="$1" CCACHE_NOHASHDIR=1
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_BUILD_TESTS=OFF \
    >>"$log" 2>&1
  cmake --build "$2" --target TessaryCMD >>"$log" 2>&1 || { cat "$log" >&2; exit 2; }
}
echo "== Building TessaryCMD of $old_rev and of this tree"
mkdir -p "$work/old-src"
git -C "$repo" archive "$old_rev" | tar -x -C "$work/old-src"
build "$work/old-src" "$work/old-build"
build "$repo" "$work/new-build"
old_cmd="$work/old-build/TessaryCMD"
new_cmd="$work/new-build/TessaryCMD"
cc -O2 -shared -fPIC -o "$work/fixed_random.so" "$repo/tests/tools/fixed_random_shim.c"

# --- keys, certificates, images, the token, the timestamp server ---
echo "== Fixtures"
bash "$repo/tests/tools/make_tsa_fixtures.sh" "$work/tsa" >>"$log" 2>&1
bash "$repo/tests/tools/make_ec_fixtures.sh" "$work/ec" >>"$log" 2>&1
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/rsa.key" -out "$work/rsa.crt" \
  -days 365 -subj "/CN=Tessary compare signer/O=Tessary Test" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  >>"$log" 2>&1
openssl x509 -in "$work/rsa.crt" -outform DER -out "$work/rsa.der"
openssl pkcs12 -export -inkey "$work/rsa.key" -in "$work/rsa.crt" -out "$work/rsa.pfx" \
  -passout "pass:compare pw"
i686-w64-mingw32-gcc -Os -s -o "$work/pe32.exe" "$repo/tests/fixtures/pe/hello.c"
x86_64-w64-mingw32-gcc -Os -s -o "$work/pe64.exe" "$repo/tests/fixtures/pe/hello.c"

mkdir -p "$work/hsm/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' \
  "$work/hsm/tokens" >"$work/hsm/softhsm2.conf"
export SOFTHSM2_CONF="$work/hsm/softhsm2.conf"
softhsm2-util --init-token --free --label Release --pin 1234 --so-pin 87654321 >>"$log" 2>&1
token_key() {  # token_key LABEL ID KEY_PEM CERT_DER
  softhsm2-util --import "$3" --token Release --label "$1" --id "$2" --pin 1234 >>"$log" 2>&1
  pkcs11-tool --module "$softhsm" --token-label Release --login --pin 1234 --write-object "$4" \
    --type cert --id "$2" --label "$1" >>"$log" 2>&1
}
token_key rsa 01 "$work/rsa.key" "$work/rsa.der"
token_key ec 02 "$work/ec/p256.key" "$work/ec/p256.der"

# One instant after the certificates were made, for every signing and every reply.
instant="$(date -u -d '+2 min' '+%Y-%m-%d %H:%M:%S')"
# The monotonic clock is frozen as well: the random generator mixes tick counts into its seed.
frozen=(env "LD_PRELOAD=$work/fixed_random.so:$libfaketime" "FAKETIME=$instant" TZ=UTC)
# The server itself keeps the real clock (its waits misbehave under a frozen one); the openssl it
# answers through, found first on its PATH, runs under the frozen clock.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexec env FAKETIME="%s" TZ=UTC LD_PRELOAD="%s" %s "$@"\n' \
  "$instant" "$libfaketime" "$(command -v openssl)" >"$work/bin/openssl"
chmod +x "$work/bin/openssl"
PATH="$work/bin:$PATH" python3 "$repo/tests/tools/tsa_server.py" --dir "$work/tsa" \
  --port-file "$work/port" --idle-timeout 600 >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 1 600); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "the timestamp server did not start" >&2; cat "$work/server.out" >&2; exit 2; }
url="http://127.0.0.1:$(cat "$work/port")/"

key_options() {  # key_options ROAD
  case "$1" in
    rsa-pfx) echo "/f|$work/rsa.pfx|/p|compare pw" ;;
    ec-pfx) echo "/f|$work/ec/p256.pfx|/p|ec pw" ;;
    rsa-token) echo "/k|pkcs11:token=Release;object=rsa|/km|$softhsm|/p|1234" ;;
    ec-token) echo "/k|pkcs11:token=Release;object=ec|/km|$softhsm|/p|1234" ;;
  esac
}
sign() {  # sign BINARY ROAD DESCRIPTION FILE
  local -a options
  IFS='|' read -r -a options <<<"$(key_options "$2")"
  echo 01 >"$work/tsa/tsaserial"
  "${frozen[@]}" "$1" "${options[@]}" /d "$3" /du "https://tessary.example/compare" /tr "$url" \
    "$4" >>"$log" 2>&1 || { echo "signing $4 with $1 failed:" >&2; tail -n 5 "$log" >&2; exit 2; }
}

# --- the table ---
echo "== Signing"
printf '%-36s %s\n' "row" "identical"
differences=0
nonce_only=0
for image in pe32 pe64; do
  for road in rsa-pfx ec-pfx rsa-token ec-token; do
    for state in unsigned re-signed; do
      row="$image $state $road"
      input="$work/$image-$road-$state.exe"
      cp "$work/$image.exe" "$input"
      [ "$state" = re-signed ] && sign "$new_cmd" "$road" "first signature" "$input"
      cp "$input" "$input.old"
      cp "$input" "$input.new"
      sign "$old_cmd" "$road" "compared signature" "$input.old"
      sign "$new_cmd" "$road" "compared signature" "$input.new"
      parts() { python3 "$repo/scripts/signed_pe_parts.py" "$@"; }
      if cmp -s "$input.old" "$input.new"; then
        verdict=yes
      elif [ "$road" = ec-token ] && [ "$(parts "$input.old")" = "$(parts "$input.new")" ]; then
        verdict="yes (beside the token's ECDSA signature value and the timestamp over it)"
      elif [ "$road" != ec-token ] &&
        [ "$(parts --nonce "$input.old")" = "$(parts --nonce "$input.new")" ]; then
        verdict="nonce only (the same but for the request nonce and the server's signature over it)"
        nonce_only=$((nonce_only + 1))
      else
        verdict=no
        differences=$((differences + 1))
      fi
      printf '%-36s %s\n' "$row" "$verdict"
    done
  done
done
if [ "$differences" -gt 0 ]; then
  echo "$differences of the signed files differ"
  exit 1
fi
if [ "$nonce_only" -gt 0 ]; then
  # The nonce comes from the tool's random generator: a build that draws random bytes a
  # different number of times before the request (a key object made one way or another) asks
  # with another nonce, though everything it signs is the same.
  echo "every signed file is the same but for the request nonce in $nonce_only of them"
  echo "(the two builds draw random bytes a different number of times before the request)"
  exit 0
fi
echo "every signed file is the same"
