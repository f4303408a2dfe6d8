/*
 * Makes detached RSA and EC signatures with private keys that stay on a PKCS#11 token, and raises
 * an error for encryption, verification, hashing and random numbers. A key object pairs a shared
 * token object with the public half of its certificate. SignInit turns the caller's properties
 * into a request and a mechanism and stores both in a context. SignUpdate gathers the input there,
 * and SignFinal hands it to the token's session in one piece, then checks the answer in software
 * against the public half the key carries before copying it out.
 */
#include "crypto/pkcs11/pkcs11_crypto_provider.h"

#include <algorithm>
#include <cstring>

#include "crypto/ec/builtin_ec_crypto_key.h"
#include "crypto/ec/ec_errors.h"
#include "crypto/ec/ecdsa.h"
#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/rsa/rsa_primitives.h"
#include "util/text.h"

namespace tessary {

using namespace pkcs11;

namespace {

// Being [[noreturn]], it can be the whole body of an override that has a return type; no dummy
// value is needed after the call.
[[noreturn]] void RaiseUnsupported() {
    throw EQoCryptoProviderError(ERROR_CP_UNSUPPORTED_OPERATION,
                                 "Unsupported operation: a token key only signs");
}

// The property of the list with that identifier, or nothing.
const ByteArray* FindProperty(const TKvCryptoProperties& params, ByteView id) {
    // The first match wins when an identifier occurs twice. The pointer leads into params, so it
    // holds only while that list lives unchanged; ReadSignRequest copies what it keeps.
    for (const auto& property : params)
        if (SameBytes(property.ID, id)) return &property.Value;
    return nullptr;
}

// What a signing request asks for, read from the properties the public-key object sends.
struct TKvSignRequest {
    // The defaults describe plain data that is still to be hashed, signed as PKCS#1 with the
    // DigestInfo prefix.
    bool InputIsHash = false;
    bool UseAlgorithmPrefix = true;
    // Set together with DigestOID from the same property: this number picks the mechanism and the
    // software hash, while the OID goes into the DigestInfo that SignRsa builds.
    int DigestAlgorithm = algUnknown;
    ByteArray DigestOID;
    bool Pkcs1 = true;  // PSS and OAEP are not offered
};

// A property that is absent leaves the default of its field in place, so an empty list gives a
// request over data with an unknown digest, for which MechanismFor finds a mechanism only when an
// RSA request drops the prefix.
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
    // Read after propHashAlgorithm so that it overrides it when both are there. An empty value is
    // skipped, or it would wipe out the digest found above.
    if (const ByteArray* v = FindProperty(params, propHashFuncOID); v && !v->empty()) {
        request.DigestOID = *v;
        request.DigestAlgorithm = OIDToDigestAlgorithm(*v);
    }
    // An absent or empty scheme means PKCS#1. Another name does not raise here; it clears Pkcs1,
    // and MechanismFor then answers that there is no mechanism.
    if (const ByteArray* v = FindProperty(params, propAlgScheme))
        request.Pkcs1 = v->empty() || SameBytes(*v, BytesFromText("pkcs#1"));
    return request;
}

// The mechanism for a request with this key, or nothing when the token has none.
std::optional<CK_MECHANISM_TYPE> MechanismFor(const TKvPkcs11KeyObject& key,
                                              const TKvSignRequest& request) {
    if (!request.Pkcs1) return std::nullopt;
    // Without the DigestInfo prefix the input goes to the token as it stands; ECDSA has none.
    const bool raw = request.InputIsHash || (key.KeyType == CKK_RSA && !request.UseAlgorithmPrefix);
    // Two steps: first the mechanism the request calls for, then whether the token lists it. An
    // RSA request over data with SHA-256 leads to CKM_SHA256_RSA_PKCS; the same request with
    // InputIsHash set leads to CKM_RSA_PKCS, whatever the digest.
    std::optional<CK_MECHANISM_TYPE> mechanism =
        Pkcs11SignMechanism(key.KeyType, raw, request.DigestAlgorithm);
    if (!mechanism || !Pkcs11KeyOffers(key, *mechanism)) return std::nullopt;
    return mechanism;
}

// The public half a token key is bound to: the certificate's RSA modulus and exponent, or its
// EC curve and point.
struct TKvPkcs11PublicKey {
    ByteArray Modulus;
    ByteArray PublicExponent;
    TKvECCurve Curve = eccUnknown;
    ByteArray Point;

