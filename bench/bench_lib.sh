# Sourced by the comparison scripts.

# bench_build DIR TARGET...: configures a Release tree with the benchmarks in DIR when DIR has
# none yet, then builds the targets named.
bench_build() {
  local dir="$1"
  shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARY_BUILD_BENCH=ON \
      -DTESSARY_BUILD_TESTS=OFF -DTESSARY_WERROR=ON >/dev/null
  fi
  cmake --build "$dir" -j2 --target "$@" >/dev/null
}

# wall COMMAND...: the wall seconds of one run of the command; its output is dropped, and a
# failure stops the script.
wall() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  echo "scale=4; ($end - $start) / 1000000000" | bc
}

# stats: "best median" of a column of numbers on standard input.
stats() { sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%s %s\n", v[1], m }'; }

# hello_exe OUT: a small mingw console program, the base of the files the signing benches sign.
hello_exe() {
  printf '#include <stdio.h>\nint main(void) { puts("hello"); return 0; }\n' >"$1.c"
  x86_64-w64-mingw32-gcc -O2 -s -o "$1" "$1.c"
}

# start_tsa DIR [OPTION...]: starts the local RFC 3161 server with its throwaway TSA in DIR
# (further options go to the server, such as --delay 0.2); sets server (its process id, for the
# caller to stop), url, and tsa_said (what the server says of itself: its listen queue, delay
# and how it makes replies), which the benches print beside their figures.
start_tsa() {
  local folder="$1"
  shift
  python3 tests/tools/tsa_server.py --dir "$folder/tsa" --port 0 --port-file "$folder/port" \
    --idle-timeout 900 "$@" >"$folder/tsa.log" 2>&1 &
  server=$!
  for _ in $(seq 300); do grep -q "^listen queue" "$folder/tsa.log" && break; sleep 0.1; done
  url="http://127.0.0.1:$(cat "$folder/port")/"
  tsa_said="tests/tools/tsa_server.py $*: $(grep "^listen queue" "$folder/tsa.log")"
}

# bench_work: a temporary folder in work, removed when the script ends, together with the
# timestamp server that start_tsa started.
bench_work() {
  work="$(mktemp -d)"
  server=""
  trap bench_cleanup EXIT
}
bench_cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}

# bench_token DIR: a SoftHSM2 token "Bench" (PIN 1234) in DIR/tokens holding an RSA-2048 key
# "codesign" and its code-signing certificate (DIR/cert.pem); sets module (SoftHSM2's) and engine
# (OpenSSL's PKCS#11 engine, for osslsigncode) and exports SOFTHSM2_CONF.
bench_token() {
  module=/usr/lib/softhsm/libsofthsm2.so
  engine="$(find /usr/lib -name pkcs11.so -path '*engines*' | head -1)"
  [ -f "$module" ] && [ -n "$engine" ] ||
    { echo "needs softhsm2 and libengine-pkcs11-openssl (./scripts/setup.sh)" >&2; exit 1; }
  mkdir -p "$1/tokens"
  export SOFTHSM2_CONF="$1/softhsm2.conf"
  printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' \
    "$1/tokens" >"$SOFTHSM2_CONF"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1/key.pem" -out "$1/cert.pem" \
    -subj "/CN=Bench Token Signer" -days 30 -addext keyUsage=critical,digitalSignature \
    -addext extendedKeyUsage=codeSigning 2>/dev/null
  openssl x509 -in "$1/cert.pem" -outform DER -out "$1/cert.der"
  softhsm2-util --init-token --free --label Bench --pin 1234 --so-pin 87654321 >/dev/null
  softhsm2-util --import "$1/key.pem" --token Bench --label codesign --id 01 --pin 1234 >/dev/null
  pkcs11-tool --module "$module" --token-label Bench --login --pin 1234 --write-object \
    "$1/cert.der" --type cert --id 01 --label codesign >/dev/null 2>&1
}
