#!/usr/bin/env bash
# Makes, once, certificates with the faults a chain check must refuse, under the hierarchy of
# make_trust_fixtures.sh (its root, intermediate and leaf key), in DIR:
#   critleaf     a leaf with an unknown extension marked critical
#   critinter    an intermediate with an unknown critical extension, undercritinter its leaf
#   md5leaf      a leaf that the intermediate signed over MD5
#   mismatch     a leaf whose signed part names sha256WithRSAEncryption without parameters
#                while the algorithm beside the signature has its NULL (signed anew over the
#                changed part, so that the signature holds)
#   future       a leaf valid from 2090-01-01 only
# usage: make_trust_fault_fixtures.sh TRUST_DIR DIR
set -euo pipefail
trust="$(cd "$1" && pwd)"
. "$(dirname "$0")/fixture_once.sh"
fixture_begin "$2"
export OPENSSL_CONF=/dev/null

printf '[req]\ndistinguished_name=dn\n[dn]\n' > req.cnf
serial=500
# issue NAME SUBJECT ISSUER_CRT ISSUER_KEY KEY EXTENSIONS DATE DAYS [DIGEST]
issue() {
  printf '%b\n' "$6" > "$1.ext"
  openssl req -new -config req.cnf -key "$5" -out "$1.csr" -subj "$2"
  faketime "$7" openssl x509 -req -in "$1.csr" -CA "$3" -CAkey "$4" -"${9:-sha256}" \
    -set_serial $((serial++)) -days "$8" -extfile "$1.ext" -out "$1.crt" 2>/dev/null
}
ca='basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign'
leaf='basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning'
unknown='1.3.6.1.4.1.55555.1=critical,ASN1:NULL'
start="2015-01-01 00:00:00"
subject() { echo "/O=Tessary Trust Test/CN=$1"; }

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out critinter.key 2>/dev/null
issue critleaf "$(subject "Critical Leaf")" "$trust/inter.crt" "$trust/inter.key" \
  "$trust/leaf.key" "$leaf\n$unknown" "$start" 36000
issue critinter "$(subject "Critical CA")" "$trust/root.crt" "$trust/root.key" critinter.key \
  "$ca\n$unknown" "$start" 36000
issue undercritinter "$(subject "Under Critical CA")" critinter.crt critinter.key \
  "$trust/leaf.key" "$leaf" "$start" 36000
issue md5leaf "$(subject "MD5 Signer")" "$trust/inter.crt" "$trust/inter.key" \
  "$trust/leaf.key" "$leaf" "$start" 36000 md5
issue future "$(subject "Future Signer")" "$trust/inter.crt" "$trust/inter.key" \
  "$trust/leaf.key" "$leaf" "2090-01-01 00:00:00" 3650
issue mismatch-source "$(subject "Mismatched Signer")" "$trust/inter.crt" "$trust/inter.key" \
  "$trust/leaf.key" "$leaf" "$start" 36000

python3 - "$trust/inter.key" mismatch-source.crt mismatch.crt <<'EOF'
import sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

def der_length(n):
    if n < 0x80:
        return bytes([n])
    octets = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(octets)]) + octets

def element(tag, content):
    return bytes([tag]) + der_length(len(content)) + content

def split(der):
    """The children of the constructed element der, each as its whole encoding."""
    length, at = der[1], 2
    if length & 0x80:
        count = length & 0x7F
        length, at = int.from_bytes(der[2:2 + count], "big"), 2 + count
    body, out = der[at:at + length], []
    while body:
        n, h = body[1], 2
        if n & 0x80:
            c = n & 0x7F
            n, h = int.from_bytes(body[2:2 + c], "big"), 2 + c
        out.append(body[:h + n])
        body = body[h + n:]
    return out

key = serialization.load_pem_private_key(open(sys.argv[1], "rb").read(), None)
source = x509.load_pem_x509_certificate(open(sys.argv[2], "rb").read())
tbs, outer, _ = split(source.public_bytes(serialization.Encoding.DER))
fields = split(tbs)
sha256_rsa = bytes.fromhex("06092a864886f70d01010b")
assert fields[2] == element(0x30, sha256_rsa + b"\x05\x00")
fields[2] = element(0x30, sha256_rsa)  # no NULL inside; the outer one keeps it
tbs = element(0x30, b"".join(fields))
signature = key.sign(tbs, padding.PKCS1v15(), hashes.SHA256())
certificate = element(0x30, tbs + outer + element(0x03, b"\x00" + signature))
pem = x509.load_der_x509_certificate(certificate).public_bytes(serialization.Encoding.PEM)
open(sys.argv[3], "wb").write(pem)
EOF
rm -f ./*.csr ./*.ext req.cnf mismatch-source.crt
fixture_end