    // An RSA key is recognised by its modulus and an EC key by its point; an exponent or a curve
    // alone does not count as a public key.
    bool Empty() const { return Modulus.empty() && Point.empty(); }
};

// One class for several states: token object and public half together, the public half alone
// (ClonePublic, ClearSecret), or neither (CreateKey, Reset). IsSecret and IsPublic tell them
// apart, and signing needs IsSecret. Copies share the token object through the shared_ptr, so
// cloning makes no second key on the token.
class TQoPkcs11CryptoKey : public TQoCustomCryptoKey {
  public:
    TQoPkcs11CryptoKey(TQoCustomCryptoProvider* provider,
                       std::shared_ptr<TKvPkcs11KeyObject> object, TKvPkcs11PublicKey publicKey,
                       int algorithm, int bits)
        : TQoCustomCryptoKey(provider),
          FObject(std::move(object)),
          FPublic(std::move(publicKey)),
          FAlgorithm(algorithm),
          FBits(bits) {}

    const std::shared_ptr<TKvPkcs11KeyObject>& Object() const noexcept { return FObject; }
    const TKvPkcs11PublicKey& Public() const noexcept { return FPublic; }

    bool IsPublic() const override { return !FPublic.Empty(); }
    // Secret means that a token object is attached, not that key bytes are at hand; Value() stays
    // empty and ExportSecret raises even when this is true.
    bool IsSecret() const override { return FObject != nullptr; }
    // The key never leaves the token, so no other provider may take it for its own.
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

    // Gives up this object's share of the token key and its public half; algorithm and size stay.
    // Other clones and contexts already begun hold shares of their own and carry on.
    void Reset() override {
        FObject.reset();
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
        // The EC blob is the bare point and does not name its curve; a reader needs propECCurve
        // from GetKeyProp as well. The blob is built before the buffer is looked at because its
        // exact length is what the check compares.
        const ByteArray blob =
            FAlgorithm == algEC ? FPublic.Point
                                : RsaBuildPublicKey(FPublic.Modulus, FPublic.PublicExponent, false);
        // False means there is nothing to copy into, as in a size query, so the method ends before
        // memcpy. On the way through, size changes from the room available to the bytes written.
        if (!CheckOutputBuffer<EQoCryptoKeyError>(buffer, size, blob.size())) return;
        std::memcpy(buffer, blob.data(), blob.size());
        size = blob.size();
    }
    void ExportSecret(uint8_t*, size_t&, const TKvCryptoProperties&) const override {
        throw EQoCryptoKeyError(ERROR_CP_INVALID_KEY_MATERIAL,
                                "The private key stays on the token and cannot be exported");
    }
    std::unique_ptr<TQoCustomCryptoKey> Clone(const TKvCryptoProperties&) const override {
        return std::make_unique<TQoPkcs11CryptoKey>(CryptoProvider(), FObject, FPublic, FAlgorithm,
                                                    FBits);
    }
    // The null token object makes IsSecret false, so SignInit refuses the copy while ExportPublic
    // still works.
    std::unique_ptr<TQoCustomCryptoKey> ClonePublic(const TKvCryptoProperties&) const override {
        return std::make_unique<TQoPkcs11CryptoKey>(CryptoProvider(), nullptr, FPublic, FAlgorithm,
                                                    FBits);
    }
    void ClearPublic() override { FPublic = {}; }
    void ClearSecret() override { FObject.reset(); }
    ByteArray GetKeyProp(ByteView propID, ByteView defaultValue) const override {
        // The RSA values come straight from the public half, so an EC key answers them with an
        // empty array and not with defaultValue.
        if (SameBytes(propID, propRSAModulus)) return FPublic.Modulus;
        if (SameBytes(propID, propRSAPublicExponent)) return FPublic.PublicExponent;
        // An RSA key keeps eccUnknown as its curve. The null test keeps a curve without a table
        // entry from being dereferenced and lets the request fall through to defaultValue.
        if (SameBytes(propID, propECCurve) && ECCurveInfo(FPublic.Curve) != nullptr)
            return ECCurveInfo(FPublic.Curve)->OID;
        return ByteArray(defaultValue.begin(), defaultValue.end());
    }
    // The key material sets its format properties on every key; none of them changes a key
    // that lives on a token.
    void SetKeyProp(ByteView, ByteView) override {}
    void ChangeAlgorithm(int) override { RaiseUnsupported(); }
    void PrepareForEncryption(bool) override { RaiseUnsupported(); }
    // Nothing to prepare: the mechanism is chosen in SignInit, and a login the key asks for
    // belongs to the single signature, in ContextLogin.
    void PrepareForSigning(bool) override {}
    void CancelPreparation() override {}
    bool Equals(const TQoCustomCryptoKey& source, bool publicOnly,
                const TKvCryptoProperties&) const override {
        const auto* other = dynamic_cast<const TQoPkcs11CryptoKey*>(&source);
        // The public halves must agree in every field, which also keeps an RSA key from equalling
        // an EC key. Bits is left out of the comparison.
        if (other == nullptr || other->FAlgorithm != FAlgorithm ||
            other->FPublic.Modulus != FPublic.Modulus ||
            other->FPublic.PublicExponent != FPublic.PublicExponent ||
            other->FPublic.Curve != FPublic.Curve || other->FPublic.Point != FPublic.Point)
            return false;
        // The secret parts are compared by identity of the shared object, not by handle or label.
        // A key and its Clone are equal; two objects loaded separately for the same token key are
        // not, unless publicOnly is set.
        return publicOnly || other->FObject == FObject;
    }
    void Persistentiate() override {}

