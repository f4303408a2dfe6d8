#!/usr/bin/env bash
# Makes, once, EC signing identities and an EC time-stamping authority with openssl:
#   p256, p384, p521   self-signed code-signing certificates of a fresh key of that curve
#                      (signed with SHA-256, SHA-384, SHA-512): NAME.key (PEM), NAME.crt (PEM),
#                      NAME.pfx (openssl pkcs12 -export defaults) and NAME-legacy.pfx (-legacy),
#                      both with the password "ec pw"; NAME.der is the certificate as DER
#   ecca               a P-384 root CA (NAME.key, NAME.crt, NAME.der)
#   ectsa              a P-256 time-stamping signer issued by ecca with SHA-384, critical
#                      timeStamping; tsa.cnf section "ec" answers queries with it, the token
#                      carrying ecca as its chain
# usage: make_ec_fixtures.sh DIR
set -euo pipefail
. "$(dirname "$0")/fixture_once.sh"
. "$(dirname "$0")/tsa_section.sh"
fixture_begin "$1"
dir="$fixture_dir"
export OPENSSL_CONF=/dev/null

cat > ext.cnf <<'X'
[req]
distinguished_name=dn
[dn]
[codesign]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
[tsa]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=critical,timeStamping
X
key() {  # name curve
  openssl genpkey -algorithm EC -pkeyopt "ec_paramgen_curve:$2" -out "$1.key" 2>/dev/null
}
identity() {  # name curve digest
  key "$1" "$2"
  openssl req -x509 -config ext.cnf -extensions codesign "-$3" -key "$1.key" -days 3000 \
    -subj "/C=DE/O=Tessary Tests/CN=Tessary EC $2 Signer" -out "$1.crt" 2>/dev/null
  openssl pkcs12 -export -inkey "$1.key" -in "$1.crt" -name signer -passout "pass:ec pw" \
    -out "$1.pfx"
  openssl pkcs12 -export -legacy -inkey "$1.key" -in "$1.crt" -name signer \
    -passout "pass:ec pw" -out "$1-legacy.pfx"
}
identity p256 P-256 sha256
identity p384 P-384 sha384
identity p521 P-521 sha512

key ecca P-384
openssl req -x509 -config ext.cnf -extensions ca -sha384 -key ecca.key -days 3000 -set_serial 1 \
  -subj "/C=DE/O=Tessary Test/CN=Tessary EC TSA Root" -out ecca.crt 2>/dev/null
key ectsa P-256
openssl req -new -config ext.cnf -key ectsa.key -subj "/C=DE/O=Tessary Test/CN=Tessary EC TSA" \
  -out ectsa.csr
openssl x509 -req -in ectsa.csr -CA ecca.crt -CAkey ecca.key -set_serial 2 -days 3000 -sha384 \
  -extfile ext.cnf -extensions tsa -out ectsa.crt 2>/dev/null
echo 01 > tsaserial
{
  printf '# The EC test TSA; paths are absolute.\n[tsa]\ndefault_tsa = ec\n'
  tsa_section ec "$dir/ectsa.crt" "$dir/ectsa.key" "$dir/ecca.crt"
} > tsa.cnf
for n in p256 p384 p521 ecca ectsa; do openssl x509 -in $n.crt -outform DER -out $n.der; done
rm -f ./*.csr ext.cnf
fixture_end
