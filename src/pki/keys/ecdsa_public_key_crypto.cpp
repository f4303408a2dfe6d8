/*
 * Adapts EC key material to the detached sign and verify flow of TQoPublicKeyCrypto, which does
 * the provider work. A constructor checks the algorithm and takes its digest into FHashAlg,
 * SetKeyMaterial admits the key, and the base class then calls back for the size bound, the key
 * checks and the properties. The properties are built from the object's state at that moment, so
 * InputIsHash and the hash algorithm must be set before signing or verifying.
 */
#include "pki/keys/ecdsa_public_key_crypto.h"

#include "crypto/provider/algorithm_constants.h"
#include "util/errors.h"
#include "util/oid.h"

namespace tessary {
namespace {

[[noreturn]] void Fail(const char* message) { throw EQoPublicKeyCryptoError(message); }

// The range test counts on no other algorithm being numbered between the first and last
// ecdsa-with-SHA constants.
bool IsECDSAIdentifier(int id) {
    return id == certAlgEC || id == algEC || id == algECDSA ||
           (id >= certAlgSHA1ECDSA && id <= certAlgSHA512ECDSA) || id == certAlgSpecifiedECDSA;
}

}  // namespace

TQoECDSAPublicKeyCrypto::TQoECDSAPublicKeyCrypto(TQoCustomCryptoProvider* provider,
                                                 TQoCustomCryptoProviderManager* manager)
    : TQoECDSAPublicKeyCrypto(certAlgEC, provider, manager) {}

TQoECDSAPublicKeyCrypto::TQoECDSAPublicKeyCrypto(int algorithm, TQoCustomCryptoProvider* provider,
                                                 TQoCustomCryptoProviderManager* manager)
    : TQoPublicKeyCrypto(provider, manager) {
    if (!IsECDSAIdentifier(algorithm))
        throw EQoPublicKeyCryptoError(0, "Unsupported algorithm: %d", algorithm);
    FHashAlg = SignatureToDigestAlgorithm(algorithm);
}

TQoECDSAPublicKeyCrypto::TQoECDSAPublicKeyCrypto(ByteView oid, TQoCustomCryptoProvider* provider,
                                                 TQoCustomCryptoProviderManager* manager)
    : TQoPublicKeyCrypto(provider, manager) {
    if (!IsAlgorithmSupported(oid))
        throw EQoPublicKeyCryptoError(0, "Unsupported algorithm: %s", OidToText(oid));
    FHashAlg = SignatureToDigestAlgorithm(OIDToSignatureAlgorithm(oid));
}

bool TQoECDSAPublicKeyCrypto::IsAlgorithmSupported(int algorithm) {
    return IsECDSAIdentifier(algorithm);
}

bool TQoECDSAPublicKeyCrypto::IsAlgorithmSupported(ByteView oid) {
    // This is a key OID, so it is accepted ahead of the lookup for signature OIDs.
    if (SameBytes(oid, OID_EC_PUBLIC_KEY)) return true;
    const int id = OIDToSignatureAlgorithm(oid);
    return id != algUnknown && IsECDSAIdentifier(id);
}

TQoECKeyMaterial* TQoECDSAPublicKeyCrypto::ECKey() const {
    return dynamic_cast<TQoECKeyMaterial*>(FKeyMaterial);
}

void TQoECDSAPublicKeyCrypto::SetKeyMaterial(TQoKeyMaterial* value) {
    // Null detaches the key; a rejected value leaves the earlier key in place.
    if (value != nullptr && dynamic_cast<TQoECKeyMaterial*>(value) == nullptr)
        Fail("Bad key material");
    FKeyMaterial = value;
}

bool TQoECDSAPublicKeyCrypto::HasSecretKey() const { return ECKey() && ECKey()->SecretKey(); }
bool TQoECDSAPublicKeyCrypto::HasPublicKey() const { return ECKey() && ECKey()->PublicKey(); }
int TQoECDSAPublicKeyCrypto::KeyAlgorithm() const { return algECDSA; }

size_t TQoECDSAPublicKeyCrypto::EstimateOutputSize(size_t, TKvPublicKeyOperation operation) const {
    if (operation == pkoSign || operation == pkoVerify)
        Fail("Only detached signatures are supported");
    const TQoECKeyMaterial* key = ECKey();
    const TKvECCurveInfo* info = key ? ECCurveInfo(key->Curve()) : nullptr;
    if (info == nullptr) Fail("Bad key material");
    // Upper bound for a DER SEQUENCE of two INTEGERs: up to 3 header bytes, then per integer a
    // tag, a length, a possible leading zero and the order's bytes. A 32-byte order gives 3 + 2 *
    // 35 = 73; SignDetached reports the real length, which can be shorter.
    return 3 + 2 * (2 + 1 + info->OrderBytes);
}

TKvCryptoProperties TQoECDSAPublicKeyCrypto::OperationProperties() const {
    TKvCryptoProperties props;
    props.push_back(
        {ByteArray(propInputIsHash.begin(), propInputIsHash.end()), BoolPropValue(FInputIsHash)});
    props.push_back({ByteArray(propHashAlgorithm.begin(), propHashAlgorithm.end()),
                     DigestAlgorithmToOID(FHashAlg)});
    return props;
}

}  // namespace tessary