  private:
    std::shared_ptr<TKvPkcs11KeyObject> FObject;
    TKvPkcs11PublicKey FPublic;
    int FAlgorithm;
    int FBits;
};

// State of one signature between SignInit and SignFinal. It copies what it needs from the key,
// including a share of the token object, so resetting or releasing the key in between does not
// disturb it. SignInit builds it only for a key with IsSecret, which is why FKey is used below
// without a null test.
class TQoPkcs11SignContext : public TQoCustomCryptoContext {
  public:
    TQoPkcs11SignContext(TQoCustomCryptoProvider* provider, const TQoPkcs11CryptoKey& key,
                         TKvSignRequest request, CK_MECHANISM_TYPE mechanism)
        : TQoCustomCryptoContext(provider),
          FKey(key.Object()),
          FPublic(key.Public()),
          FAlgorithm(key.Algorithm()),
          FBits(key.Bits()),
          FRequest(std::move(request)),
          FMechanism(mechanism) {}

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
    // Ignored, since request and mechanism were settled together in SignInit; changing one later
    // would no longer fit the other.
    void SetContextProp(ByteView, ByteView) override {}
    std::unique_ptr<TQoCustomCryptoContext> Clone(const TKvCryptoProperties&) const override {
        throw EQoCryptoProviderError(ERROR_CP_CANNOT_CLONE_CONTEXT, "Cannot clone a context");
    }
    // The input length plays no part, because a signature's size depends on the key alone.
    size_t EstimateOutputSize(size_t) const override { return SignatureSize(); }

    // The longest signature handed out: the RSA value, or the DER form of ECDSA's (r, s).
    size_t SignatureSize() const {
        // An upper bound for the DER form: up to 3 bytes of SEQUENCE header, and for each INTEGER
        // a tag, a length and a possible leading zero before the number. With a 32-byte order that
        // is 3 + 2 * (3 + 32) = 73, and the real signature is usually a little shorter.
        if (const TKvECCurveInfo* curve = ECCurveInfo(FPublic.Curve); FAlgorithm == algEC && curve)
            return 3 + 2 * (3 + curve->OrderBytes);
        // Rounds up to whole bytes: 2048 bits give 256, and 2047 bits give 256 too.
        return (static_cast<size_t>(FBits) + 7) / 8;
    }
    // Keeps the whole message in memory, since the token gets its input in a single call and the
    // same bytes are needed again for the software check.
    void Append(const uint8_t* data, size_t size) {
        FInput.insert(FInput.end(), data, data + size);
    }

    ByteArray Sign() const { return FAlgorithm == algEC ? SignEcdsa() : SignRsa(); }

  private:
    ByteArray SignRsa() const {
        // What the token is given, and the T that the signature must open to.
        ByteArray input = FInput;
        ByteArray expected;
        // The caller hands over a digest and CKM_RSA_PKCS only pads, so the DigestInfo is built
        // here and sent; the signature must open to exactly that.
        if (FRequest.InputIsHash && FRequest.UseAlgorithmPrefix) {
            input = RsaDigestInfo(FRequest.DigestOID, FInput);
            expected = input;
        } else if (FRequest.InputIsHash || !FRequest.UseAlgorithmPrefix) {
            expected = input;
        } else {
            // Here the token hashes the data itself and input stays the plain message. The digest
            // is computed a second time in software, to know what the signature should contain.
            expected = RsaDigestInfo(FRequest.DigestOID,
                                     TQoHashFunction::Hash(FRequest.DigestAlgorithm, FInput));
        }
        const ByteArray signature = TokenSign(input, SignatureSize());
        if (!FPublic.Modulus.empty()) {
            ByteArray opened;
            // Opening the signature with the certificate's modulus and exponent must both succeed
            // and give back the expected bytes. A key that does not match the certificate fails
            // one or the other.
            if (!RsaRecoverPkcs1(signature, FPublic.Modulus, FPublic.PublicExponent, opened) ||
                opened != expected)
                RaiseNotTheCertificatesKey();
        }
        return signature;
    }

