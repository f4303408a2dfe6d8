#include "crypto/store/store_crypto_provider.h"

#include <cstring>

#include "crypto/ec/builtin_ec_crypto_key.h"
#include "crypto/ec/ecdsa.h"
#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/rsa/rsa_primitives.h"
#include "platform/platform.h"
#include "util/text.h"

namespace tessary {

namespace {

[[noreturn]] void RaiseUnsupported() {
    throw EQoCryptoProviderError(
        ERROR_CP_UNSUPPORTED_OPERATION,
        "Unsupported operation: a key of the system's provider only signs");
}

const ByteArray* FindProperty(const TKvCryptoProperties& params, ByteView id) {
    for (const auto& property : params)
        if (SameBytes(property.ID, id)) return &property.Value;
    return nullptr;
}

// What a signing request asks for, read from the properties the public-key object sends.
struct TKvSignRequest {
    bool InputIsHash = false;
    bool UseAlgorithmPrefix = true;
    int DigestAlgorithm = algUnknown;
    ByteArray DigestOID;
    bool Pkcs1 = true;
};

TKvSignRequest ReadSignRequest(const TKvCryptoProperties& params) {
    TKvSignRequest request;
    if (const ByteArray* v = FindProperty(params, propInputIsHash))
        request.InputIsHash = BoolFromPropValue(*v, false);
    if (const ByteArray* v = FindProperty(params, propUseAlgorithmPrefix))
        request.UseAlgorithmPrefix = BoolFromPropValue(*v, true);
    if (const ByteArray* v = FindProperty(params, propHashAlgorithm)) {
        request.DigestOID = *v;
        request.DigestAlgorithm = OIDToDigestAlgorithm(*v);
    }
    if (const ByteArray* v = FindProperty(params, propHashFuncOID); v && !v->empty()) {
        request.DigestOID = *v;
        request.DigestAlgorithm = OIDToDigestAlgorithm(*v);
    }
    if (const ByteArray* v = FindProperty(params, propAlgScheme))
        request.Pkcs1 = v->empty() || SameBytes(*v, BytesFromText("pkcs#1"));
    return request;
}

// The system's name for the digest algorithm; empty for one the providers are not asked for.
std::string DigestName(int digestAlgorithm) {
    return digestAlgorithm == algSHA224 ? std::string() : ShaDigestName(digestAlgorithm);
}

// The system providers sign a named digest, with the DigestInfo built by them (RSA).
bool Signable(const TKvSignRequest& request) {
    return request.Pkcs1 && request.UseAlgorithmPrefix &&
           !DigestName(request.DigestAlgorithm).empty();
}

struct TKvStorePublicKey {
    ByteArray Modulus;
    ByteArray PublicExponent;
    TKvECCurve Curve = eccUnknown;
    ByteArray Point;

    bool Empty() const { return Modulus.empty() && Point.empty(); }
};

class TQoStoreCryptoKey : public TQoCustomCryptoKey {
  public:
    TQoStoreCryptoKey(TQoCustomCryptoProvider* provider, std::shared_ptr<platform::TQoStoreKey> key,
                      TKvStorePublicKey publicKey, int algorithm, int bits)
        : TQoCustomCryptoKey(provider),
          FKey(std::move(key)),
          FPublic(std::move(publicKey)),
          FAlgorithm(algorithm),
          FBits(bits) {}

    const std::shared_ptr<platform::TQoStoreKey>& Key() const noexcept { return FKey; }
    const TKvStorePublicKey& Public() const noexcept { return FPublic; }

    bool IsPublic() const override { return !FPublic.Empty(); }
    bool IsSecret() const override { return FKey != nullptr; }
    // The key stays with the system's provider; no other provider may take it for its own.
    bool IsExportable() const override { return false; }
    bool IsPersistent() const override { return true; }
    bool IsValid() const override { return IsSecret() || IsPublic(); }
    int Bits() const override { return FBits; }
    int Algorithm() const override { return FAlgorithm; }
    int Mode() const override { return 0; }
    void SetMode(int) override {}
    ByteArray IV() const override { return {}; }
    void SetIV(ByteView) override {}
    ByteArray Value() const override { return {}; }
    void SetValue(ByteView) override { RaiseUnsupported(); }

