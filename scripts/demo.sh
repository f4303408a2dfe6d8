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

. scripts/local_signing.sh
signing_setup demo demo-password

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
