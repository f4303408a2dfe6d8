#!/usr/bin/env bash
# Makes the signing fixtures of the Authenticode tests in DIR, once: a throwaway root CA and
# code-signing certificates with RSA keys of 2048, 3072 and 4096 bits issued by it, in PFX
# files of the legacy (3DES/RC2, SHA-1 MAC) and the modern (PBES2/AES, SHA-256 MAC) kinds.
# Safe when several processes run it at once: written aside and renamed into place.
# usage: make_authenticode_fixtures.sh DIR
# Files: ca.key ca.crt ca.der; for N in 2048 3072 4096: rsaN.key rsaN.crt;
#        rsa2048-legacy.pfx rsa2048-modern.pfx rsa3072-modern.pfx rsa4096-legacy.pfx (password
#        "secret"); nokey.pfx (certificate only); done
set -euo pipefail
. "$(dirname "$0")/fixture_once.sh"
fixture_begin "$1"
export OPENSSL_CONF=/dev/null

printf '[req]\ndistinguished_name=dn\n[dn]\n' > req.cnf
cat > ee.ext <<'X'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
X
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ca.key 2>/dev/null
openssl req -x509 -config req.cnf -key ca.key -out ca.crt -days 3650 -set_serial 1 \
  -subj "/C=DE/O=Tessary Test/CN=Tessary Authenticode Test Root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
openssl x509 -in ca.crt -outform DER -out ca.der
serial=16
for bits in 2048 3072 4096; do
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:$bits -out rsa$bits.key 2>/dev/null
  openssl req -new -config req.cnf -key rsa$bits.key -out rsa$bits.csr \
    -subj "/C=DE/O=Tessary Test/CN=Tessary Signer $bits"
  openssl x509 -req -in rsa$bits.csr -CA ca.crt -CAkey ca.key -set_serial $((serial++)) \
    -days 700 -extfile ee.ext -out rsa$bits.crt 2>/dev/null
done
pw=secret
openssl pkcs12 -export -legacy -in rsa2048.crt -inkey rsa2048.key -passout pass:$pw -out rsa2048-legacy.pfx
openssl pkcs12 -export -in rsa2048.crt -inkey rsa2048.key -certfile ca.crt -passout pass:$pw -out rsa2048-modern.pfx
openssl pkcs12 -export -in rsa3072.crt -inkey rsa3072.key -passout pass:$pw -out rsa3072-modern.pfx
openssl pkcs12 -export -legacy -in rsa4096.crt -inkey rsa4096.key -passout pass:$pw -out rsa4096-legacy.pfx
openssl pkcs12 -export -nokeys -in rsa2048.crt -passout pass:$pw -out nokey.pfx
rm -f ./*.csr ./*.ext req.cnf
fixture_end