    void Reset() override {
        FKey.reset();
        FPublic = {};
    }
    void Generate(int, const TKvCryptoProperties&) override { RaiseUnsupported(); }
    void ImportPublic(const uint8_t*, size_t, const TKvCryptoProperties&) override {
        RaiseUnsupported();
    }
    void ImportSecret(const uint8_t*, size_t, const TKvCryptoProperties&) override {
        RaiseUnsupported();
    }
    void ExportPublic(uint8_t* buffer, size_t& size, const TKvCryptoProperties&) const override {
        if (!IsPublic()) throw EQoCryptoKeyError(ERROR_CP_INVALID_KEY_MATERIAL, "No public key");
        const ByteArray blob =
            FAlgorithm == algEC ? FPublic.Point
                                : RsaBuildPublicKey(FPublic.Modulus, FPublic.PublicExponent, false);
        if (!CheckOutputBuffer<EQoCryptoKeyError>(buffer, size, blob.size())) return;
        std::memcpy(buffer, blob.data(), blob.size());
        size = blob.size();
    }
    void ExportSecret(uint8_t*, size_t&, const TKvCryptoProperties&) const override {
        throw EQoCryptoKeyError(ERROR_CP_INVALID_KEY_MATERIAL,
                                "The private key stays with the system's provider");
    }
    std::unique_ptr<TQoCustomCryptoKey> Clone(const TKvCryptoProperties&) const override {
        return std::make_unique<TQoStoreCryptoKey>(CryptoProvider(), FKey, FPublic, FAlgorithm,
                                                   FBits);
    }
    std::unique_ptr<TQoCustomCryptoKey> ClonePublic(const TKvCryptoProperties&) const override {
        return std::make_unique<TQoStoreCryptoKey>(CryptoProvider(), nullptr, FPublic, FAlgorithm,
                                                   FBits);
    }
    void ClearPublic() override { FPublic = {}; }
    void ClearSecret() override { FKey.reset(); }
    ByteArray GetKeyProp(ByteView propID, ByteView defaultValue) const override {
        if (SameBytes(propID, propRSAModulus)) return FPublic.Modulus;
        if (SameBytes(propID, propRSAPublicExponent)) return FPublic.PublicExponent;
        if (SameBytes(propID, propECCurve) && ECCurveInfo(FPublic.Curve) != nullptr)
            return ECCurveInfo(FPublic.Curve)->OID;
        return ByteArray(defaultValue.begin(), defaultValue.end());
    }
    // The key material sets its format properties on every key; none changes a system key.
    void SetKeyProp(ByteView, ByteView) override {}
    void ChangeAlgorithm(int) override { RaiseUnsupported(); }
    void PrepareForEncryption(bool) override { RaiseUnsupported(); }
    void PrepareForSigning(bool) override {}
    void CancelPreparation() override {}
    bool Equals(const TQoCustomCryptoKey& source, bool publicOnly,
                const TKvCryptoProperties&) const override {
        const auto* other = dynamic_cast<const TQoStoreCryptoKey*>(&source);
        if (other == nullptr || other->FAlgorithm != FAlgorithm ||
            other->FPublic.Modulus != FPublic.Modulus ||
            other->FPublic.PublicExponent != FPublic.PublicExponent ||
            other->FPublic.Curve != FPublic.Curve || other->FPublic.Point != FPublic.Point)
            return false;
        return publicOnly || other->FKey == FKey;
    }
    void Persistentiate() override {}

  private:
    std::shared_ptr<platform::TQoStoreKey> FKey;
    TKvStorePublicKey FPublic;
    int FAlgorithm;
    int FBits;
};

class TQoStoreSignContext : public TQoCustomCryptoContext {
  public:
    TQoStoreSignContext(TQoCustomCryptoProvider* provider, const TQoStoreCryptoKey& key,
                        TKvSignRequest request)
        : TQoCustomCryptoContext(provider),
          FKey(key.Key()),
          FPublic(key.Public()),
          FAlgorithm(key.Algorithm()),
          FBits(key.Bits()),
          FRequest(std::move(request)) {}

    int Algorithm() const override { return FAlgorithm; }
    int AlgorithmClass() const override { return algClassPublicKey; }
    int KeySize() const override { return FBits; }
    int BlockSize() const override { return 0; }
    int DigestSize() const override {
        throw EQoCryptoProviderError(ERROR_CP_WRONG_CONTEXT_KIND, "Not a hash context");
    }
    int Mode() const override { return 0; }
    int Padding() const override { return 0; }
    void SetPadding(int) override {}
    ByteArray GetContextProp(ByteView, ByteView defaultValue) const override {
        return ByteArray(defaultValue.begin(), defaultValue.end());
    }
    void SetContextProp(ByteView, ByteView) override {}
    std::unique_ptr<TQoCustomCryptoContext> Clone(const TKvCryptoProperties&) const override {
        throw EQoCryptoProviderError(ERROR_CP_CANNOT_CLONE_CONTEXT, "Cannot clone a context");
    }
    size_t EstimateOutputSize(size_t) const override { return SignatureSize(); }

