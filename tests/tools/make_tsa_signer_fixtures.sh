#!/usr/bin/env bash
# Makes, once, the certificates of signers that are no proper time-stamping authority, beside
# the test TSA of make_tsa_fixtures.sh (whose CA issues them), for re-signing timestamp tokens
# and for answering queries through openssl ts -reply:
#   expired      CA-issued, critical timeStamping, valid only in 2020
#   noeku        CA-issued, no extended key usage
#   noncritical  CA-issued, timeStamping not marked critical
#   codesign     CA-issued, codeSigning
#   selfsigned   self-signed, critical timeStamping
#   fakeca       a CA with the test CA's name and another key (a chain that does not verify)
# Each NAME has NAME.key (PEM), NAME.p8 (PKCS#8 DER), NAME.crt (PEM) and NAME.der; tsa.cnf has
# sections expired, selfsigned and fakechain (the real TSA signer with fakeca as its chain).
# usage: make_tsa_signer_fixtures.sh DIR TSADIR
set -euo pipefail
. "$(dirname "$0")/fixture_once.sh"
. "$(dirname "$0")/tsa_section.sh"
tsa="$(cd "$2" && pwd)"
fixture_begin "$1"
dir="$fixture_dir"
export OPENSSL_CONF=/dev/null

mkdir -p ca.d && : > ca.d/index.txt && echo 1001 > ca.d/serial
cat > ca.cnf <<'X'
[ca]
default_ca=d
[d]
database=ca.d/index.txt
new_certs_dir=ca.d
serial=ca.d/serial
default_md=sha256
policy=p
unique_subject=no
[p]
countryName=optional
organizationName=optional
commonName=supplied
[tsa]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=critical,timeStamping
[noeku]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
[noncritical]
basicConstraints=CA:FALSE
extendedKeyUsage=timeStamping
[codesign]
basicConstraints=CA:FALSE
extendedKeyUsage=codeSigning
[req]
distinguished_name=dn
[dn]
X
key() {
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null
  openssl pkcs8 -topk8 -nocrypt -in "$1.key" -outform DER -out "$1.p8"
}
issued() {  # name startdate enddate extensions
  key "$1"
  openssl req -new -config ca.cnf -key "$1.key" -subj "/C=DE/O=Tessary Test/CN=Tessary TSA $1" \
    -out "$1.csr"
  openssl ca -batch -notext -config ca.cnf -cert "$tsa/ca.crt" -keyfile "$tsa/ca.key" \
    -in "$1.csr" -out "$1.crt" -startdate "$2" -enddate "$3" -extensions "$4" 2>/dev/null
}
issued expired 20200101000000Z 20210101000000Z tsa
issued noeku 20200101000000Z 20491231235959Z noeku
issued noncritical 20200101000000Z 20491231235959Z noncritical
issued codesign 20200101000000Z 20491231235959Z codesign
key selfsigned
openssl req -x509 -config ca.cnf -key selfsigned.key -out selfsigned.crt -days 3000 \
  -subj "/C=DE/O=Tessary Test/CN=Tessary Self-Signed TSA" \
  -addext "extendedKeyUsage=critical,timeStamping" 2>/dev/null
key fakeca
openssl req -x509 -config ca.cnf -key fakeca.key -out fakeca.crt -days 3000 -set_serial 1 \
  -subj "/C=DE/O=Tessary Test/CN=Tessary Test TSA Root" \
  -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null
for n in expired noeku noncritical codesign selfsigned fakeca; do
  openssl x509 -in $n.crt -outform DER -out $n.der
done
echo 01 > tsaserial

{
  printf '# Test TSAs whose signers are no proper authority; paths are absolute.\n[tsa]\ndefault_tsa = expired\n'
  tsa_section expired "$dir/expired.crt" "$dir/expired.key" "$tsa/ca.crt"
  tsa_section selfsigned "$dir/selfsigned.crt" "$dir/selfsigned.key" "$dir/selfsigned.crt"
  tsa_section fakechain "$tsa/tsa.crt" "$tsa/tsa.key" "$dir/fakeca.crt"
} > tsa.cnf
rm -rf ./*.csr ca.d ca.cnf
fixture_end
