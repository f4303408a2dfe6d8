#include "pki/x509/ecdsa_certificate_verify.h"

#include "crypto/ec/ec_errors.h"
#include "crypto/ec/ecdsa.h"
#include "pki/keys/ec_key_material.h"

namespace tessary {

int VerifyECDSASignature(const TQoX509Certificate& certificate, ByteView digest,
                         ByteView signature) {
    const auto* key = dynamic_cast<const TQoECKeyMaterial*>(certificate.KeyMaterial());
    if (key == nullptr || !key->PublicKey()) return ECC_ERROR_NOT_AN_EC_KEY;
    return EcdsaVerifyDigest(key->Curve(), key->SavePublic(), digest, signature);
}

}  // namespace tessary
