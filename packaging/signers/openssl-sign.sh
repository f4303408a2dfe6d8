#!/bin/sh
# A TessaryCMD /xs signer around openssl pkeyutl: signs the digest that arrives in hex on
# standard input with a private key file and prints the signature (binary; PKCS#1 v1.5 for
# RSA, DER for EC).
#   TessaryCMD /xs "openssl-sign.sh /secure/signer.key" /c signer.crt /tr URL file.exe
set -eu
digest=$(printf %s "$TESSARY_DIGEST_ALGORITHM" | tr 'A-Z' 'a-z')
xxd -r -p | openssl pkeyutl -sign -inkey "$1" -pkeyopt "digest:$digest"