    // CKM_ECDSA gets the digest, its hashing siblings the data; both answer r||s, each half
    // as long as the curve's order, which goes out as the DER Ecdsa-Sig-Value.
    ByteArray SignEcdsa() const {
        // CreateTokenECKey insists on a known curve, but ClearPublic on the key object can have
        // emptied the public half before SignInit copied it.
        const TKvECCurveInfo* curve = ECCurveInfo(FPublic.Curve);
        if (curve == nullptr)
            throw EQoCryptoKeyError(ERROR_CP_INVALID_KEY_MATERIAL, "Invalid key material");
        // Raw halves are of fixed length, so a 32-byte order makes 64 bytes. The exact length is
        // tested next, before r and s are cut out as views at fixed offsets into raw.
        const ByteArray raw = TokenSign(FInput, 2 * curve->OrderBytes);
        // A key of another curve answers with halves of another length.
        if (raw.size() != 2 * curve->OrderBytes)
            RaiseNotTheCertificatesKey("the token's ECDSA signature is " +
                                       std::to_string(raw.size()) + " bytes long, where the " +
                                       curve->Name + " key of the certificate makes " +
                                       std::to_string(2 * curve->OrderBytes));
        const ByteView r(raw.data(), curve->OrderBytes);
        const ByteView s(raw.data() + curve->OrderBytes, curve->OrderBytes);
        ByteArray signature = EcdsaEncodeSignature(r, s);
        // The check needs a digest in either case. With a hashing mechanism such as
        // CKM_ECDSA_SHA256 the token got the message, so it is hashed here once more.
        const ByteArray digest =
            FRequest.InputIsHash ? FInput : TQoHashFunction::Hash(FRequest.DigestAlgorithm, FInput);
        // Zero is the only result that counts as verified. The DER form is what gets checked, so
        // the encoding step is covered along with the token's answer.
        if (EcdsaVerifyDigest(FPublic.Curve, FPublic.Point, digest, signature) != 0)
            RaiseNotTheCertificatesKey();
        return signature;
    }

    // The login is passed as a callback because PKCS#11 ties a CKU_CONTEXT_SPECIFIC login to an
    // operation that has already been initialised; the session, not this method, decides when to
    // run it.
    ByteArray TokenSign(ByteView input, size_t signatureSize) const {
        const TKvPkcs11KeyObject& key = *FKey;
        try {
            return key.Session->Sign(FMechanism, key.Handle, input, signatureSize,
                                     [&] { ContextLogin(key); });
        } catch (const EQoPkcs11Error& e) {
            // Only a plain operation failure is reworded with the key's label and the mechanism.
            // Others, such as the PIN errors ContextLogin raises, go on unchanged so that the
            // caller still sees their kind.
            if (e.Failure() != pkfOperation) throw;
            throw EQoPkcs11Error(pkfOperation,
                                 "the token failed to sign with the key \"" + key.Label + "\" (" +
                                     Pkcs11MechanismName(FMechanism) + "): " + e.what(),
                                 e.Result());
        }
    }

    // Uses its own failure kind, pkfCertificate, so that a certificate paired with the wrong key
    // can be told from a token that failed to sign.
    [[noreturn]] void RaiseNotTheCertificatesKey(
        const std::string& why =
            "the token's signature does not verify with the certificate's public key") const {
        throw EQoPkcs11Error(pkfCertificate, "the certificate does not belong to the key \"" +
                                                 FKey->Label + "\": " + why);
    }