    size_t SignatureSize() const {
        if (const TKvECCurveInfo* curve = ECCurveInfo(FPublic.Curve); FAlgorithm == algEC && curve)
            return 3 + 2 * (3 + curve->OrderBytes);
        return (static_cast<size_t>(FBits) + 7) / 8;
    }
    void Append(const uint8_t* data, size_t size) {
        FInput.insert(FInput.end(), data, data + size);
    }

    ByteArray Sign() const {
        const ByteArray digest =
            FRequest.InputIsHash ? FInput : TQoHashFunction::Hash(FRequest.DigestAlgorithm, FInput);
        return FAlgorithm == algEC ? SignEcdsa(digest) : SignRsa(digest);
    }

  private:
    ByteArray SignRsa(const ByteArray& digest) const {
        const ByteArray signature = SystemSign(platform::skaRsa, digest);
        ByteArray opened;
        if (!RsaRecoverPkcs1(signature, FPublic.Modulus, FPublic.PublicExponent, opened) ||
            opened != RsaDigestInfo(FRequest.DigestOID, digest))
            RaiseNotTheCertificatesKey();
        return signature;
    }

    // The system answers r||s, each half as long as the curve's order; it goes out as DER.
    ByteArray SignEcdsa(const ByteArray& digest) const {
        const TKvECCurveInfo* curve = ECCurveInfo(FPublic.Curve);
        if (curve == nullptr)
            throw EQoCryptoKeyError(ERROR_CP_INVALID_KEY_MATERIAL, "Invalid key material");
        const ByteArray raw = SystemSign(platform::skaEcdsa, digest);
        if (raw.size() != 2 * curve->OrderBytes)
            RaiseNotTheCertificatesKey("its ECDSA signature is " + std::to_string(raw.size()) +
                                       " bytes long, where the " + curve->Name +
                                       " key of the certificate makes " +
                                       std::to_string(2 * curve->OrderBytes));
        const ByteView r(raw.data(), curve->OrderBytes);
        const ByteView s(raw.data() + curve->OrderBytes, curve->OrderBytes);
        ByteArray signature = EcdsaEncodeSignature(r, s);
        if (EcdsaVerifyDigest(FPublic.Curve, FPublic.Point, digest, signature) != 0)
            RaiseNotTheCertificatesKey();
        return signature;
    }

    ByteArray SystemSign(platform::TKvStoreKeyAlgorithm algorithm, const ByteArray& digest) const {
        try {
            return FKey->SignDigest(algorithm, DigestName(FRequest.DigestAlgorithm), digest);
        } catch (const platform::EPlatformError& e) {
            throw EQoStoreKeyError(e.what());
        }
    }

    [[noreturn]] void RaiseNotTheCertificatesKey(
        const std::string& why =
            "its signature does not verify with the certificate's public "
            "key") const {
        throw EQoStoreKeyError("the certificate does not belong to " + FKey->Describe() + ": " +
                               why);
    }

