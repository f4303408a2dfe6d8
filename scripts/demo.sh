#!/usr/bin/env bash
# The main job, end to end, on a throwaway setup: builds the tool, makes a code-signing PFX and
# a small Windows program, starts a local RFC 3161 server on 127.0.0.1, signs the program with
# /tr pointing at it, and shows TessaryInspect and osslsigncode accepting the signature.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
./scripts/setup.sh --demo
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARY_BUILD_TESTS=OFF >/dev/null
cmake --build build-run -j "$(nproc)" >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/tessary-demo.XXXXXX")"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export OPENSSL_CONF=/dev/null

echo "== A throwaway code-signing certificate in $work/codesign.pfx"
openssl req -x509 -newkey rsa:3072 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -days 365 -subj "/CN=TessaryCMD demo signer/O=Demo" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/codesign.pfx" \
  -passout pass:demo-password
rm -f "$work/key.pem"

echo "== A small Windows program to sign: $work/hello.exe"
x86_64-w64-mingw32-gcc -Os -s -o "$work/hello.exe" tests/fixtures/pe/hello.c

echo "== A local RFC 3161 server"
python3 tests/tools/tsa_server.py --dir "$work/tsa" --port-file "$work/port" \
  --log "$work/requests.log" --idle-timeout 120 >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "the timestamp server did not start" >&2; cat "$work/server.out" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$work/port")/"
echo "   listening at $url"

echo "== Signing"
set -x
./build-run/TessaryCMD /f "$work/codesign.pfx" /p demo-password /d "TessaryCMD demo" \
  /du "https://example.com/demo" /tr "$url" "$work/hello.exe"
{ set +x; } 2>/dev/null

echo "== TessaryInspect verify"
./build-run/TessaryInspect verify "$work/hello.exe"

echo "== osslsigncode verify"
osslsigncode verify -in "$work/hello.exe" -CAfile "$work/cert.pem" \
  -TSA-CAfile "$work/tsa/ca.crt" | grep -E 'Signature verification|Timestamp|Number of verified|Succeeded|Failed' || true
osslsigncode verify -in "$work/hello.exe" -CAfile "$work/cert.pem" \
  -TSA-CAfile "$work/tsa/ca.crt" >/dev/null
echo "== Done: the signature and its timestamp verify."
