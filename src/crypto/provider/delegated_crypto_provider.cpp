#include "crypto/provider/delegated_crypto_provider.h"

#include <algorithm>
#include <cstring>

#include "crypto/ec/builtin_ec_crypto_key.h"
#include "crypto/ec/ec_errors.h"
#include "crypto/ec/ecdsa.h"
#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/rsa/rsa_primitives.h"
#include "crypto/signature_form.h"
#include "util/text.h"

namespace tessary {

namespace {

[[noreturn]] void RaiseUnsupported() {
    throw EQoCryptoProviderError(ERROR_CP_UNSUPPORTED_OPERATION,
                                 "Unsupported operation: a key held elsewhere only signs");
}

// The property of the list with that identifier, or nothing.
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
    bool Pkcs1 = true;  // PSS and OAEP are not offered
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

// The public half a delegated key is bound to: the certificate's RSA modulus and exponent, or its
// EC curve and point.
struct TKvDelegatedPublicKey {
    ByteArray Modulus;
    ByteArray PublicExponent;
    TKvECCurve Curve = eccUnknown;
    ByteArray Point;

    bool Empty() const { return Modulus.empty() && Point.empty(); }
};

class TQoDelegatedCryptoKey : public TQoCustomCryptoKey {
  public:
    TQoDelegatedCryptoKey(TQoCustomCryptoProvider* provider, TKvDelegatedSigner signer,
                          TKvDelegatedPublicKey publicKey, int algorithm, int bits)
        : TQoCustomCryptoKey(provider),
          FSigner(std::move(signer)),
          FPublic(std::move(publicKey)),
          FAlgorithm(algorithm),
          FBits(bits) {}

    const TKvDelegatedSigner& Signer() const noexcept { return FSigner; }
    const TKvDelegatedPublicKey& Public() const noexcept { return FPublic; }

    bool IsPublic() const override { return !FPublic.Empty(); }
    bool IsSecret() const override { return FSigner != nullptr; }
    // The key is elsewhere, so no other provider may take it for its own.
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
        FSigner = nullptr;
        FPublic = {};
    }
    void Generate(int, const TKvCryptoProperties&) override { RaiseUnsupported(); }
    void ImportPublic(const uint8_t*, size_t, const TKvCryptoProperties&) override {
        RaiseUnsupported();
    }
    void ImportSecret(const uint8_t*, size_t, const TKvCryptoProperties&) override {
        RaiseUnsupported();
    }
    // The certificate's public key: an RSAPublicKey, or the uncompressed EC point.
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
                                "The private key is held elsewhere and cannot be exported");
    }
    std::unique_ptr<TQoCustomCryptoKey> Clone(const TKvCryptoProperties&) const override {
        return std::make_unique<TQoDelegatedCryptoKey>(CryptoProvider(), FSigner, FPublic,
                                                       FAlgorithm, FBits);
    }
    std::unique_ptr<TQoCustomCryptoKey> ClonePublic(const TKvCryptoProperties&) const override {
        return std::make_unique<TQoDelegatedCryptoKey>(CryptoProvider(), nullptr, FPublic,
                                                       FAlgorithm, FBits);
    }
    void ClearPublic() override { FPublic = {}; }
    void ClearSecret() override { FSigner = nullptr; }
    ByteArray GetKeyProp(ByteView propID, ByteView defaultValue) const override {
        if (SameBytes(propID, propRSAModulus)) return FPublic.Modulus;
        if (SameBytes(propID, propRSAPublicExponent)) return FPublic.PublicExponent;
        if (SameBytes(propID, propECCurve) && ECCurveInfo(FPublic.Curve) != nullptr)
            return ECCurveInfo(FPublic.Curve)->OID;
        return ByteArray(defaultValue.begin(), defaultValue.end());
    }
    // The key material sets its format properties on every key; none of them changes a key
    // held elsewhere.
    void SetKeyProp(ByteView, ByteView) override {}
    void ChangeAlgorithm(int) override { RaiseUnsupported(); }
    void PrepareForEncryption(bool) override { RaiseUnsupported(); }
    void PrepareForSigning(bool) override {}
    void CancelPreparation() override {}
    bool Equals(const TQoCustomCryptoKey& source, bool publicOnly,
                const TKvCryptoProperties&) const override {
        const auto* other = dynamic_cast<const TQoDelegatedCryptoKey*>(&source);
        if (other == nullptr || other->FAlgorithm != FAlgorithm ||
            other->FPublic.Modulus != FPublic.Modulus ||
            other->FPublic.PublicExponent != FPublic.PublicExponent ||
            other->FPublic.Curve != FPublic.Curve || other->FPublic.Point != FPublic.Point)
            return false;
        return publicOnly || false;
    }
    void Persistentiate() override {}

  private:
    TKvDelegatedSigner FSigner;
    TKvDelegatedPublicKey FPublic;
    int FAlgorithm;
    int FBits;
};

