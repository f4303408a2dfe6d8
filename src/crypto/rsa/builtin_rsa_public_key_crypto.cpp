// The built-in provider's RSA operation object.
#include "crypto/rsa/builtin_rsa_public_key_crypto.h"

#include <algorithm>

#include "crypto/rsa/rsa_primitives.h"
#include "util/errors.h"
#include "util/oid.h"

namespace tessary {

namespace {

constexpr uint8_t kSchemePKCS1[] = {'p', 'k', 'c', 's', '#', '1'};
constexpr uint8_t kSchemeOAEP[] = {'o', 'a', 'e', 'p'};
constexpr uint8_t kSchemePSS[] = {'p', 's', 's'};

// The noreturn mark on these helpers lets them serve as guards: RSAKey, for one, dereferences its
// pointer right after the BadKeyMaterial check.
[[noreturn]] void Raise(int code, const char* message) {
    throw EQoBuiltInCryptoProviderError(code, message);
}
[[noreturn]] void UnsupportedOperation() {
    Raise(ERROR_CP_UNSUPPORTED_OPERATION, "Unsupported operation");
}
[[noreturn]] void BadKeyMaterial() { Raise(ERROR_CP_INVALID_KEY_MATERIAL, "Bad key material"); }
[[noreturn]] void SigningFailed() { Raise(ERROR_CP_PRIMITIVE_FAILED, "Signing failed"); }

// Plain rsaEncryption counts too; it names no hash, and DigestAlgorithm treats that case
// separately.
bool IsPKCS1SignatureOID(ByteView oid) {
    for (const ByteArray* known :
         {&OID_RSA_ENCRYPTION, &OID_MD2_WITH_RSA, &OID_MD5_WITH_RSA, &OID_SHA1_WITH_RSA,
          &OID_SHA1_WITH_RSA_OIW, &OID_SHA224_WITH_RSA, &OID_SHA256_WITH_RSA, &OID_SHA384_WITH_RSA,
          &OID_SHA512_WITH_RSA})
        if (SameBytes(oid, *known)) return true;
    return false;
}

}  // namespace

void TQoBuiltInPublicKeyCrypto::Reset() {
    FOutput.clear();
    FFinished = false;
    FInputIsHash = false;
}

TQoBuiltInRSAPublicKeyCrypto::TQoBuiltInRSAPublicKeyCrypto(TQoCustomCryptoProvider* provider)
    : TQoBuiltInRSAPublicKeyCrypto(provider, ByteView(OID_RSA_ENCRYPTION)) {}

TQoBuiltInRSAPublicKeyCrypto::TQoBuiltInRSAPublicKeyCrypto(TQoCustomCryptoProvider* provider,
                                                           ByteView oid)
    : TQoBuiltInPublicKeyCrypto(provider) {
    // Reset has to come first, since it puts FCryptoType and the support flags back to the PKCS#1
    // defaults that the branches below then replace.
    Reset();
    if (IsPKCS1SignatureOID(oid)) {
        SetCryptoType(rsapktPKCS1);
    } else if (SameBytes(oid, OID_RSASSA_PSS)) {
        SetCryptoType(rsapktPSS);
    } else if (SameBytes(oid, OID_RSAES_OAEP)) {
        SetCryptoType(rsapktOAEP);
    } else {
        throw EQoBuiltInCryptoProviderError(ERROR_CP_UNSUPPORTED_ALGORITHM,
                                            "Unsupported algorithm (%s)", OidToText(oid));
    }
    // Must follow SetCryptoType, which stores the general OID of the scheme. For SHA-256 with RSA,
    // FOID is first rsaEncryption and then the given OID, from which DigestAlgorithm later derives
    // the hash.
    FOID.assign(oid.begin(), oid.end());
    FHashAlgorithm = algUnknown;
}

// Same scheme choice as the OID constructor, made by number. For the combined hash algorithms the
// specific OID replaces the general one after SetCryptoType, so that the hash is not lost.
TQoBuiltInRSAPublicKeyCrypto::TQoBuiltInRSAPublicKeyCrypto(TQoCustomCryptoProvider* provider,
                                                           int alg)
    : TQoBuiltInPublicKeyCrypto(provider) {
    Reset();
    if (alg == certAlgRSAEncryption) {
        SetCryptoType(rsapktPKCS1);
    } else if ((alg >= certAlgMD2RSA && alg <= certAlgSHA1RSA) ||
               (alg >= certAlgSHA224RSA && alg <= certAlgSHA512RSA)) {
        SetCryptoType(rsapktPKCS1);
        FOID = SignatureAlgorithmToOID(alg);
    } else if (alg == certAlgRSAPSS) {
        SetCryptoType(rsapktPSS);
    } else if (alg == certAlgRSAOAEP) {
        SetCryptoType(rsapktOAEP);
    } else {
        throw EQoBuiltInCryptoProviderError(ERROR_CP_UNSUPPORTED_ALGORITHM,
                                            "Unsupported algorithm (%d)", alg);
    }
    FHashAlgorithm = algUnknown;
}

bool TQoBuiltInRSAPublicKeyCrypto::IsAlgorithmSupported(int alg) {
    // The range tests rest on the numeric order of the constants, so a new algorithm value inside
    // a range is accepted without any change here.
    return alg == algRSA || (alg >= certAlgRSAEncryption && alg <= certAlgSHA1RSA) ||
           (alg >= certAlgSHA224RSA && alg <= certAlgRSAOAEP);
}

bool TQoBuiltInRSAPublicKeyCrypto::IsAlgorithmSupported(ByteView oid) {
    return IsPKCS1SignatureOID(oid) || SameBytes(oid, OID_RSASSA_PSS) ||
           SameBytes(oid, OID_RSAES_OAEP);
}

// Leaves FOID and FHashAlgorithm alone; the constructors settle both after this call.
void TQoBuiltInRSAPublicKeyCrypto::Reset() {
    TQoBuiltInPublicKeyCrypto::Reset();
    FSupportsEncryption = true;
    FSupportsSigning = true;
    FUseAlgorithmPrefix = true;
    FCryptoType = rsapktPKCS1;
    FSaltSize = 0;
    FHashFuncOID.clear();
    FMGFAlgorithm = 0;
    FTrailerField = 0;
    FAutoVerifyCreatedSignatures = true;
}

// The type also fixes the OID and what the object supports.
void TQoBuiltInRSAPublicKeyCrypto::SetCryptoType(TKvBuiltInRSAPublicKeyCryptoType value) {
    // Overwrites FOID, so a hash named only by the former OID is forgotten: an object made for
    // SHA-256 with RSA and then set to PKCS#1 falls back to SHA-1 unless FHashAlgorithm is set.
    // The default branch serves rsapktPKCS1 and would serve rsapktSSL3.
    FCryptoType = value;
    switch (value) {
        case rsapktPSS:
            FOID = OID_RSASSA_PSS;
            FSupportsEncryption = false;
            FSupportsSigning = true;
            break;
        case rsapktOAEP:
            FOID = OID_RSAES_OAEP;
            FSupportsEncryption = true;
            FSupportsSigning = false;
            break;
        default:
            FOID = OID_RSA_ENCRYPTION;
            FSupportsEncryption = true;
            FSupportsSigning = true;
            break;
    }
}

// A null key is let through here; the operations that need one fail later in RSAKey.
void TQoBuiltInRSAPublicKeyCrypto::SetKeyMaterial(TQoBuiltInCryptoKey* key) {
    if (key && key->Algorithm() != algRSA) BadKeyMaterial();
    TQoBuiltInPublicKeyCrypto::SetKeyMaterial(key);
}

// The cast gives null both for a missing key and for a key of another class, so one check covers
// the two.
TQoBuiltInRSACryptoKey& TQoBuiltInRSAPublicKeyCrypto::RSAKey() const {
    auto* key = dynamic_cast<TQoBuiltInRSACryptoKey*>(FKeyMaterial);
    if (!key) BadKeyMaterial();
    return *key;
}

// The options come from the provider of the key, not from that of this object. Null means no key
// or a different kind of provider, and ComputeSignature then treats its options as off.
const TQoBuiltInCryptoProviderOptions* TQoBuiltInRSAPublicKeyCrypto::BuiltInOptions() const {
    auto* provider = FKeyMaterial
                         ? dynamic_cast<TQoBuiltInCryptoProvider*>(FKeyMaterial->CryptoProvider())
                         : nullptr;
    return provider ? &provider->BuiltInOptions() : nullptr;
}

// An explicitly set hash wins, then plain rsaEncryption means SHA-1, and otherwise the signature
// OID decides, such as SHA-256 for SHA-256 with RSA.
int TQoBuiltInRSAPublicKeyCrypto::DigestAlgorithm() const {
    if (FHashAlgorithm != algUnknown) return FHashAlgorithm;
    if (SameBytes(FOID, OID_RSA_ENCRYPTION)) return algSHA1;
    return SignatureToDigestAlgorithm(OIDToSignatureAlgorithm(FOID));
}

// Starts a signature: SignUpdate and SignFinal follow. The hash function is created here, so
// FInputIsHash and the hash algorithm must be set before this call.
void TQoBuiltInRSAPublicKeyCrypto::SignInit(bool) {
    if (!FSupportsSigning) UnsupportedOperation();
    if (!RSAKey().IsSecret()) BadKeyMaterial();
    FSpool.clear();
    FOutput.clear();
    FFinished = false;
    FHashFunction.reset();
    if (!FInputIsHash) FHashFunction = std::make_unique<TQoBuiltInHashFunction>(DigestAlgorithm());
}

void TQoBuiltInRSAPublicKeyCrypto::SignUpdate(const uint8_t* in, size_t inSize) {
    if (inSize == 0) return;
    // Without a hash function the input is the digest itself, possibly in pieces, and is collected
    // in FSpool. VerifyUpdate shares this path.
    if (FInputIsHash || !FHashFunction)
        FSpool.insert(FSpool.end(), in, in + inSize);
    else
        FHashFunction->Update(in, inSize);
}

// Wraps the digest as the scheme demands, applies the private key, checks the result if asked to
// and pads it. The digest must already be final; nothing is hashed here.
ByteArray TQoBuiltInRSAPublicKeyCrypto::ComputeSignature(const ByteArray& digest) {
    TQoBuiltInRSACryptoKey& key = RSAKey();
    if (FCryptoType != rsapktPKCS1 && FCryptoType != rsapktSSL3) UnsupportedOperation();
    if (key.KeyFormat() != rsaPKCS1)
        Raise(ERROR_CP_INVALID_KEY_MATERIAL, "Invalid key material type");
    ByteArray t = digest;
    // PKCS#1 signs a DigestInfo, which names the hash beside the digest: a 32-byte SHA-256 digest
    // becomes 51 bytes. For rsapktSSL3, or with the prefix turned off, the bare digest is signed.
    if (FCryptoType == rsapktPKCS1 && FUseAlgorithmPrefix) {
        const int alg = DigestAlgorithm();
        // FHashFuncOID changes only the OID written into the prefix, not the hash that SignUpdate
        // runs.
        const ByteArray oid = FHashFuncOID.empty() ? DigestAlgorithmToOID(alg) : FHashFuncOID;
        if (oid.empty())
            throw EQoBuiltInCryptoProviderError(ERROR_CP_UNSUPPORTED_ALGORITHM,
                                                "Unsupported algorithm (%d)", alg);
        t = RsaDigestInfo(oid, digest);
    }
    const SecureBytes& blob = key.KeyBlob();
    if (blob.empty()) Raise(ERROR_CP_SECRET_KEY_NOT_FOUND, "Secret key not found");

    const TQoBuiltInCryptoProviderOptions* options = BuiltInOptions();
    // Stays null, and the signature is made without blinding, unless the option is on and the key
    // has initialised its blinding state.
    TQoRSAAntiTimingParams* blinding = nullptr;
    if (options && options->UseTimingAttackProtection() && key.AntiTimingParams().Initialized())
        blinding = &key.AntiTimingParams();
    ByteArray signature;
    if (!RsaSignPkcs1(t, blob.View(), blinding, signature)) SigningFailed();
    // Checks the new signature against the same t before it is handed out, so a miscalculation
    // ends in an error instead of a bad signature.
    if (FAutoVerifyCreatedSignatures && !RsaCheckPkcs1(t, blob.View(), signature)) SigningFailed();
    // Restores leading zeros: with a 256-byte modulus, a 255-byte signature gets one zero byte in
    // front.
    if (options && options->AlignEncryptedDataToKeyLength() && signature.size() < key.M().size())
        signature.insert(signature.begin(), key.M().size() - signature.size(), 0);
    return signature;
}

void TQoBuiltInRSAPublicKeyCrypto::SignFinal(uint8_t* out, size_t& outSize) {
    // The signature is computed once and kept in FOutput. A caller can therefore ask for the size
    // first and fetch the bytes in a second call, although finishing the hash uses it up. SignInit
    // starts over.
    if (!FFinished) {
        ByteArray digest;
        if (FInputIsHash || !FHashFunction) {
            digest = FSpool;
        } else {
            digest = FHashFunction->Finish();
            FHashFunction.reset();
        }
        FOutput.clear();
        WriteToOutput(ComputeSignature(digest));
        FFinished = true;
    }
    if (!CheckOutputBuffer<EQoBuiltInCryptoProviderError>(out, outSize, FOutput.size())) return;
    std::copy(FOutput.begin(), FOutput.end(), out);
    outSize = FOutput.size();
}

// Takes the signature before the data: it recovers the signed block with the public key, stores
// the expected digest in FSignature and prepares the hash for VerifyUpdate. Errors in the
// signature's structure are thrown here, while a digest that differs shows only in the result of
// VerifyFinal.
void TQoBuiltInRSAPublicKeyCrypto::VerifyInit(bool, const uint8_t* signature,
                                              size_t signatureSize) {
    if (!FSupportsSigning) UnsupportedOperation();
    TQoBuiltInRSACryptoKey& key = RSAKey();
    if (!key.IsPublic()) BadKeyMaterial();
    if (FCryptoType != rsapktPKCS1) UnsupportedOperation();
    if (key.KeyFormat() != rsaPKCS1)
        Raise(ERROR_CP_INVALID_KEY_MATERIAL, "Invalid key material type");
    FSpool.clear();
    FSignature.clear();
    FHashFunction.reset();
    FFinished = false;

    ByteArray t;
    const ByteView sig = signature ? ByteView(signature, signatureSize) : ByteView();
    if (!RsaRecoverPkcs1(sig, key.M(), key.E(), t))
        throw EQoCryptoProviderInvalidSignatureError("Invalid signature");

    int alg = DigestAlgorithm();
    if (FUseAlgorithmPrefix) {
        ByteArray oid, digest;
        if (!RsaParseDigestInfo(t, oid, digest))
            Raise(ERROR_CP_UNSUPPORTED_OPERATION, "Bad signature formatting");
        // The OID inside the block is looked up as a digest first and then as a signature
        // algorithm.
        int carried = OIDToDigestAlgorithm(oid);
        if (carried == algUnknown)
            carried = SignatureToDigestAlgorithm(OIDToSignatureAlgorithm(oid));
        // With no hash set, the one named in the signature is adopted and stays set on this
        // object; with one set, the two must agree.
        if (FHashAlgorithm == algUnknown) {
            FHashAlgorithm = carried;
        } else if (FHashAlgorithm != carried) {
            throw EQoBuiltInCryptoProviderError(ERROR_CP_UNSUPPORTED_ALGORITHM,
                                                "Hash algorithm mismatch (%d)", carried);
        }
        alg = carried;
        // Only the canonical encodings: NULL parameters, or the parameters left out.
        const ByteArray digestOid = DigestAlgorithmToOID(carried);
        // The block is built again from the parsed digest and compared whole, so extra bytes or an
        // unusual encoding that the parser might let pass are refused.
        if (digestOid.empty() || (!SameBytes(t, RsaDigestInfo(digestOid, digest)) &&
                                  !SameBytes(t, RsaDigestInfo(digestOid, digest, false))))
            throw EQoCryptoProviderInvalidSignatureError("Invalid signature");
        FSignature = digest;
    } else {
        // Without the prefix there is no hash name to read, so the entire recovered block is the
        // expected digest, and alg stays as DigestAlgorithm chose it.
        FSignature = t;
    }
    if (!FInputIsHash) FHashFunction = std::make_unique<TQoBuiltInHashFunction>(alg);
}

void TQoBuiltInRSAPublicKeyCrypto::VerifyUpdate(const uint8_t* in, size_t inSize) {
    SignUpdate(in, inSize);
}

// Finishing consumes the hash function, so each check needs its own VerifyInit. A mismatch is
// returned as a value, not thrown.
TKvPublicKeyVerificationResult TQoBuiltInRSAPublicKeyCrypto::VerifyFinal() {
    ByteArray digest;
    if (FInputIsHash || !FHashFunction) {
        digest = FSpool;
    } else {
        digest = FHashFunction->Finish();
        FHashFunction.reset();
    }
    FFinished = true;
    return SameBytes(digest, FSignature) ? pkvrSuccess : pkvrInvalidSignature;
}

size_t TQoBuiltInRSAPublicKeyCrypto::EstimateOutputSize(size_t inSize, int operation) const {
    // The size is the modulus length in bytes, 256 for a 2048-bit key. Without a key it is 0, so
    // any non-empty input to encrypt or decrypt is reported as too long.
    const size_t k = FKeyMaterial ? RSAKey().M().size() : 0;
    if ((FCryptoType == rsapktPKCS1 || FCryptoType == rsapktPSS) &&
        (operation == opSign || operation == opVerify))
        Raise(ERROR_CP_UNSUPPORTED_OPERATION, "Only detached signing supported");
    if ((operation == opEncrypt || operation == opDecrypt) && inSize > k)
        Raise(ERROR_CP_UNSUPPORTED_OPERATION, "Input too long");
    return k;
}

// The hash is reported from FHashAlgorithm as stored, not as DigestAlgorithm would derive it.
// rsapktSSL3 is reported as the PKCS#1 scheme, and unknown properties go to the base class.
ByteArray TQoBuiltInRSAPublicKeyCrypto::GetProp(ByteView propID, ByteView defaultValue) const {
    if (SameBytes(propID, propInputIsHash)) return BoolPropValue(FInputIsHash);
    if (SameBytes(propID, propUseAlgorithmPrefix)) return BoolPropValue(FUseAlgorithmPrefix);
    if (SameBytes(propID, propHashFuncOID)) return FHashFuncOID;
    if (SameBytes(propID, propHashAlgorithm)) return DigestAlgorithmToOID(FHashAlgorithm);
    if (SameBytes(propID, propSaltSize)) return IntegerPropValue(FSaltSize);
    if (SameBytes(propID, propTrailerField)) return IntegerPropValue(FTrailerField);
    if (SameBytes(propID, propMGFAlgorithm)) return AlgorithmToOID(FMGFAlgorithm);
    if (SameBytes(propID, propAlgScheme)) {
        switch (FCryptoType) {
            case rsapktOAEP:
                return ByteArray(std::begin(kSchemeOAEP), std::end(kSchemeOAEP));
            case rsapktPSS:
                return ByteArray(std::begin(kSchemePSS), std::end(kSchemePSS));
            default:
                return ByteArray(std::begin(kSchemePKCS1), std::end(kSchemePKCS1));
        }
    }
    return TQoBuiltInPKICryptoWorker::GetProp(propID, defaultValue);
}

void TQoBuiltInRSAPublicKeyCrypto::SetProp(ByteView propID, ByteView value) {
    if (SameBytes(propID, propInputIsHash)) {
        FInputIsHash = BoolFromPropValue(value, FInputIsHash);
    } else if (SameBytes(propID, propUseAlgorithmPrefix)) {
        FUseAlgorithmPrefix = BoolFromPropValue(value, FUseAlgorithmPrefix);
    } else if (SameBytes(propID, propHashFuncOID)) {
        FHashFuncOID.assign(value.begin(), value.end());
    } else if (SameBytes(propID, propHashAlgorithm)) {
        // The hash property also switches the type: the private SSL3 OID selects rsapktSSL3 and
        // leaves FHashAlgorithm unchanged, while another value selects PKCS#1 with that hash.
        // FCryptoType is assigned directly, so FOID is kept.
        if (SameBytes(value, OID_PRIVATE_SSL3)) {
            FCryptoType = rsapktSSL3;
        } else {
            FCryptoType = rsapktPKCS1;
            FHashAlgorithm = OIDToDigestAlgorithm(value);
        }
    } else if (SameBytes(propID, propAlgScheme)) {
        // Goes through SetCryptoType and so replaces FOID and the support flags as well. An
        // unknown scheme raises an error, unlike an unknown format in the key's SetKeyProp.
        if (SameBytes(value, kSchemePKCS1))
            SetCryptoType(rsapktPKCS1);
        else if (SameBytes(value, kSchemeOAEP))
            SetCryptoType(rsapktOAEP);
        else if (SameBytes(value, kSchemePSS))
            SetCryptoType(rsapktPSS);
        else
            throw EQoBuiltInCryptoProviderError(ERROR_CP_UNSUPPORTED_PROPERTY,
                                                "Unsupported property value (%s)",
                                                std::string(value.begin(), value.end()));
    } else if (SameBytes(propID, propSaltSize)) {
        FSaltSize = IntegerFromPropValue(value, FSaltSize);
    } else if (SameBytes(propID, propTrailerField)) {
        FTrailerField = IntegerFromPropValue(value, FTrailerField);
    } else if (SameBytes(propID, propMGFAlgorithm)) {
        FMGFAlgorithm = OIDToAlgorithm(value, false);
    } else {
        TQoBuiltInPKICryptoWorker::SetProp(propID, value);
    }
}

// Makes a PKCS#1 object bound to the key. Reset has turned the check of new signatures on, and it
// stays on unless a built-in provider's options say otherwise; a later Reset turns it on again.
std::unique_ptr<TQoBuiltInPKICryptoWorker> CreateBuiltInRSAPublicKeyCrypto(
    TQoCustomCryptoProvider* provider, TQoBuiltInCryptoKey& key) {
    auto crypto = std::make_unique<TQoBuiltInRSAPublicKeyCrypto>(provider);
    crypto->SetKeyMaterial(&key);
    if (auto* builtIn = dynamic_cast<TQoBuiltInCryptoProvider*>(provider))
        crypto->SetAutoVerifyCreatedSignatures(
            builtIn->BuiltInOptions().AutoVerifyCreatedSignatures());
    return crypto;
}

}  // namespace tessary