    // Does nothing for a key without AlwaysAuthenticate. Otherwise it logs in for the one
    // signature under way, and every result other than success of the login is sorted into a
    // locked PIN, a refused PIN or whatever CheckPkcs11 makes of it.
    static void ContextLogin(const TKvPkcs11KeyObject& key) {
        if (!key.AlwaysAuthenticate) return;
        const TKvPkcs11Credentials* credentials = key.Credentials.get();
        // Points at the PIN inside the shared credentials, so no further copy of it is made. Null
        // stands for the reader's PIN pad, also when the key has no credentials at all.
        const SecureString* pin = credentials && credentials->Pin ? &*credentials->Pin : nullptr;
        if (pin == nullptr && credentials && credentials->OnPinPadLogin)
            credentials->OnPinPadLogin();
        // Must come after OnPinPadLogin: the user has to be told to type the PIN before the login
        // starts waiting for it.
        const CK_RV result = key.Session->Login(CKU_CONTEXT_SPECIFIC, pin);
        // Kept apart from a refused PIN, because another try with a different PIN cannot help once
        // the token has locked it.
        if (result == CKR_PIN_LOCKED)
            throw EQoPkcs11Error(pkfPinLocked,
                                 "the token locked the PIN of the key \"" + key.Label +
                                     "\": " + Pkcs11ResultText(result),
                                 result);
        if (result == CKR_PIN_INCORRECT || result == CKR_PIN_INVALID ||
            result == CKR_PIN_LEN_RANGE || result == CKR_PIN_EXPIRED)
            throw EQoPkcs11Error(pkfPin,
                                 "the token refused the PIN for the key \"" + key.Label +
                                     "\": " + Pkcs11ResultText(result),
                                 result);
        CheckPkcs11(result, "C_Login for the key");
    }

    // Holds a share of the token object, and through it the session, for as long as the context
    // lives.
    std::shared_ptr<TKvPkcs11KeyObject> FKey;
    TKvPkcs11PublicKey FPublic;
    int FAlgorithm;
    int FBits;
    TKvSignRequest FRequest;
    CK_MECHANISM_TYPE FMechanism;
    // Grows with each SignUpdate that carries a buffer. Signing reads it without clearing it.
    ByteArray FInput;
};

// Whether a request for algorithm (RSA, or EC / ECDSA) is one the key makes.
bool SignsWith(const TQoPkcs11CryptoKey& key, int algorithm) {
    // Key objects carry algEC, while a request may name either the key type or the signature
    // algorithm; both are accepted.
    if (key.Algorithm() == algEC) return algorithm == algEC || algorithm == algECDSA;
    return algorithm == algRSA;
}

TQoPkcs11SignContext& SignContext(TQoCustomCryptoContext& context) {
    // Casting the pointer rather than the reference gives null for a foreign context, which
    // becomes the provider's own error and not std::bad_cast.
    auto* sign = dynamic_cast<TQoPkcs11SignContext*>(&context);
    if (sign == nullptr) throw EQoCryptoProviderError(ERROR_CP_INVALID_CONTEXT, "Invalid context");
    return *sign;
}

}  // namespace

std::optional<CK_MECHANISM_TYPE> Pkcs11SignMechanism(CK_KEY_TYPE keyType, bool inputIsHash,
                                                     int digestAlgorithm) {
    // Has to come first: below this line whatever is not EC is treated as RSA.
    if (keyType != CKK_RSA && keyType != CKK_EC) return std::nullopt;
    const bool ec = keyType == CKK_EC;
    // The digest algorithm is not looked at here, as the token only sees bytes that are already
    // hashed or wrapped.
    if (inputIsHash) return ec ? CKM_ECDSA : CKM_RSA_PKCS;
    static const struct {
        int Digest;
        CK_MECHANISM_TYPE Rsa, Ec;
    } kHashAndSign[] = {
        {algSHA1, CKM_SHA1_RSA_PKCS, CKM_ECDSA_SHA1},
        {algSHA224, CKM_SHA224_RSA_PKCS, CKM_ECDSA_SHA224},
        {algSHA256, CKM_SHA256_RSA_PKCS, CKM_ECDSA_SHA256},
        {algSHA384, CKM_SHA384_RSA_PKCS, CKM_ECDSA_SHA384},
        {algSHA512, CKM_SHA512_RSA_PKCS, CKM_ECDSA_SHA512},
    };
    // For example, CKK_EC with algSHA384 gives CKM_ECDSA_SHA384. A digest that is not in the table
    // gives nothing, which reaches the caller as a request the token cannot serve.
    for (const auto& entry : kHashAndSign)
        if (entry.Digest == digestAlgorithm) return ec ? entry.Ec : entry.Rsa;
    return std::nullopt;
}

