#!/bin/sh
# A TessaryCMD /xs signer around az keyvault key sign: the digest goes to the vault's key in
# Base64; the CLI prints the signature in Base64 (r||s for EC keys, as the vault makes it).
#   TessaryCMD /xs "az-keyvault-sign.sh my-vault code-signing" /c signer.crt /tr URL file.exe
set -eu
bits=${TESSARY_DIGEST_ALGORITHM#SHA}
case "$TESSARY_KEY_TYPE" in
  RSA) algorithm="RS$bits" ;;
  EC) algorithm="ES$bits" ;;
  *) echo "az-keyvault-sign.sh: unknown key type $TESSARY_KEY_TYPE" >&2; exit 2 ;;
esac
digest=$(xxd -r -p | base64 -w 0)
az keyvault key sign --vault-name "$1" --name "$2" --algorithm "$algorithm" \
  --digest "$digest" --query signature --output tsv
