#!/bin/sh
# A TessaryCMD /xs signer around aws kms sign: the digest from standard input goes to the KMS
# key as a DIGEST message; the CLI prints the signature in Base64 (DER for ECDSA).
#   TessaryCMD /xs "aws-kms-sign.sh alias/code-signing" /c signer.crt /tr URL file.exe
set -eu
bits=${TESSARY_DIGEST_ALGORITHM#SHA}
case "$TESSARY_KEY_TYPE" in
  RSA) algorithm="RSASSA_PKCS1_V1_5_SHA_$bits" ;;
  EC) algorithm="ECDSA_SHA_$bits" ;;
  *) echo "aws-kms-sign.sh: unknown key type $TESSARY_KEY_TYPE" >&2; exit 2 ;;
esac
digest=$(mktemp)
trap 'rm -f "$digest"' EXIT
xxd -r -p >"$digest"
aws kms sign --key-id "$1" --message "fileb://$digest" --message-type DIGEST \
  --signing-algorithm "$algorithm" --query Signature --output text