std::string Pkcs11MechanismName(CK_MECHANISM_TYPE mechanism) {
    // Covers the mechanisms Pkcs11SignMechanism can return. One added there needs a row here too,
    // or error messages show it as a decimal number.
    static const struct {
        CK_MECHANISM_TYPE Mechanism;
        const char* Name;
    } kNames[] = {
        {CKM_RSA_PKCS, "CKM_RSA_PKCS"},
        {CKM_SHA1_RSA_PKCS, "CKM_SHA1_RSA_PKCS"},
        {CKM_SHA224_RSA_PKCS, "CKM_SHA224_RSA_PKCS"},
        {CKM_SHA256_RSA_PKCS, "CKM_SHA256_RSA_PKCS"},
        {CKM_SHA384_RSA_PKCS, "CKM_SHA384_RSA_PKCS"},
        {CKM_SHA512_RSA_PKCS, "CKM_SHA512_RSA_PKCS"},
        {CKM_ECDSA, "CKM_ECDSA"},
        {CKM_ECDSA_SHA1, "CKM_ECDSA_SHA1"},
        {CKM_ECDSA_SHA224, "CKM_ECDSA_SHA224"},
        {CKM_ECDSA_SHA256, "CKM_ECDSA_SHA256"},
        {CKM_ECDSA_SHA384, "CKM_ECDSA_SHA384"},
        {CKM_ECDSA_SHA512, "CKM_ECDSA_SHA512"},
    };
    for (const auto& entry : kNames)
        if (entry.Mechanism == mechanism) return entry.Name;
    return "mechanism " + std::to_string(mechanism);
}

bool Pkcs11KeyOffers(const TKvPkcs11KeyObject& key, CK_MECHANISM_TYPE mechanism) {
    // A module that keeps its list to itself is trusted with the plain mechanism only; the
    // token's own answer at C_SignInit is final either way.
    if (!key.Mechanisms) return mechanism == (key.KeyType == CKK_EC ? CKM_ECDSA : CKM_RSA_PKCS);
    // A list that is present but empty offers nothing, unlike a missing list, which still allows
    // the plain mechanism.
    return std::find(key.Mechanisms->begin(), key.Mechanisms->end(), mechanism) !=
           key.Mechanisms->end();
}

TQoPkcs11CryptoProvider::TQoPkcs11CryptoProvider()
    : TQoCustomCryptoProvider(std::make_unique<TQoCustomCryptoProviderOptions>()) {}

TQoPkcs11CryptoProvider::~TQoPkcs11CryptoProvider() = default;

// The size comes from the token object, which therefore must not be null, and is read before
// object is moved away. Modulus and exponent are copied, so the caller's views need not outlive
// the call.
std::unique_ptr<TQoCustomCryptoKey> TQoPkcs11CryptoProvider::CreateTokenKey(
    std::shared_ptr<TKvPkcs11KeyObject> object, ByteView modulus, ByteView publicExponent) {
    const int bits = object->Bits;
    TKvPkcs11PublicKey publicKey;
    publicKey.Modulus.assign(modulus.begin(), modulus.end());
    publicKey.PublicExponent.assign(publicExponent.begin(), publicExponent.end());
    return std::make_unique<TQoPkcs11CryptoKey>(this, std::move(object), std::move(publicKey),
                                                algRSA, bits);
}

// Refuses a curve without table entry or an empty point, as the ECDSA check could not work without
// them. The size is the bit length of the curve's order and not the token object's Bits.
std::unique_ptr<TQoCustomCryptoKey> TQoPkcs11CryptoProvider::CreateTokenECKey(
    std::shared_ptr<TKvPkcs11KeyObject> object, TKvECCurve curve, ByteView point) {
    const TKvECCurveInfo* info = ECCurveInfo(curve);
    if (info == nullptr || point.empty())
        throw EQoCryptoKeyError(ERROR_CP_INVALID_KEY_MATERIAL, "Invalid key material");
    TKvPkcs11PublicKey publicKey;
    publicKey.Curve = curve;
    publicKey.Point.assign(point.begin(), point.end());
    return std::make_unique<TQoPkcs11CryptoKey>(this, std::move(object), std::move(publicKey),
                                                algEC, info->OrderBits);
}

// Speaks of the algorithm alone; whether a given key can serve a given request is for
// IsOperationSupported to say.
bool TQoPkcs11CryptoProvider::IsAlgorithmSupported(int algorithm, int) const {
    return algorithm == algRSA || algorithm == algEC || algorithm == algECDSA;
}

// Makes the same tests as SignInit but answers false where that raises, so a signer can try one
// form and then another. If a token lists only CKM_SHA256_RSA_PKCS, a request with propInputIsHash
// needs CKM_RSA_PKCS and gets false; the same request over the data with SHA-256 gets true.
bool TQoPkcs11CryptoProvider::IsOperationSupported(int operation, int algorithm, int,
                                                   const TQoCustomCryptoKey* key,
                                                   const TKvCryptoProperties& params) const {
    if (operation != opSignDetached || !OwnsObject(key)) return false;
    const auto* tokenKey = dynamic_cast<const TQoPkcs11CryptoKey*>(key);
    if (tokenKey == nullptr || !tokenKey->IsSecret() || !SignsWith(*tokenKey, algorithm))
        return false;
    return MechanismFor(*tokenKey->Object(), ReadSignRequest(params)).has_value();
}

