# Sourced by the scripts that sign for real on a throwaway setup (the demo, the package check):
# a folder that goes away on exit, a code-signing PFX, a small Windows program and a local
# RFC 3161 server on 127.0.0.1.
#   . scripts/local_signing.sh; signing_setup NAME PASSWORD
# leaves: $work (the folder), $work/cert.pem, $work/codesign.pfx (protected by PASSWORD),
#         $work/hello.exe, $work/tsa/ca.crt (the server's CA), $url (the server's address)

signing_setup() {
  work="$(mktemp -d "${TMPDIR:-/tmp}/tessary-$1.XXXXXX")"
  server_pid=""
  trap 'signing_cleanup' EXIT
  export OPENSSL_CONF=/dev/null

  echo "== A throwaway code-signing certificate in $work/codesign.pfx"
  openssl req -x509 -newkey rsa:3072 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
    -days 365 -subj "/CN=TessaryCMD demo signer/O=Demo" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
  openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/codesign.pfx" \
    -passout "pass:$2"
  rm -f "$work/key.pem"

  echo "== A small Windows program to sign: $work/hello.exe"
  x86_64-w64-mingw32-gcc -Os -s -o "$work/hello.exe" tests/fixtures/pe/hello.c

  echo "== A local RFC 3161 server"
  python3 tests/tools/tsa_server.py --dir "$work/tsa" --port-file "$work/port" \
    --log "$work/requests.log" --idle-timeout 120 >"$work/server.out" 2>&1 &
  server_pid=$!
  # The first start makes the server's throwaway CA, which takes a few seconds.
  for _ in $(seq 1 600); do [ -s "$work/port" ] && break; sleep 0.1; done
  [ -s "$work/port" ] || { echo "the timestamp server did not start" >&2; cat "$work/server.out" >&2; exit 1; }
  url="http://127.0.0.1:$(cat "$work/port")/"
  echo "   listening at $url"
}

signing_cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