class TQoDelegatedSignContext : public TQoCustomCryptoContext {
  public:
    TQoDelegatedSignContext(TQoCustomCryptoProvider* provider, const TQoDelegatedCryptoKey& key,
                            TKvSignRequest request)
        : TQoCustomCryptoContext(provider),
          FSigner(key.Signer()),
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

    // The longest signature handed out: the RSA value, or the DER form of ECDSA's (r, s).
    size_t SignatureSize() const {
        if (const TKvECCurveInfo* curve = ECCurveInfo(FPublic.Curve); FAlgorithm == algEC && curve)
            return 3 + 2 * (3 + curve->OrderBytes);
        return (static_cast<size_t>(FBits) + 7) / 8;
    }
    void Append(const uint8_t* data, size_t size) {
        FInput.insert(FInput.end(), data, data + size);
    }

    // The signer is always given the digest, whether the caller hashed or not.
    ByteArray Sign() const {
        const ByteArray digest =
            FRequest.InputIsHash ? FInput : TQoHashFunction::Hash(FRequest.DigestAlgorithm, FInput);
        const bool ec = FAlgorithm == algEC;
        const TKvECCurveInfo* curve = ec ? ECCurveInfo(FPublic.Curve) : nullptr;
        if (ec && curve == nullptr)
            throw EQoCryptoKeyError(ERROR_CP_INVALID_KEY_MATERIAL, "Invalid key material");
        const ByteArray answer = FSigner(TKvDelegatedDigest{FRequest.DigestAlgorithm, digest, ec});
        const TKvSignatureShape shape{ec, ec ? curve->OrderBytes : FPublic.Modulus.size()};
        const TKvSignatureForm form = ReadSignatureForm(answer, shape);
        if (!form.Problem.empty())
            throw EQoDelegatedSignError("the signer's answer is no signature: " + form.Problem);
        if (ec) {
            if (EcdsaVerifyDigest(FPublic.Curve, FPublic.Point, digest, form.Signature) != 0)
                RaiseNotTheCertificatesKey();
        } else {
            ByteArray opened;
            if (!RsaRecoverPkcs1(form.Signature, FPublic.Modulus, FPublic.PublicExponent, opened) ||
                opened != RsaDigestInfo(FRequest.DigestOID, digest))
                RaiseNotTheCertificatesKey();
        }
        return form.Signature;
    }

  private:
    [[noreturn]] static void RaiseNotTheCertificatesKey() {
        throw EQoDelegatedSignError(
            "the signer's signature does not verify with the certificate's public key (it was "
            "made by another key, or over another digest)");
    }

    TKvDelegatedSigner FSigner;
    TKvDelegatedPublicKey FPublic;
    int FAlgorithm;
    int FBits;
    TKvSignRequest FRequest;
    ByteArray FInput;
};

// Whether a request for algorithm (RSA, or EC / ECDSA) is one the key makes.
bool SignsWith(const TQoDelegatedCryptoKey& key, int algorithm) {
    if (key.Algorithm() == algEC) return algorithm == algEC || algorithm == algECDSA;
    return algorithm == algRSA;
}

// Whether the signer can make what the request asks: PKCS#1 v1.5 or ECDSA over a known digest,
// an RSA one with the DigestInfo the signer puts around it.
bool Signable(const TQoDelegatedCryptoKey& key, const TKvSignRequest& request) {
    if (!request.Pkcs1 || request.DigestAlgorithm == algUnknown) return false;
    return key.Algorithm() == algEC || request.UseAlgorithmPrefix;
}

TQoDelegatedSignContext& SignContext(TQoCustomCryptoContext& context) {
    auto* sign = dynamic_cast<TQoDelegatedSignContext*>(&context);
    if (sign == nullptr) throw EQoCryptoProviderError(ERROR_CP_INVALID_CONTEXT, "Invalid context");
    return *sign;
}

}  // namespace

TQoDelegatedCryptoProvider::TQoDelegatedCryptoProvider()
    : TQoCustomCryptoProvider(std::make_unique<TQoCustomCryptoProviderOptions>()) {}

TQoDelegatedCryptoProvider::~TQoDelegatedCryptoProvider() = default;