std::unique_ptr<TQoCustomCryptoKey> TQoPkcs11CryptoProvider::CreateKey(int algorithm, int,
                                                                       const TKvCryptoProperties&) {
    // An empty key, as key material makes one before a copy of a token key is put in it; keys
    // themselves come from the token only.
    if (algorithm != algRSA && algorithm != algEC) RaiseUnsupported();
    // Without token object and public half the key reports IsValid() as false and cannot sign.
    return std::make_unique<TQoPkcs11CryptoKey>(this, nullptr, TKvPkcs11PublicKey{}, algorithm, 0);
}

// The algorithm parameters are ignored, so a curve named there has no effect; the empty key has
// eccUnknown.
std::unique_ptr<TQoCustomCryptoKey> TQoPkcs11CryptoProvider::CreateKey(
    ByteView algOID, ByteView, const TKvCryptoProperties& params) {
    return CreateKey(OIDToAlgorithm(algOID, false), 0, params);
}

// Accepts only keys that belong to this provider. The clone shares the token object with the
// original.
std::unique_ptr<TQoCustomCryptoKey> TQoPkcs11CryptoProvider::CloneKey(
    const TQoCustomCryptoKey& key) {
    if (!OwnsObject(&key))
        throw EQoCryptoKeyError(ERROR_CP_INVALID_KEY_MATERIAL, "Invalid key material");
    return key.Clone();
}

// Leaves a key of another provider untouched and still in the caller's pointer. Releasing a key
// here drops one share of the token object; the key on the token itself is not deleted.
void TQoPkcs11CryptoProvider::ReleaseKey(std::unique_ptr<TQoCustomCryptoKey>& key) {
    if (key && OwnsObject(key.get())) key.reset();
}

