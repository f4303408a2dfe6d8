#include "pki/keys/private_signing_key.h"

#include "asn1/der_reader.h"
#include "crypto/ec/builtin_ec_crypto_key.h"
#include "crypto/ec/ec_private_key.h"
#include "crypto/ec/ecdsa.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/random/random.h"
#include "crypto/rsa/rsa_primitives.h"
#include "pki/keys/rsa_key_material.h"
#include "util/errors.h"

namespace tessary {

namespace {

ByteView WithoutLeadingZeros(ByteView value) {
    size_t leading = 0;
    while (leading < value.size() && value[leading] == 0) ++leading;
    return value.subspan(leading);
}

// The named curve of id-ecPublicKey parameters (the DER OBJECT IDENTIFIER), else eccUnknown.
TKvECCurve CurveOfOid(ByteView parameters) {
    try {
        TQoDerReader reader(parameters);
        const ByteView oid = reader.ReadOid();
        reader.ExpectEnd();
        return ECCurveFromOID(oid);
    } catch (const EQoASN1Error&) {
        return eccUnknown;
    }
}

[[noreturn]] void SigningFailed() {
    throw EQoBuiltInCryptoProviderError(ERROR_CP_PRIMITIVE_FAILED, "Signing failed");
}

}  // namespace

TQoPrivateSigningKey::~TQoPrivateSigningKey() = default;

std::unique_ptr<TQoPrivateSigningKey> TQoPrivateSigningKey::FromMaterial(
    const TQoX509Certificate& certificate) {
    const TQoPublicKeyMaterial* material = certificate.KeyMaterial();
    const TQoCustomCryptoKey* key = material ? material->CryptoKey() : nullptr;
    if (key == nullptr || !key->IsSecret()) return nullptr;
    auto result = std::make_unique<TQoPrivateSigningKey>(TKvPass{});
    if (const auto* rsa = dynamic_cast<const TQoRSAKeyMaterial*>(material)) {
        if (rsa->KeyFormat() != rsaPKCS1) return nullptr;
        // The raw RSAPrivateKey, whatever form the material saves in.
        result->FRsaKey = SecureBytes(key->ExportSecretBytes());
        const ByteArray modulus = rsa->PublicModulus();
        if (result->FRsaKey.empty() || modulus.empty()) return nullptr;
        result->FModulusBytes = modulus.size();
        result->FBlinding = std::make_unique<TQoRSAAntiTimingParams>();
        result->FBlinding->Init(modulus, rsa->PublicExponent());
        return result;
    }
    if (const auto* ec = dynamic_cast<const TQoBuiltInECCryptoKey*>(key)) {
        if (ec->PrivateScalar().empty() || ECCurveInfo(ec->Curve()) == nullptr) return nullptr;
        result->FCurve = ec->Curve();
        result->FScalar = ec->PrivateScalar();
        result->FHedgedNonces = ec->HedgedNonces();
        return result;
    }
    return nullptr;
}

std::unique_ptr<TQoPrivateSigningKey> TQoPrivateSigningKey::Attached(
    const TQoX509Certificate& certificate) {
    std::unique_ptr<TQoPrivateSigningKey> key = FromMaterial(certificate);
    if (key) key->FCertificate = &certificate;
    return key;
}

std::unique_ptr<TQoPrivateSigningKey> TQoPrivateSigningKey::Attached(
    std::unique_ptr<TQoX509Certificate> certificate) {
    if (!certificate) return nullptr;
    std::unique_ptr<TQoPrivateSigningKey> key = FromMaterial(*certificate);
    if (key) {
        key->FCertificate = certificate.get();
        key->FOwned = std::move(certificate);
    }
    return key;
}

std::unique_ptr<TQoPrivateSigningKey> TQoPrivateSigningKey::FromPrivateKey(
    const TQoX509Certificate& certificate, ByteView algorithm, ByteView parameters,
    const SecureBytes& privateKey) {
    const TKvSigningPublicKey publicKey = SigningPublicKey(certificate);
    if (publicKey.Empty()) return nullptr;
    auto result = std::make_unique<TQoPrivateSigningKey>(TKvPass{});
    result->FCertificate = &certificate;
    if (!publicKey.EC()) {
        TKvRSAPrivateKeyParts parts;
        if (!SameBytes(algorithm, OID_RSA_ENCRYPTION) ||
            !RsaParsePrivateKey(privateKey.View(), parts) || parts.D.empty())
            return nullptr;
        const ByteView n = WithoutLeadingZeros(parts.N), e = WithoutLeadingZeros(parts.E);
        if (!SameBytes(n, publicKey.Modulus) ||
            !SameBytes(e, WithoutLeadingZeros(publicKey.PublicExponent)))
            return nullptr;
        result->FRsaKey = privateKey;
        result->FModulusBytes = n.size();
        result->FBlinding = std::make_unique<TQoRSAAntiTimingParams>();
        result->FBlinding->Init(n, e);
        return result;
    }
    TKvECPrivateKey key;
    if (!SameBytes(algorithm, OID_EC_PUBLIC_KEY) || ReadECPrivateKey(privateKey.View(), key) != 0)
        return nullptr;
    // The curve is named by the key itself or by the PrivateKeyInfo; it must be the
    // certificate's.
    const TKvECCurve named = key.Curve != eccUnknown ? key.Curve : CurveOfOid(parameters);
    if (named != eccUnknown && named != publicKey.Curve) return nullptr;
    if (key.D.size() > static_cast<size_t>(ECCurveInfo(publicKey.Curve)->OrderBytes))
        return nullptr;
    result->FCurve = publicKey.Curve;
    result->FScalar = std::move(key.D);
    return result;
}

ByteArray TQoPrivateSigningKey::Sign(const TKvSignInput& input) const {
    if (!FScalar.empty()) {
        ByteArray extra;
        if (FHedgedNonces) extra = GlobalRandomBytes(ECCurveInfo(FCurve)->OrderBytes);
        ByteArray signature;
        const int result = EcdsaSignDigest(FCurve, FScalar.View(), input.Digest,
                                           input.DigestAlgorithm, extra, signature);
        SecureWipe(extra);
        if (result != 0) RaiseECError(result);
        return signature;
    }
    const ByteArray oid = DigestAlgorithmToOID(input.DigestAlgorithm);
    if (oid.empty())
        throw EQoBuiltInCryptoProviderError(ERROR_CP_UNSUPPORTED_ALGORITHM,
                                            "Unsupported algorithm (%d)", input.DigestAlgorithm);
    const ByteArray t = RsaDigestInfo(oid, input.Digest);
    ByteArray signature;
    // A signature that does not verify (a fault during the computation) would give the key
    // away to anyone who sees it, so it never leaves.
    if (!RsaSignPkcs1(t, FRsaKey.View(), FBlinding.get(), signature) ||
        !RsaCheckPkcs1(t, FRsaKey.View(), signature))
        SigningFailed();
    if (signature.size() < FModulusBytes)
        signature.insert(signature.begin(), FModulusBytes - signature.size(), 0);
    return signature;
}

}  // namespace tessary