std::unique_ptr<TQoCustomCryptoKey> TQoDelegatedCryptoProvider::CreateRsaKey(
    TKvDelegatedSigner signer, ByteView modulus, ByteView publicExponent) {
    size_t leading = 0;
    while (leading < modulus.size() && modulus[leading] == 0) ++leading;
    modulus = modulus.subspan(leading);
    if (modulus.empty() || publicExponent.empty())
        throw EQoCryptoKeyError(ERROR_CP_INVALID_KEY_MATERIAL, "Invalid key material");
    int bits = static_cast<int>(modulus.size() * 8);
    for (uint8_t top = modulus[0]; (top & 0x80) == 0; top <<= 1) --bits;
    TKvDelegatedPublicKey publicKey;
    publicKey.Modulus.assign(modulus.begin(), modulus.end());
    publicKey.PublicExponent.assign(publicExponent.begin(), publicExponent.end());
    return std::make_unique<TQoDelegatedCryptoKey>(this, std::move(signer), std::move(publicKey),
                                                   algRSA, bits);
}

std::unique_ptr<TQoCustomCryptoKey> TQoDelegatedCryptoProvider::CreateECKey(
    TKvDelegatedSigner signer, TKvECCurve curve, ByteView point) {
    const TKvECCurveInfo* info = ECCurveInfo(curve);
    if (info == nullptr || point.empty())
        throw EQoCryptoKeyError(ERROR_CP_INVALID_KEY_MATERIAL, "Invalid key material");
    TKvDelegatedPublicKey publicKey;
    publicKey.Curve = curve;
    publicKey.Point.assign(point.begin(), point.end());
    return std::make_unique<TQoDelegatedCryptoKey>(this, std::move(signer), std::move(publicKey),
                                                   algEC, info->OrderBits);
}

bool TQoDelegatedCryptoProvider::IsAlgorithmSupported(int algorithm, int) const {
    return algorithm == algRSA || algorithm == algEC || algorithm == algECDSA;
}

bool TQoDelegatedCryptoProvider::IsOperationSupported(int operation, int algorithm, int,
                                                      const TQoCustomCryptoKey* key,
                                                      const TKvCryptoProperties& params) const {
    if (operation != opSignDetached || !OwnsObject(key)) return false;
    const auto* delegated = dynamic_cast<const TQoDelegatedCryptoKey*>(key);
    if (delegated == nullptr || !delegated->IsSecret() || !SignsWith(*delegated, algorithm))
        return false;
    return Signable(*delegated, ReadSignRequest(params));
}

std::unique_ptr<TQoCustomCryptoKey> TQoDelegatedCryptoProvider::CreateKey(
    int algorithm, int, const TKvCryptoProperties&) {
    // An empty key, as key material makes one before a copy of a delegated key is put in it.
    if (algorithm != algRSA && algorithm != algEC) RaiseUnsupported();
    return std::make_unique<TQoDelegatedCryptoKey>(this, nullptr, TKvDelegatedPublicKey{},
                                                   algorithm, 0);
}

std::unique_ptr<TQoCustomCryptoKey> TQoDelegatedCryptoProvider::CreateKey(
    ByteView algOID, ByteView, const TKvCryptoProperties& params) {
    return CreateKey(OIDToAlgorithm(algOID, false), 0, params);
}

std::unique_ptr<TQoCustomCryptoKey> TQoDelegatedCryptoProvider::CloneKey(
    const TQoCustomCryptoKey& key) {
    if (!OwnsObject(&key))
        throw EQoCryptoKeyError(ERROR_CP_INVALID_KEY_MATERIAL, "Invalid key material");
    return key.Clone();
}

void TQoDelegatedCryptoProvider::ReleaseKey(std::unique_ptr<TQoCustomCryptoKey>& key) {
    if (key && OwnsObject(key.get())) key.reset();
}