std::unique_ptr<TQoCustomCryptoContext> TQoPkcs11CryptoProvider::EncryptInit(
    int, int, TQoCustomCryptoKey*, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
std::unique_ptr<TQoCustomCryptoContext> TQoPkcs11CryptoProvider::EncryptInit(
    ByteView, ByteView, int, TQoCustomCryptoKey*, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
std::unique_ptr<TQoCustomCryptoContext> TQoPkcs11CryptoProvider::DecryptInit(
    int, int, TQoCustomCryptoKey*, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
std::unique_ptr<TQoCustomCryptoContext> TQoPkcs11CryptoProvider::DecryptInit(
    ByteView, ByteView, int, TQoCustomCryptoKey*, const TKvCryptoProperties&) {
    RaiseUnsupported();
}

std::unique_ptr<TQoCustomCryptoContext> TQoPkcs11CryptoProvider::SignInit(
    int algorithm, TQoCustomCryptoKey* key, bool detached, const TKvCryptoProperties& params) {
    const auto* tokenKey = dynamic_cast<const TQoPkcs11CryptoKey*>(key);
    // The null test stands before the uses of tokenKey, which the short-circuit relies on. A key
    // without a token object, such as one from ClonePublic, is refused here.
    if (!detached || tokenKey == nullptr || !OwnsObject(key) || !tokenKey->IsSecret() ||
        !SignsWith(*tokenKey, algorithm))
        RaiseUnsupported();
    TKvSignRequest request = ReadSignRequest(params);
    const std::optional<CK_MECHANISM_TYPE> mechanism = MechanismFor(*tokenKey->Object(), request);
    // A separate error from the one above: the key could sign, but not in the form asked for, and
    // the caller may succeed with another digest or with the data itself.
    if (!mechanism)
        throw EQoPkcs11Error(pkfMechanism,
                             "the token offers no mechanism that signs this request with the key");
    // The request is moved only now, after MechanismFor has read it. Nothing has been sent to the
    // token up to this point.
    return std::make_unique<TQoPkcs11SignContext>(this, *tokenKey, std::move(request), *mechanism);
}

// Checking a signature is not offered even for a key that has its public half; the checks in
// SignRsa and SignEcdsa call the RSA and EC functions directly.
std::unique_ptr<TQoCustomCryptoContext> TQoPkcs11CryptoProvider::VerifyInit(
    int, TQoCustomCryptoKey*, const uint8_t*, size_t, const TKvCryptoProperties&) {
    RaiseUnsupported();
}

void TQoPkcs11CryptoProvider::EncryptUpdate(TQoCustomCryptoContext&, const uint8_t*, size_t,
                                            uint8_t*, size_t&, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
void TQoPkcs11CryptoProvider::DecryptUpdate(TQoCustomCryptoContext&, const uint8_t*, size_t,
                                            uint8_t*, size_t&, const TKvCryptoProperties&) {
    RaiseUnsupported();
}

void TQoPkcs11CryptoProvider::SignUpdate(TQoCustomCryptoContext& context, const uint8_t* inBuffer,
                                         size_t inSize, uint8_t* outBuffer, size_t& outSize,
                                         const TKvCryptoProperties&) {
    TQoPkcs11SignContext& sign = SignContext(context);
    // As the built-in provider: a call without a buffer is a size query (one byte, so that
    // the caller comes back with room), the call with a buffer hands over the input.
    if (outBuffer == nullptr || outSize == 0) {
        outSize = 1;
        return;
    }
    // Null input adds nothing. No signature bytes come out of an update, so outSize goes back as
    // 0.
    if (inBuffer != nullptr) sign.Append(inBuffer, inSize);
    outSize = 0;
}

void TQoPkcs11CryptoProvider::VerifyUpdate(TQoCustomCryptoContext&, const uint8_t*, size_t,
                                           uint8_t*, size_t&, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
void TQoPkcs11CryptoProvider::EncryptFinal(TQoCustomCryptoContext&, uint8_t*, size_t&,
                                           const TKvCryptoProperties&) {
    RaiseUnsupported();
}
void TQoPkcs11CryptoProvider::DecryptFinal(TQoCustomCryptoContext&, uint8_t*, size_t&,
                                           const TKvCryptoProperties&) {
    RaiseUnsupported();
}

void TQoPkcs11CryptoProvider::SignFinal(TQoCustomCryptoContext& context, uint8_t* buffer,
                                        size_t& size, const TKvCryptoProperties&) {
    TQoPkcs11SignContext& sign = SignContext(context);
    // Compares against the upper bound, so a size query ends here without a login or a signature.
    // For an EC key with a 32-byte order the caller is asked for 73 bytes even if the signature
    // turns out shorter.
    if (!CheckOutputBuffer(buffer, size, sign.SignatureSize())) return;
    const ByteArray signature = sign.Sign();
    // The true length is known only after signing, so it is held against the caller's room once
    // more before memcpy writes.
    if (signature.size() > size)
        throw EQoCryptoProviderError(ERROR_CP_BUFFER_TOO_SMALL, "Buffer too small");
    std::memcpy(buffer, signature.data(), signature.size());
    // Reports the real length, which for ECDSA can be below the size announced by the query.
    size = signature.size();
}

TKvPublicKeyVerificationResult TQoPkcs11CryptoProvider::VerifyFinal(TQoCustomCryptoContext&,
                                                                    const TKvCryptoProperties&) {
    RaiseUnsupported();
}

// The hashing that signing needs goes through TQoHashFunction, so no hash context of this provider
// is involved.
std::unique_ptr<TQoCustomCryptoContext> TQoPkcs11CryptoProvider::HashInit(
    int, TQoCustomCryptoKey*, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
std::unique_ptr<TQoCustomCryptoContext> TQoPkcs11CryptoProvider::HashInit(
    ByteView, ByteView, TQoCustomCryptoKey*, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
void TQoPkcs11CryptoProvider::HashUpdate(TQoCustomCryptoContext&, const void*, size_t,
                                         const TKvCryptoProperties&) {
    RaiseUnsupported();
}
ByteArray TQoPkcs11CryptoProvider::HashFinal(TQoCustomCryptoContext&, const TKvCryptoProperties&) {
    RaiseUnsupported();
}

// Destroys the context along with its collected input and its share of the token object; an empty
// pointer is fine.
void TQoPkcs11CryptoProvider::ReleaseCryptoContext(
    std::unique_ptr<TQoCustomCryptoContext>& context) {
    context.reset();
}

void TQoPkcs11CryptoProvider::RandomInit(const void*, size_t, const TKvCryptoProperties&) {
    RaiseUnsupported();
}
void TQoPkcs11CryptoProvider::RandomSeed(const void*, size_t) { RaiseUnsupported(); }
void TQoPkcs11CryptoProvider::RandomGenerate(void*, size_t) { RaiseUnsupported(); }
int32_t TQoPkcs11CryptoProvider::RandomGenerate(int32_t) { RaiseUnsupported(); }

}  // namespace tessary
