#!/usr/bin/env bash
# Writes the certificates, PFX files and signed-data blobs the pki and cms tests read, all made
# by independent writers (openssl, python3-cryptography, osslsigncode) into the folder given.
# Made once, aside, and renamed into place, so that concurrent test processes share one set.
# usage: make_pki_fixtures.sh DIR [PE_IMAGE]
set -euo pipefail
pe="${2:-}"
[ -z "$pe" ] || pe="$(cd "$(dirname "$pe")" && pwd)/$(basename "$pe")"
tools="$(cd "$(dirname "$0")" && pwd)"
. "$tools/fixture_once.sh"
fixture_begin "$1"
export OPENSSL_CONF=/dev/null

cat > ca.ext <<'X'
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
X
cat > ee.ext <<'X'
basicConstraints=CA:FALSE
subjectKeyIdentifier=none
authorityKeyIdentifier=none
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
X
printf '[req]\ndistinguished_name=dn\nstring_mask=default\n[dn]\n' > printable.cnf
printf '[req]\ndistinguished_name=dn\nstring_mask=utf8only\n[dn]\n' > utf8.cnf

key() { openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$2" -out "$1.key" 2>/dev/null; }
der() { openssl x509 -in "$1.crt" -outform DER -out "$1.der"; openssl pkcs8 -topk8 -nocrypt -in "$1.key" -outform DER -out "$1.p8"; }

# A three-level chain: root -> intermediate -> end entity (the code-signing certificate).
key root 2048
openssl req -x509 -config printable.cnf -key root.key -out root.crt -days 3650 -set_serial 1 \
  -subj "/C=DE/O=Tessary Test/CN=Tessary Test Root" -addext "basicConstraints=critical,CA:TRUE"
key inter 2048
openssl req -new -config printable.cnf -key inter.key -out inter.csr -subj "/C=DE/O=Tessary Test/CN=Tessary Test Intermediate"
openssl x509 -req -in inter.csr -CA root.crt -CAkey root.key -set_serial 2 -days 3000 -extfile ca.ext -out inter.crt 2>/dev/null
key ee 2048
openssl req -new -config printable.cnf -key ee.key -out ee.csr -subj "/C=DE/O=Tessary Test/CN=Tessary Code Signer"
openssl x509 -req -in ee.csr -CA inter.crt -CAkey inter.key -set_serial 0x00C0FFEE0123456789 -days 700 -extfile ee.ext -out ee.crt 2>/dev/null
cat inter.crt root.crt > chain.pem
for n in root inter ee; do der $n; done

# Certificates with one property each worth reading.
key rsa4096 4096
openssl req -x509 -config printable.cnf -key rsa4096.key -out rsa4096.crt -days 30 -subj "/CN=Four Thousand" -set_serial 0x7A
key rsa3072 3072
openssl req -x509 -config printable.cnf -key rsa3072.key -out rsa3072.crt -days 30 -subj "/CN=Three Thousand" -set_serial 0x7B
openssl req -x509 -config printable.cnf -key ee.key -out negserial.crt -days 30 -subj "/CN=Negative Serial" -set_serial -0x7F01
openssl req -x509 -config utf8.cnf -utf8 -key ee.key -out utf8.crt -days 30 -set_serial 0x1234 \
  -subj "/C=DE/O=Büro für Prüfung/OU=Zertifikate/CN=Jürgen Groß"
openssl req -x509 -config printable.cnf -key ee.key -out printable.crt -days 30 -set_serial 0x80 \
  -subj "/C=US/ST=Some State/L=Some City/O=Printable Org/OU=Unit/CN=Printable Name/emailAddress=pki@example.com"
# Validity outside 1950-2049 is written as GeneralizedTime; "openssl ca" takes any dates.
mkdir -p ca.d && : > ca.d/index.txt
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
commonName=supplied
[keyids]
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[none]
basicConstraints=CA:FALSE
subjectKeyIdentifier=none
authorityKeyIdentifier=none
[req]
distinguished_name=dn
[dn]
X
selfsigned() {  # name serial startdate enddate extensions
  openssl req -new -config ca.cnf -key ee.key -subj "/CN=$1" -out "$1.csr"
  echo "$2" > ca.d/serial
  openssl ca -batch -notext -config ca.cnf -selfsign -keyfile ee.key -in "$1.csr" -out "$1.crt" \
    -startdate "$3" -enddate "$4" -extensions "$5" 2>/dev/null
}
selfsigned olddates 4D 19450508230102Z 20511231235959Z keyids
selfsigned nokeyid 3039 20200101000000Z 20491231235959Z none

# PFX files.
pw=secret
openssl pkcs12 -export -legacy -in ee.crt -inkey ee.key -passout pass:$pw -out legacy.pfx
openssl pkcs12 -export -legacy -in ee.crt -inkey ee.key -certfile chain.pem -passout pass:$pw -out chain.pfx
openssl pkcs12 -export -legacy -descert -in ee.crt -inkey ee.key -passout pass:$pw -out descert.pfx
openssl pkcs12 -export -legacy -nomac -in ee.crt -inkey ee.key -passout pass:$pw -out nomac.pfx
openssl pkcs12 -export -legacy -keypbe NONE -certpbe NONE -in ee.crt -inkey ee.key -passout pass:$pw -out nopbe.pfx
openssl pkcs12 -export -legacy -in ee.crt -inkey ee.key -passout pass: -out empty.pfx
"${PYTHON:-/usr/bin/python3}" "$tools/make_pfx.py" empty-noterm.pfx "" --no-terminator --key ee.p8 --cert ee.der
"${PYTHON:-/usr/bin/python3}" "$tools/make_pfx.py" chain-shuffled.pfx $pw --cert root.der --cert ee.der --key ee.p8 --cert inter.der
"${PYTHON:-/usr/bin/python3}" "$tools/make_pfx.py" twokeys.pfx $pw --key root.p8 --key ee.p8 --cert ee.der --cert root.der
"${PYTHON:-/usr/bin/python3}" "$tools/make_pfx.py" nokey.pfx $pw --cert ee.der
"${PYTHON:-/usr/bin/python3}" "$tools/make_pfx.py" nocert.pfx $pw --key ee.p8
# Today's default formats: PBES2/AES bags with SHA-2 MACs.
openssl pkcs12 -export -in ee.crt -inkey ee.key -certfile chain.pem -passout pass:$pw -out default.pfx
for n in rsa3072 rsa4096; do
  openssl pkcs12 -export -in $n.crt -inkey $n.key -passout pass:$pw -out $n.pfx
done
openssl pkcs12 -export -keypbe AES-128-CBC -certpbe AES-128-CBC -macalg sha512 -in ee.crt -inkey ee.key -passout pass:$pw -out aes128.pfx

# Signed data from independent writers.
printf 'Signed content for the PKCS#7 tests.\n' > data.txt
openssl cms -sign -binary -in data.txt -signer ee.crt -inkey ee.key -certfile chain.pem -outform DER -out cms-detached.p7s
openssl cms -sign -binary -nodetach -in data.txt -signer ee.crt -inkey ee.key -outform DER -out cms-attached.p7s
openssl cms -sign -binary -nodetach -keyid -in data.txt -signer ee.crt -inkey ee.key -outform DER -out cms-keyid.p7s
openssl cms -sign -binary -stream -keyid -in data.txt -signer ee.crt -inkey ee.key -outform DER -out cms-ber.p7s
openssl smime -sign -binary -in data.txt -signer ee.crt -inkey ee.key -outform DER -out smime.p7s
if [ -n "$pe" ]; then
  osslsigncode sign -certs ee.crt -key ee.key -h sha256 -n "Tessary test" -i https://example.com \
    -in "$pe" -out signed.exe >/dev/null
  osslsigncode extract-signature -in signed.exe -out authenticode.p7 >/dev/null
fi
rm -rf ./*.csr ca.d
fixture_end