std::unique_ptr<TQoCustomCryptoContext> TQoDelegatedCryptoProvider::EncryptInit(
    int, int, TQoCustomCryptoKey*, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
std::unique_ptr<TQoCustomCryptoContext> TQoDelegatedCryptoProvider::EncryptInit(
    ByteView, ByteView, int, TQoCustomCryptoKey*, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
std::unique_ptr<TQoCustomCryptoContext> TQoDelegatedCryptoProvider::DecryptInit(
    int, int, TQoCustomCryptoKey*, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
std::unique_ptr<TQoCustomCryptoContext> TQoDelegatedCryptoProvider::DecryptInit(
    ByteView, ByteView, int, TQoCustomCryptoKey*, const TKvCryptoProperties&) {
    RaiseUnsupported();
}

std::unique_ptr<TQoCustomCryptoContext> TQoDelegatedCryptoProvider::SignInit(
    int algorithm, TQoCustomCryptoKey* key, bool detached, const TKvCryptoProperties& params) {
    const auto* delegated = dynamic_cast<const TQoDelegatedCryptoKey*>(key);
    if (!detached || delegated == nullptr || !OwnsObject(key) || !delegated->IsSecret() ||
        !SignsWith(*delegated, algorithm))
        RaiseUnsupported();
    TKvSignRequest request = ReadSignRequest(params);
    if (!Signable(*delegated, request)) RaiseUnsupported();
    return std::make_unique<TQoDelegatedSignContext>(this, *delegated, std::move(request));
}

std::unique_ptr<TQoCustomCryptoContext> TQoDelegatedCryptoProvider::VerifyInit(
    int, TQoCustomCryptoKey*, const uint8_t*, size_t, const TKvCryptoProperties&) {
    RaiseUnsupported();
}

void TQoDelegatedCryptoProvider::EncryptUpdate(TQoCustomCryptoContext&, const uint8_t*, size_t,
                                               uint8_t*, size_t&, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
void TQoDelegatedCryptoProvider::DecryptUpdate(TQoCustomCryptoContext&, const uint8_t*, size_t,
                                               uint8_t*, size_t&, const TKvCryptoProperties&) {
    RaiseUnsupported();
}

void TQoDelegatedCryptoProvider::SignUpdate(TQoCustomCryptoContext& context,
                                            const uint8_t* inBuffer, size_t inSize,
                                            uint8_t* outBuffer, size_t& outSize,
                                            const TKvCryptoProperties&) {
    TQoDelegatedSignContext& sign = SignContext(context);
    // As the built-in provider: a call without a buffer is a size query (one byte, so that
    // the caller comes back with room), the call with a buffer hands over the input.
    if (outBuffer == nullptr || outSize == 0) {
        outSize = 1;
        return;
    }
    if (inBuffer != nullptr) sign.Append(inBuffer, inSize);
    outSize = 0;
}

void TQoDelegatedCryptoProvider::VerifyUpdate(TQoCustomCryptoContext&, const uint8_t*, size_t,
                                              uint8_t*, size_t&, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
void TQoDelegatedCryptoProvider::EncryptFinal(TQoCustomCryptoContext&, uint8_t*, size_t&,
                                              const TKvCryptoProperties&) {
    RaiseUnsupported();
}
void TQoDelegatedCryptoProvider::DecryptFinal(TQoCustomCryptoContext&, uint8_t*, size_t&,
                                              const TKvCryptoProperties&) {
    RaiseUnsupported();
}

void TQoDelegatedCryptoProvider::SignFinal(TQoCustomCryptoContext& context, uint8_t* buffer,
                                           size_t& size, const TKvCryptoProperties&) {
    TQoDelegatedSignContext& sign = SignContext(context);
    if (!CheckOutputBuffer(buffer, size, sign.SignatureSize())) return;
    const ByteArray signature = sign.Sign();
    if (signature.size() > size)
        throw EQoCryptoProviderError(ERROR_CP_BUFFER_TOO_SMALL, "Buffer too small");
    std::memcpy(buffer, signature.data(), signature.size());
    size = signature.size();
}

TKvPublicKeyVerificationResult TQoDelegatedCryptoProvider::VerifyFinal(TQoCustomCryptoContext&,
                                                                       const TKvCryptoProperties&) {
    RaiseUnsupported();
}

std::unique_ptr<TQoCustomCryptoContext> TQoDelegatedCryptoProvider::HashInit(
    int, TQoCustomCryptoKey*, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
std::unique_ptr<TQoCustomCryptoContext> TQoDelegatedCryptoProvider::HashInit(
    ByteView, ByteView, TQoCustomCryptoKey*, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
void TQoDelegatedCryptoProvider::HashUpdate(TQoCustomCryptoContext&, const void*, size_t,
                                            const TKvCryptoProperties&) {
    RaiseUnsupported();
}
ByteArray TQoDelegatedCryptoProvider::HashFinal(TQoCustomCryptoContext&,
                                                const TKvCryptoProperties&) {
    RaiseUnsupported();
}

void TQoDelegatedCryptoProvider::ReleaseCryptoContext(
    std::unique_ptr<TQoCustomCryptoContext>& context) {
    context.reset();
}

void TQoDelegatedCryptoProvider::RandomInit(const void*, size_t, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
void TQoDelegatedCryptoProvider::RandomSeed(const void*, size_t) { RaiseUnsupported(); }
void TQoDelegatedCryptoProvider::RandomGenerate(void*, size_t) { RaiseUnsupported(); }
int32_t TQoDelegatedCryptoProvider::RandomGenerate(int32_t) { RaiseUnsupported(); }

}  // namespace tessary
