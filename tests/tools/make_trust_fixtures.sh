#!/usr/bin/env bash
# Makes the certificate hierarchies of the trust tests in DIR, once: a code-signing root with an
# intermediate CA and leaves of several kinds, a second root nobody trusts, and a time-stamping
# root with its authority. Certificates dated in the past are made under faketime.
# usage: make_trust_fixtures.sh DIR
# Files (PEM): root, inter, notca (an intermediate with CA:FALSE), pathlen0, sub, other-root, tsa-root, tsa
#   (.crt and .key); leaf.key with the leaves good, noeku (server authentication only),
#   undernotca (issued by notca), undersub (issued by sub, a CA under pathlen0, whose path
#   length 0 allows no CA below it), expired (valid 2015-01-01 to 2016-01-01), late (valid from
#   2020-01-01); chain files good-chain.pem (leaf and intermediate) and tsa-chain.pem; done
set -euo pipefail
. "$(dirname "$0")/fixture_once.sh"
fixture_begin "$1"
export OPENSSL_CONF=/dev/null

printf '[req]\ndistinguished_name=dn\n[dn]\n' > req.cnf
key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }
serial=100
# issue NAME SUBJECT ISSUER EXTENSIONS DATE DAYS
issue() {
  printf '%b\n' "$4" > "$1.ext"
  openssl req -new -config req.cnf -key "${KEY:-$1}.key" -out "$1.csr" -subj "$2"
  faketime "$5" openssl x509 -req -in "$1.csr" -CA "$3.crt" -CAkey "$3.key" \
    -set_serial $((serial++)) -days "$6" -extfile "$1.ext" -out "$1.crt" 2>/dev/null
}
root() {
  faketime "2015-01-01 00:00:00" openssl req -x509 -config req.cnf -key "$1.key" -out "$1.crt" \
    -days 36500 -set_serial $((serial++)) -subj "$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
}
ca='basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign'
leaf='basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning'
start="2015-01-01 00:00:00"

for name in root inter notca pathlen0 sub other-root tsa-root tsa leaf; do key "$name"; done
root root "/O=Tessary Trust Test/CN=Trust Root"
root other-root "/O=Tessary Trust Test/CN=Other Root"
root tsa-root "/O=Tessary Trust Test/CN=TSA Root"
issue inter "/O=Tessary Trust Test/CN=Code Signing CA" root "$ca" "$start" 36000
issue notca "/O=Tessary Trust Test/CN=Not A CA" root 'basicConstraints=critical,CA:FALSE' \
  "$start" 36000
issue tsa "/O=Tessary Trust Test/CN=Time Stamping Authority" tsa-root \
  'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping' \
  "$start" 36000
issue pathlen0 "/O=Tessary Trust Test/CN=Path Length 0 CA" root \
  'basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign' "$start" 36000
issue sub "/O=Tessary Trust Test/CN=Sub CA" pathlen0 "$ca" "$start" 36000
KEY=leaf issue undersub "/O=Tessary Trust Test/CN=Under Sub CA" sub "$leaf" "$start" 36000
KEY=leaf issue good "/O=Tessary Trust Test/CN=Good Signer" inter "$leaf" "$start" 36000
KEY=leaf issue noeku "/O=Tessary Trust Test/CN=Server Only" inter \
  'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth' \
  "$start" 36000
KEY=leaf issue undernotca "/O=Tessary Trust Test/CN=Under Not A CA" notca "$leaf" "$start" 36000
KEY=leaf issue expired "/O=Tessary Trust Test/CN=Expired Signer" inter "$leaf" "$start" 365
KEY=leaf issue late "/O=Tessary Trust Test/CN=Late Signer" inter "$leaf" "2020-01-01 00:00:00" 36000
cat good.crt inter.crt > good-chain.pem
cat tsa.crt tsa-root.crt > tsa-chain.pem
rm -f ./*.csr ./*.ext req.cnf
fixture_end