    std::shared_ptr<platform::TQoStoreKey> FKey;
    TKvStorePublicKey FPublic;
    int FAlgorithm;
    int FBits;
    TKvSignRequest FRequest;
    ByteArray FInput;
};

bool SignsWith(const TQoStoreCryptoKey& key, int algorithm) {
    if (key.Algorithm() == algEC) return algorithm == algEC || algorithm == algECDSA;
    return algorithm == algRSA;
}

TQoStoreSignContext& SignContext(TQoCustomCryptoContext& context) {
    auto* sign = dynamic_cast<TQoStoreSignContext*>(&context);
    if (sign == nullptr) throw EQoCryptoProviderError(ERROR_CP_INVALID_CONTEXT, "Invalid context");
    return *sign;
}

}  // namespace

TQoStoreCryptoProvider::TQoStoreCryptoProvider()
    : TQoCustomCryptoProvider(std::make_unique<TQoCustomCryptoProviderOptions>()) {}

TQoStoreCryptoProvider::~TQoStoreCryptoProvider() = default;

std::unique_ptr<TQoCustomCryptoKey> TQoStoreCryptoProvider::CreateStoreKey(
    std::shared_ptr<platform::TQoStoreKey> key, ByteView modulus, ByteView publicExponent,
    int bits) {
    if (modulus.empty())
        throw EQoCryptoKeyError(ERROR_CP_INVALID_KEY_MATERIAL, "Invalid key material");
    TKvStorePublicKey publicKey;
    publicKey.Modulus.assign(modulus.begin(), modulus.end());
    publicKey.PublicExponent.assign(publicExponent.begin(), publicExponent.end());
    return std::make_unique<TQoStoreCryptoKey>(this, std::move(key), std::move(publicKey), algRSA,
                                               bits);
}

std::unique_ptr<TQoCustomCryptoKey> TQoStoreCryptoProvider::CreateStoreECKey(
    std::shared_ptr<platform::TQoStoreKey> key, TKvECCurve curve, ByteView point) {
    const TKvECCurveInfo* info = ECCurveInfo(curve);
    if (info == nullptr || point.empty())
        throw EQoCryptoKeyError(ERROR_CP_INVALID_KEY_MATERIAL, "Invalid key material");
    TKvStorePublicKey publicKey;
    publicKey.Curve = curve;
    publicKey.Point.assign(point.begin(), point.end());
    return std::make_unique<TQoStoreCryptoKey>(this, std::move(key), std::move(publicKey), algEC,
                                               info->OrderBits);
}

bool TQoStoreCryptoProvider::IsAlgorithmSupported(int algorithm, int) const {
    return algorithm == algRSA || algorithm == algEC || algorithm == algECDSA;
}

bool TQoStoreCryptoProvider::IsOperationSupported(int operation, int algorithm, int,
                                                  const TQoCustomCryptoKey* key,
                                                  const TKvCryptoProperties& params) const {
    if (operation != opSignDetached || !OwnsObject(key)) return false;
    const auto* storeKey = dynamic_cast<const TQoStoreCryptoKey*>(key);
    return storeKey != nullptr && storeKey->IsSecret() && SignsWith(*storeKey, algorithm) &&
           Signable(ReadSignRequest(params));
}

std::unique_ptr<TQoCustomCryptoKey> TQoStoreCryptoProvider::CreateKey(int algorithm, int,
                                                                      const TKvCryptoProperties&) {
    // An empty key, as key material makes one before a copy of a system key is put in it.
    if (algorithm != algRSA && algorithm != algEC) RaiseUnsupported();
    return std::make_unique<TQoStoreCryptoKey>(this, nullptr, TKvStorePublicKey{}, algorithm, 0);
}

std::unique_ptr<TQoCustomCryptoKey> TQoStoreCryptoProvider::CreateKey(
    ByteView algOID, ByteView, const TKvCryptoProperties& params) {
    return CreateKey(OIDToAlgorithm(algOID, false), 0, params);
}

std::unique_ptr<TQoCustomCryptoKey> TQoStoreCryptoProvider::CloneKey(
    const TQoCustomCryptoKey& key) {
    if (!OwnsObject(&key))
        throw EQoCryptoKeyError(ERROR_CP_INVALID_KEY_MATERIAL, "Invalid key material");
    return key.Clone();
}

void TQoStoreCryptoProvider::ReleaseKey(std::unique_ptr<TQoCustomCryptoKey>& key) {
    if (key && OwnsObject(key.get())) key.reset();
}

std::unique_ptr<TQoCustomCryptoContext> TQoStoreCryptoProvider::SignInit(
    int algorithm, TQoCustomCryptoKey* key, bool detached, const TKvCryptoProperties& params) {
    const auto* storeKey = dynamic_cast<const TQoStoreCryptoKey*>(key);
    if (!detached || storeKey == nullptr || !OwnsObject(key) || !storeKey->IsSecret() ||
        !SignsWith(*storeKey, algorithm))
        RaiseUnsupported();
    TKvSignRequest request = ReadSignRequest(params);
    if (!Signable(request))
        throw EQoStoreKeyError(
            "the system's provider is asked to sign only PKCS#1 v1.5 or ECDSA "
            "over a SHA-1 or SHA-2 digest");
    return std::make_unique<TQoStoreSignContext>(this, *storeKey, std::move(request));
}

void TQoStoreCryptoProvider::SignFinal(TQoCustomCryptoContext& context, uint8_t* buffer,
                                       size_t& size, const TKvCryptoProperties&) {
    TQoStoreSignContext& sign = SignContext(context);
    if (!CheckOutputBuffer(buffer, size, sign.SignatureSize())) return;
    const ByteArray signature = sign.Sign();
    if (signature.size() > size)
        throw EQoCryptoProviderError(ERROR_CP_BUFFER_TOO_SMALL, "Buffer too small");
    std::memcpy(buffer, signature.data(), signature.size());
    size = signature.size();
}

std::unique_ptr<TQoCustomCryptoContext> TQoStoreCryptoProvider::EncryptInit(
    int, int, TQoCustomCryptoKey*, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
std::unique_ptr<TQoCustomCryptoContext> TQoStoreCryptoProvider::EncryptInit(
    ByteView, ByteView, int, TQoCustomCryptoKey*, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
std::unique_ptr<TQoCustomCryptoContext> TQoStoreCryptoProvider::DecryptInit(
    int, int, TQoCustomCryptoKey*, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
std::unique_ptr<TQoCustomCryptoContext> TQoStoreCryptoProvider::DecryptInit(
    ByteView, ByteView, int, TQoCustomCryptoKey*, const TKvCryptoProperties&) {
    RaiseUnsupported();
}

std::unique_ptr<TQoCustomCryptoContext> TQoStoreCryptoProvider::VerifyInit(
    int, TQoCustomCryptoKey*, const uint8_t*, size_t, const TKvCryptoProperties&) {
    RaiseUnsupported();
}

void TQoStoreCryptoProvider::EncryptUpdate(TQoCustomCryptoContext&, const uint8_t*, size_t,
                                           uint8_t*, size_t&, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
void TQoStoreCryptoProvider::DecryptUpdate(TQoCustomCryptoContext&, const uint8_t*, size_t,
                                           uint8_t*, size_t&, const TKvCryptoProperties&) {
    RaiseUnsupported();
}

void TQoStoreCryptoProvider::SignUpdate(TQoCustomCryptoContext& context, const uint8_t* inBuffer,
                                        size_t inSize, uint8_t* outBuffer, size_t& outSize,
                                        const TKvCryptoProperties&) {
    TQoStoreSignContext& sign = SignContext(context);
    // As the built-in provider: a call without a buffer is a size query (one byte, so that
    // the caller comes back with room), the call with a buffer hands over the input.
    if (outBuffer == nullptr || outSize == 0) {
        outSize = 1;
        return;
    }
    if (inBuffer != nullptr) sign.Append(inBuffer, inSize);
    outSize = 0;
}

void TQoStoreCryptoProvider::VerifyUpdate(TQoCustomCryptoContext&, const uint8_t*, size_t, uint8_t*,
                                          size_t&, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
void TQoStoreCryptoProvider::EncryptFinal(TQoCustomCryptoContext&, uint8_t*, size_t&,
                                          const TKvCryptoProperties&) {
    RaiseUnsupported();
}
void TQoStoreCryptoProvider::DecryptFinal(TQoCustomCryptoContext&, uint8_t*, size_t&,
                                          const TKvCryptoProperties&) {
    RaiseUnsupported();
}

TKvPublicKeyVerificationResult TQoStoreCryptoProvider::VerifyFinal(TQoCustomCryptoContext&,
                                                                   const TKvCryptoProperties&) {
    RaiseUnsupported();
}

std::unique_ptr<TQoCustomCryptoContext> TQoStoreCryptoProvider::HashInit(
    int, TQoCustomCryptoKey*, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
std::unique_ptr<TQoCustomCryptoContext> TQoStoreCryptoProvider::HashInit(
    ByteView, ByteView, TQoCustomCryptoKey*, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
void TQoStoreCryptoProvider::HashUpdate(TQoCustomCryptoContext&, const void*, size_t,
                                        const TKvCryptoProperties&) {
    RaiseUnsupported();
}
ByteArray TQoStoreCryptoProvider::HashFinal(TQoCustomCryptoContext&, const TKvCryptoProperties&) {
    RaiseUnsupported();
}

void TQoStoreCryptoProvider::ReleaseCryptoContext(
    std::unique_ptr<TQoCustomCryptoContext>& context) {
    context.reset();
}

void TQoStoreCryptoProvider::RandomInit(const void*, size_t, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
void TQoStoreCryptoProvider::RandomSeed(const void*, size_t) { RaiseUnsupported(); }
void TQoStoreCryptoProvider::RandomGenerate(void*, size_t) { RaiseUnsupported(); }
int32_t TQoStoreCryptoProvider::RandomGenerate(int32_t) { RaiseUnsupported(); }

}  // namespace tessary
