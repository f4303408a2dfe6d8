#include "pki/keys/public_key_crypto.h"

#include <algorithm>
#include <cstring>

#include "crypto/provider/algorithm_constants.h"
#include "crypto/provider/crypto_provider_manager.h"
#include "crypto/provider/provider_handle.h"
#include "crypto/provider/size_query.h"
#include "pki/keys/ecdsa_public_key_crypto.h"
#include "util/errors.h"
#include "util/oid.h"
#include "util/secure_memory.h"

namespace tessary {
namespace {

[[noreturn]] void Fail(const char* message) { throw EQoPublicKeyCryptoError(message); }

const std::initializer_list<const char*> kPKCS1Oids = {
    "1.2.840.113549.1.1.1",  "1.2.840.113549.1.1.2",  "1.2.840.113549.1.1.4",
    "1.2.840.113549.1.1.5",  "1.3.14.3.2.29",         "1.2.840.113549.1.1.14",
    "1.2.840.113549.1.1.11", "1.2.840.113549.1.1.12", "1.2.840.113549.1.1.13",
    "1.3.36.3.4.3.2.2"};

bool IsPKCS1Oid(ByteView oid) {
    const std::string text = OidToText(oid);
    return std::ranges::any_of(kPKCS1Oids, [&](const char* o) { return text == o; });
}

bool IsPKCS1Identifier(int id) {
    return (id >= certAlgRSAEncryption && id <= certAlgSHA1RSA) ||
           (id >= certAlgSHA224RSA && id <= certAlgSHA512RSA) || id == certAlgRIPEMD160RSA ||
           id == certAlgWhirlpoolRSA;
}

}  // namespace

// ---- base ---------------------------------------------------------------------------------

TQoCustomCryptoProvider* TQoPublicKeyCrypto::ChooseProvider(
    int operation, const TKvCryptoProperties& props) const {
    const TQoCustomCryptoKey* key = FKeyMaterial ? FKeyMaterial->CryptoKey() : nullptr;
    const int alg = KeyAlgorithm();
    if (FCryptoProvider != nullptr &&
        FCryptoProvider->IsOperationSupported(operation, alg, 0, key, props))
        return FCryptoProvider;
    TQoCustomCryptoProvider* keyProvider = key ? key->CryptoProvider() : nullptr;
    if (keyProvider != nullptr &&
        (FCryptoProviderManager == nullptr ||
         FCryptoProviderManager->IsProviderAllowed(keyProvider)) &&
        keyProvider->IsOperationSupported(operation, alg, 0, key, props))
        return keyProvider;
    const TQoCustomCryptoProviderManager& manager =
        FCryptoProviderManager ? *FCryptoProviderManager : DefaultCryptoProviderManager();
    return manager.GetSuitableProvider(operation, alg, 0, key, props);
}

bool TQoPublicKeyCrypto::CanSignDetached() const {
    if (!SupportsSigning() || FKeyMaterial == nullptr || !HasSecretKey()) return false;
    try {
        return ChooseProvider(opSignDetached, OperationProperties()) != nullptr;
    } catch (const EQoCryptoProviderManagerError&) {
        return false;
    }
}

void TQoPublicKeyCrypto::SignDetached(const uint8_t* in, size_t inSize, uint8_t* out,
                                      size_t& outSize) {
    if (!SupportsSigning()) Fail("Unsupported operation");
    if (FKeyMaterial == nullptr || !HasSecretKey()) Fail("Secret key not found");
    const size_t estimate = EstimateOutputSize(inSize, pkoSignDetached);
    if (outSize < estimate) {
        if (outSize == 0) {
            outSize = estimate;
            return;
        }
        Fail("Output buffer is too small");
    }
    const TKvCryptoProperties props = OperationProperties();
    TQoCustomCryptoProvider* provider = ChooseProvider(opSignDetached, props);
    ByteArray signature;
    {
        const TQoCryptoContextHandle context(
            *provider, provider->SignInit(KeyAlgorithm(), FKeyMaterial->CryptoKey(), true, props));
        AppendQueried(signature, [&](uint8_t* buffer, size_t& size) {
            provider->SignUpdate(*context, in, inSize, buffer, size);
        });
        AppendQueried(signature, [&](uint8_t* buffer, size_t& size) {
            provider->SignFinal(*context, buffer, size);
        });
    }
    if (signature.size() > outSize) Fail("Internal error");
    if (!signature.empty()) std::memcpy(out, signature.data(), signature.size());
    outSize = signature.size();
}

ByteArray TQoPublicKeyCrypto::SignDetached(ByteView input) {
    size_t size = 0;
    SignDetached(input.data(), input.size(), nullptr, size);
    ByteArray out(size);
    SignDetached(input.data(), input.size(), out.data(), size);
    out.resize(size);
    return out;
}

TKvPublicKeyVerificationResult TQoPublicKeyCrypto::VerifyDetached(ByteView input,
                                                                  ByteView signature) {
    if (!SupportsSigning()) Fail("Unsupported operation");
    if (FKeyMaterial == nullptr || !HasPublicKey()) Fail("Public key not found");
    const TKvCryptoProperties props = OperationProperties();
    TQoCustomCryptoProvider* provider = ChooseProvider(opVerifyDetached, props);
    TQoCryptoContextHandle context;
    try {
        context = TQoCryptoContextHandle(
            *provider, provider->VerifyInit(KeyAlgorithm(), FKeyMaterial->CryptoKey(),
                                            signature.data(), signature.size(), props));
    } catch (const EQoCryptoProviderInvalidSignatureError&) {
        return pkvrInvalidSignature;
    }
    size_t none = 0;
    provider->VerifyUpdate(*context, input.data(), input.size(), nullptr, none);
    const TKvPublicKeyVerificationResult result = provider->VerifyFinal(*context);
    switch (result) {
        case pkvrSuccess:
        case pkvrInvalidSignature:
        case pkvrKeyNotFound:
            return result;
        default:
            return pkvrFailure;
    }
}

// ---- RSA ----------------------------------------------------------------------------------

TQoRSAPublicKeyCrypto::TQoRSAPublicKeyCrypto(TQoCustomCryptoProvider* provider,
                                             TQoCustomCryptoProviderManager* manager)
    : TQoRSAPublicKeyCrypto(certAlgRSAEncryption, provider, manager) {}

TQoRSAPublicKeyCrypto::TQoRSAPublicKeyCrypto(ByteView oid, TQoCustomCryptoProvider* provider,
                                             TQoCustomCryptoProviderManager* manager)
    : TQoPublicKeyCrypto(provider, manager) {
    if (IsPKCS1Oid(oid)) {
        FOID.assign(oid.begin(), oid.end());
        FHashAlg = SignatureToDigestAlgorithm(OIDToSignatureAlgorithm(oid));
    } else if (SameBytes(oid, OID_RSASSA_PSS)) {
        SetupByIdentifier(certAlgRSAPSS);
    } else if (SameBytes(oid, OID_RSAES_OAEP)) {
        SetupByIdentifier(certAlgRSAOAEP);
    } else {
        throw EQoPublicKeyCryptoError(0, "Unsupported algorithm: %s", OidToText(oid));
    }
}

TQoRSAPublicKeyCrypto::TQoRSAPublicKeyCrypto(int algorithm, TQoCustomCryptoProvider* provider,
                                             TQoCustomCryptoProviderManager* manager)
    : TQoPublicKeyCrypto(provider, manager) {
    SetupByIdentifier(algorithm == algRSA ? certAlgRSAEncryption : algorithm);
}

void TQoRSAPublicKeyCrypto::SetupByIdentifier(int algorithm) {
    FHashFuncOID.clear();
    FSaltSize = FTrailerField = FMGFAlgorithm = 0;
    if (IsPKCS1Identifier(algorithm)) {
        FCryptoType = rsapktPKCS1;
        FOID = algorithm == certAlgRSAEncryption ? KeyAlgorithmToOID(algorithm)
                                                 : SignatureAlgorithmToOID(algorithm);
        FSupportsEncryption = FSupportsSigning = true;
    } else if (algorithm == certAlgRSAPSS) {
        FCryptoType = rsapktPSS;
        FOID = OID_RSASSA_PSS;
        FSupportsEncryption = false;
        FSupportsSigning = true;
    } else if (algorithm == certAlgRSAOAEP) {
        FCryptoType = rsapktOAEP;
        FOID = OID_RSAES_OAEP;
        FSupportsEncryption = true;
        FSupportsSigning = false;
    } else {
        throw EQoPublicKeyCryptoError(0, "Unsupported algorithm: %d", algorithm);
    }
    FHashAlg = SignatureToDigestAlgorithm(algorithm);
}

bool TQoRSAPublicKeyCrypto::IsAlgorithmSupported(int algorithm) {
    return algorithm == algRSA ||
           (algorithm >= certAlgRSAEncryption && algorithm <= certAlgSHA1RSA) ||
           (algorithm >= certAlgSHA224RSA && algorithm <= certAlgRSAOAEP);
}

bool TQoRSAPublicKeyCrypto::IsAlgorithmSupported(ByteView oid) {
    return IsPKCS1Oid(oid) || SameBytes(oid, OID_RSASSA_PSS) || SameBytes(oid, OID_RSAES_OAEP);
}

TQoRSAKeyMaterial* TQoRSAPublicKeyCrypto::RSAKey() const {
    return dynamic_cast<TQoRSAKeyMaterial*>(FKeyMaterial);
}

void TQoRSAPublicKeyCrypto::SetKeyMaterial(TQoKeyMaterial* value) {
    if (value != nullptr && dynamic_cast<TQoRSAKeyMaterial*>(value) == nullptr)
        Fail("Bad key material");
    FKeyMaterial = value;
}

bool TQoRSAPublicKeyCrypto::HasSecretKey() const { return RSAKey() && RSAKey()->SecretKey(); }
bool TQoRSAPublicKeyCrypto::HasPublicKey() const { return RSAKey() && RSAKey()->PublicKey(); }
int TQoRSAPublicKeyCrypto::KeyAlgorithm() const { return algRSA; }

size_t TQoRSAPublicKeyCrypto::EstimateOutputSize(size_t inSize,
                                                 TKvPublicKeyOperation operation) const {
    if ((operation == pkoSign || operation == pkoVerify) &&
        (FCryptoType == rsapktPKCS1 || FCryptoType == rsapktPSS))
        Fail("Only detached signatures are supported");
    const TQoRSAKeyMaterial* key = RSAKey();
    if (key == nullptr) Fail("Bad key material");
    const size_t bits = static_cast<size_t>(key->Bits());
    if ((operation == pkoEncrypt || operation == pkoDecrypt) && inSize > bits / 8)
        Fail("Input is too long");
    return (bits + 7) / 8;
}

TKvCryptoProperties TQoRSAPublicKeyCrypto::OperationProperties() const {
    TKvCryptoProperties props;
    auto add = [&](ByteView id, ByteArray value) {
        props.push_back({ByteArray(id.begin(), id.end()), std::move(value)});
    };
    add(propInputIsHash, BoolPropValue(FInputIsHash));
    add(propUseAlgorithmPrefix, BoolPropValue(FUseAlgorithmPrefix));
    add(propHashFuncOID, FHashFuncOID);
    add(propHashAlgorithm, DigestAlgorithmToOID(FHashAlg));
    static const char* const kSchemes[] = {"pkcs#1", "oaep", "pss"};
    if (FCryptoType != rsapktSSL3) {
        const std::string scheme = kSchemes[FCryptoType];
        add(propAlgScheme, ByteArray(scheme.begin(), scheme.end()));
    }
    if (FCryptoType == rsapktPSS) {
        if (FSaltSize != 0) add(propSaltSize, IntegerPropValue(FSaltSize));
        if (FTrailerField != 0) add(propTrailerField, IntegerPropValue(FTrailerField));
        if (FMGFAlgorithm != 0) add(propMGFAlgorithm, AlgorithmToOID(FMGFAlgorithm));
    }
    return props;
}

// ---- factory ------------------------------------------------------------------------------

std::unique_ptr<TQoPublicKeyCrypto> TQoPublicKeyCryptoFactory::CreateInstance(ByteView oid) const {
    if (TQoRSAPublicKeyCrypto::IsAlgorithmSupported(oid))
        return std::make_unique<TQoRSAPublicKeyCrypto>(oid, FCryptoProvider,
                                                       FCryptoProviderManager);
    if (TQoECDSAPublicKeyCrypto::IsAlgorithmSupported(oid))
        return std::make_unique<TQoECDSAPublicKeyCrypto>(oid, FCryptoProvider,
                                                         FCryptoProviderManager);
    return nullptr;
}

std::unique_ptr<TQoPublicKeyCrypto> TQoPublicKeyCryptoFactory::CreateInstance(int algorithm) const {
    if (TQoRSAPublicKeyCrypto::IsAlgorithmSupported(algorithm))
        return std::make_unique<TQoRSAPublicKeyCrypto>(algorithm, FCryptoProvider,
                                                       FCryptoProviderManager);
    if (TQoECDSAPublicKeyCrypto::IsAlgorithmSupported(algorithm))
        return std::make_unique<TQoECDSAPublicKeyCrypto>(algorithm, FCryptoProvider,
                                                         FCryptoProviderManager);
    return nullptr;
}

bool TQoPublicKeyCryptoFactory::IsAlgorithmSupported(ByteView oid) const {
    return TQoRSAPublicKeyCrypto::IsAlgorithmSupported(oid) ||
           TQoECDSAPublicKeyCrypto::IsAlgorithmSupported(oid);
}

bool TQoPublicKeyCryptoFactory::IsAlgorithmSupported(int algorithm) const {
    return TQoRSAPublicKeyCrypto::IsAlgorithmSupported(algorithm) ||
           TQoECDSAPublicKeyCrypto::IsAlgorithmSupported(algorithm);
}

std::unique_ptr<TQoPublicKeyMaterial> TQoPublicKeyCryptoFactory::CreateKeyInstance(
    const void* buffer, int32_t size, std::string_view password) const {
    // RSA first, then EC; each family tries its private form, then its public form.
    for (int family = 0; family < 2; ++family)
        for (bool secret : {true, false}) {
            std::unique_ptr<TQoPublicKeyMaterial> key;
            if (family == 0) {
                auto rsa =
                    std::make_unique<TQoRSAKeyMaterial>(FCryptoProviderManager, FCryptoProvider);
                rsa->SetPassphrase(password);
                key = std::move(rsa);
            } else {
                auto ec =
                    std::make_unique<TQoECKeyMaterial>(FCryptoProviderManager, FCryptoProvider);
                ec->SetPassphrase(password);
                key = std::move(ec);
            }
            const int code = CatchToCode(
                1, [&] { secret ? key->LoadSecret(buffer, size) : key->LoadPublic(buffer, size); });
            if (code == 0 && (secret ? key->SecretKey() : key->PublicKey())) return key;
        }
    return nullptr;
}

std::unique_ptr<TQoPublicKeyMaterial> TQoPublicKeyCryptoFactory::CreateKeyInstance(
    int algorithm) const {
    if (algorithm == algRSA || SignatureToKeyAlgorithm(algorithm) == algRSA)
        return std::make_unique<TQoRSAKeyMaterial>(FCryptoProviderManager, FCryptoProvider);
    if (algorithm == algEC || algorithm == algECDSA || SignatureToKeyAlgorithm(algorithm) == algEC)
        return std::make_unique<TQoECKeyMaterial>(FCryptoProviderManager, FCryptoProvider);
    return nullptr;
}

}  // namespace tessary
