#!/usr/bin/env bash
# Makes a throwaway time-stamping authority in DIR, once: a CA, a TSA key and certificate with
# the critical timeStamping extended key usage, a second TSA signed by the same CA, and an
# openssl ts configuration, so that
#   openssl ts -reply -config DIR/tsa.cnf -queryfile q.tsq -out r.tsr
# answers queries. Safe when several processes run it at once: the set is written into a
# fresh folder beside DIR and renamed into place; the loser of the race drops its copy.
# usage: make_tsa_fixtures.sh DIR
# Files: ca.key ca.crt ca.der tsa.key tsa.crt tsa.der tsa-chain.pem other.key other.crt
#        tsa.cnf (sections tsa_config1: SHA-256 signer with accuracy, ordering and TSA name;
#        tsa_other: signed by other.key; tsa_sha1: SHA-1 signer, no accuracy), tsaserial, done
set -euo pipefail
. "$(dirname "$0")/fixture_once.sh"
fixture_begin "$1"
dir="$fixture_dir"  # the configuration names the files where they will stay
export OPENSSL_CONF=/dev/null

printf '[req]\ndistinguished_name=dn\n[dn]\n' > req.cnf
cat > ca.ext <<'X'
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
X
cat > tsa.ext <<'X'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation
extendedKeyUsage=critical,timeStamping
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
X
key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }

key ca
openssl req -x509 -config req.cnf -key ca.key -out ca.crt -days 3650 -set_serial 1 \
  -subj "/C=DE/O=Tessary Test/CN=Tessary Test TSA Root" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"
for n in tsa other; do
  key $n
  openssl req -new -config req.cnf -key $n.key -out $n.csr \
    -subj "/C=DE/O=Tessary Test/CN=Tessary Test TSA $n"
done
openssl x509 -req -in tsa.csr -CA ca.crt -CAkey ca.key -set_serial 0x7501 -days 3000 \
  -extfile tsa.ext -out tsa.crt 2>/dev/null
openssl x509 -req -in other.csr -CA ca.crt -CAkey ca.key -set_serial 0x7502 -days 3000 \
  -extfile tsa.ext -out other.crt 2>/dev/null
openssl x509 -in ca.crt -outform DER -out ca.der
openssl x509 -in tsa.crt -outform DER -out tsa.der
cat tsa.crt ca.crt > tsa-chain.pem
echo 01 > tsaserial

cat > tsa.cnf <<X
# Throwaway TSA for tests; paths are absolute.
[tsa]
default_tsa = tsa_config1

[tsa_config1]
dir = $dir
serial = $dir/tsaserial
crypto_device = builtin
signer_cert = $dir/tsa.crt
certs = $dir/ca.crt
signer_key = $dir/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
other_policies = 1.2.3.4.5.6, 1.2.3.4.5.7
digests = sha1, sha256, sha384, sha512
accuracy = secs:1, millisecs:500, microsecs:100
clock_precision_digits = 0
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256

[tsa_other]
dir = $dir
serial = $dir/tsaserial
crypto_device = builtin
signer_cert = $dir/other.crt
certs = $dir/ca.crt
signer_key = $dir/other.key
signer_digest = sha256
default_policy = 1.2.3.4.1
other_policies = 1.2.3.4.5.6
digests = sha1, sha256, sha384, sha512
accuracy = secs:2
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256

[tsa_sha1]
dir = $dir
serial = $dir/tsaserial
crypto_device = builtin
signer_cert = $dir/tsa.crt
signer_key = $dir/tsa.key
certs = $dir/ca.crt
signer_digest = sha1
default_policy = 1.2.3.4.1
other_policies = 1.2.3.4.5.6
digests = sha1, sha256
accuracy = secs:0
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha1
X
rm -f ./*.csr ./*.ext req.cnf
fixture_end
