#include "pki/keys/signing_key.h"

#include "crypto/ec/ecdsa.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/rsa/rsa_primitives.h"
#include "pki/keys/ec_key_material.h"

namespace tessary {

namespace {

ByteArray RSASignatureOid(int32_t digest, bool generic) {
    if (generic) return OID_RSA_ENCRYPTION;
    switch (digest) {
        case algSHA1:
            return OID_SHA1_WITH_RSA;
        case algSHA224:
            return OID_SHA224_WITH_RSA;
        case algSHA256:
            return OID_SHA256_WITH_RSA;
        case algSHA384:
            return OID_SHA384_WITH_RSA;
        case algSHA512:
            return OID_SHA512_WITH_RSA;
        case algMD5:
            return OID_MD5_WITH_RSA;
        case algMD2:
            return OID_MD2_WITH_RSA;
        case algRIPEMD160:
            return OID_RIPEMD160_WITH_RSA;
        default:
            return OID_RSA_ENCRYPTION;
    }
}

ByteView WithoutLeadingZeros(ByteView value) {
    size_t leading = 0;
    while (leading < value.size() && value[leading] == 0) ++leading;
    return value.subspan(leading);
}

}  // namespace

ByteArray TQoSigningKey::SignatureAlgorithm(int32_t digestAlgorithm, bool generic) const {
    return SignatureAlgorithmOid(Certificate().PublicKeyAlgorithm(), digestAlgorithm, generic);
}

TKvSigningPublicKey SigningPublicKey(const TQoX509Certificate& certificate) {
    TKvSigningPublicKey key;
    if (const auto* ec = dynamic_cast<const TQoECKeyMaterial*>(certificate.KeyMaterial())) {
        if (!ec->PublicKey() || ECCurveInfo(ec->Curve()) == nullptr) return {};
        key.Curve = ec->Curve();
        key.Point = ec->SavePublic();
        key.Bits = ECCurveInfo(key.Curve)->OrderBits;
        return key;
    }
    ByteArray modulus, exponent;
    if (!certificate.GetRSAParams(modulus, exponent)) return {};
    const ByteView n = WithoutLeadingZeros(modulus);
    if (n.empty() || exponent.empty()) return {};
    key.Modulus.assign(n.begin(), n.end());
    key.PublicExponent = std::move(exponent);
    key.Bits = static_cast<int>(n.size() * 8);
    for (uint8_t top = n[0]; (top & 0x80) == 0; top <<= 1) --key.Bits;
    return key;
}

bool SignatureHolds(const TKvSigningPublicKey& publicKey, int digestAlgorithm, ByteView digest,
                    ByteView signature) {
    if (publicKey.EC())
        return EcdsaVerifyDigest(publicKey.Curve, publicKey.Point, digest, signature) == 0;
    if (publicKey.Modulus.empty()) return false;
    const ByteArray oid = DigestAlgorithmToOID(digestAlgorithm);
    ByteArray opened;
    return !oid.empty() &&
           RsaRecoverPkcs1(signature, publicKey.Modulus, publicKey.PublicExponent, opened) &&
           opened == RsaDigestInfo(oid, digest);
}

std::optional<ByteArray> CheckedAnswer(const TKvSigningPublicKey& publicKey,
                                       const TKvSignInput& input, ByteView answer,
                                       const std::string& whose, std::string& why) {
    ByteArray signature(answer.begin(), answer.end());
    if (publicKey.EC()) {
        // A key of another curve answers with halves of another length.
        const TKvECCurveInfo& curve = *ECCurveInfo(publicKey.Curve);
        if (answer.size() != 2 * curve.OrderBytes) {
            why = whose + " ECDSA signature is " + std::to_string(answer.size()) +
                  " bytes long, where the " + curve.Name + " key of the certificate makes " +
                  std::to_string(2 * curve.OrderBytes);
            return std::nullopt;
        }
        signature =
            EcdsaEncodeSignature(answer.first(curve.OrderBytes), answer.subspan(curve.OrderBytes));
    }
    if (!SignatureHolds(publicKey, input.DigestAlgorithm, input.Digest, signature)) {
        why = whose + " signature does not verify with the certificate's public key";
        return std::nullopt;
    }
    return signature;
}

ByteArray SignatureAlgorithmOid(int32_t keyAlgorithm, int32_t digestAlgorithm, bool generic) {
    switch (SignatureToKeyAlgorithm(keyAlgorithm)) {
        case algRSA:
            return RSASignatureOid(digestAlgorithm, generic);
        case algEC:
        case algECDSA:
            return SignatureAlgorithmToOID(DigestToECDSASignature(certAlgEC, digestAlgorithm));
        default:
            return {};
    }
}

}  // namespace tessary
