#!/usr/bin/env bash
# PFX loading of ours beside `openssl pkcs12 -nodes` in one run: makes an RSA-2048 key and
# certificate, exports them at ITER iterations (default 204,800) as a legacy PFX (RC2/3DES,
# SHA-1 MAC) and as a current one (PBES2 with AES-256 and HMAC-SHA-256, SHA-256 MAC), then
# loads each file ROUNDS times (default 7) with `TessaryInspect pfx` and with `openssl pkcs12
# -nodes`, alternating, and prints the best and median wall time of each and the ratio of the
# medians. Both sides are whole processes, so their start-up cost is in both figures.
# Usage: bench/compare_pfx.sh [build-folder]   (default build-bench, configured when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench}"
rounds="${ROUNDS:-7}"
iter="${ITER:-204800}"
source bench/bench_lib.sh
bench_build "$build" TessaryInspect
inspect="$build/TessaryInspect"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
pass=bench-pass
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -subj "/CN=PFX bench" -days 30 2>/dev/null
openssl pkcs12 -export -legacy -iter "$iter" -inkey "$work/key.pem" -in "$work/cert.pem" \
  -passout "pass:$pass" -out "$work/legacy.pfx"
openssl pkcs12 -export -iter "$iter" -inkey "$work/key.pem" -in "$work/cert.pem" \
  -passout "pass:$pass" -out "$work/current.pfx"

for kind in legacy current; do
  pfx="$work/$kind.pfx"
  # OpenSSL 3 reads RC2 only with its legacy provider loaded.
  extra=()
  [ "$kind" = legacy ] && extra=(-legacy)
  ours=() theirs=()
  for ((i = 0; i < rounds; ++i)); do
    ours+=("$(wall "$inspect" pfx "$pfx" "$pass")")
    theirs+=("$(wall openssl pkcs12 "${extra[@]}" -in "$pfx" -nodes -passin "pass:$pass" -out /dev/null)")
  done
  python3 - "$kind" "$iter" "${ours[*]}" "${theirs[*]}" <<'EOF'
import statistics, sys
kind, iters = sys.argv[1], sys.argv[2]
ours = [float(x) for x in sys.argv[3].split()]
theirs = [float(x) for x in sys.argv[4].split()]
mo, mt = statistics.median(ours), statistics.median(theirs)
print("pfx %-7s at %s iterations: ours best %.3f s median %.3f s; openssl best %.3f s "
      "median %.3f s; ratio of medians %.2f" % (kind, iters, min(ours), mo, min(theirs), mt,
                                                mo / mt))
EOF
done
