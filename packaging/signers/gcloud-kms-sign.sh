#!/bin/sh
# A TessaryCMD /xs signer around gcloud kms asymmetric-sign, for an RSA_SIGN_RAW_PKCS1_* key
# version: gcloud hashes its input itself when given --digest-algorithm, so the DigestInfo of
# the digest is built here and signed as it stands; the signature file is printed.
#   TessaryCMD /xs "gcloud-kms-sign.sh global my-ring code-signing 1" /c signer.crt ...
set -eu
case "$TESSARY_KEY_TYPE:$TESSARY_DIGEST_ALGORITHM" in
  RSA:SHA256) prefix=3031300d060960864801650304020105000420 ;;
  RSA:SHA384) prefix=3041300d060960864801650304020205000430 ;;
  RSA:SHA512) prefix=3051300d060960864801650304020305000440 ;;
  *) echo "gcloud-kms-sign.sh: needs an RSA raw key (got $TESSARY_KEY_TYPE $TESSARY_DIGEST_ALGORITHM)" >&2
     exit 2 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{ printf %s "$prefix"; cat; } | xxd -r -p >"$work/digest-info"
gcloud kms asymmetric-sign --location "$1" --keyring "$2" --key "$3" --version "$4" \
  --input-file "$work/digest-info" --signature-file "$work/signature"
cat "$work/signature"
