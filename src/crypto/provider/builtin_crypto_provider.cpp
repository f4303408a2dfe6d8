/*
 * Implements the built-in crypto provider, which turns an algorithm constant or OID, a key and a
 * property list into an operation context and then drives that context. An Init call checks
 * support, has NewContext build the worker for the algorithm's family, starts the worker and
 * announces the finished context through Started. Update and Final calls go through CheckContext,
 * which rejects contexts of another provider or of the wrong kind, before they reach the worker.
 * Keys come from CreateKey and are tied to the provider that made them. The random generator is
 * shared by all callers of one provider and guarded by FRandomAccess.
 */
#include "crypto/provider/builtin_crypto_provider.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include "crypto/ec/builtin_ec_crypto_key.h"
#include "crypto/ec/builtin_ecdsa_public_key_crypto.h"
#include "crypto/hash/builtin_hash_function.h"
#include "crypto/hash/mac_key.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/rsa/builtin_rsa_crypto_key.h"
#include "crypto/rsa/builtin_rsa_public_key_crypto.h"
#include "crypto/symmetric/symmetric_provider_worker.h"
#include "platform/platform.h"
#include "util/text.h"

namespace tessary {

namespace {

// The noreturn mark matters: several value-returning functions below end in one of these helpers
// instead of a return statement.
[[noreturn]] void RaiseBuiltIn(int code, const char* message) {
    throw EQoBuiltInCryptoProviderError(code, message);
}

[[noreturn]] void RaiseUnsupportedOperation() {
    RaiseBuiltIn(ERROR_CP_UNSUPPORTED_OPERATION, "Unsupported operation");
}

[[noreturn]] void RaiseInvalidContext() {
    RaiseBuiltIn(ERROR_CP_INVALID_CONTEXT, "Invalid context");
}

// Translates the context's own operation code into the op code that a public-key worker's
// EstimateOutputSize takes. A context whose operation has not been set yet maps to opNone.
int OperationOf(TKvBuiltInCryptoContextOperation operation) {
    switch (operation) {
        case ccoEncrypt:
            return opEncrypt;
        case ccoDecrypt:
            return opDecrypt;
        case ccoSign:
            return opSign;
        case ccoVerify:
            return opVerify;
        case ccoSignDetached:
            return opSignDetached;
        case ccoVerifyDetached:
            return opVerifyDetached;
        case ccoHash:
            return opHash;
        default:
            return opNone;
    }
}

// A dynamic_cast of a null pointer yields null, so a missing key and a key of a foreign class end
// in the same exception, and callers may dereference the result without a further check.
TQoBuiltInCryptoKey* BuiltInKey(TQoCustomCryptoKey* key) {
    auto* builtIn = dynamic_cast<TQoBuiltInCryptoKey*>(key);
    if (builtIn == nullptr) RaiseBuiltIn(ERROR_CP_INVALID_KEY_MATERIAL, "Invalid key material");
    return builtIn;
}

}  // namespace

// ---- options and key base ----

void TQoBuiltInCryptoProviderOptions::Assign(const TQoCustomCryptoProviderOptions& source) {
    // The base options are copied first. The five built-in flags follow only if the source is also
    // a built-in option set; with any other source they keep their current values.
    TQoCustomCryptoProviderOptions::Assign(source);
    if (const auto* s = dynamic_cast<const TQoBuiltInCryptoProviderOptions*>(&source)) {
        FUsePlatformKeyGeneration = s->FUsePlatformKeyGeneration;
        FRollbackToBuiltInKeyGeneration = s->FRollbackToBuiltInKeyGeneration;
        FUseTimingAttackProtection = s->FUseTimingAttackProtection;
        FAutoVerifyCreatedSignatures = s->FAutoVerifyCreatedSignatures;
        FAlignEncryptedDataToKeyLength = s->FAlignEncryptedDataToKeyLength;
    }
}

// This refusal and the ones after it are base-class behaviour: a derived key that offers the step
// has to override the method, and otherwise the call throws without touching the key.
void TQoBuiltInCryptoKey::ChangeAlgorithm(int) {
    throw EQoCryptoKeyError(ERROR_CP_ALGORITHM_CANNOT_BE_CHANGED,
                            "The algorithm cannot be changed");
}

void TQoBuiltInCryptoKey::PrepareForEncryption(bool) {
    throw EQoCryptoKeyError(ERROR_CP_UNSUPPORTED_OPERATION, "Unsupported operation");
}

void TQoBuiltInCryptoKey::PrepareForSigning(bool) {
    throw EQoCryptoKeyError(ERROR_CP_UNSUPPORTED_OPERATION, "Unsupported operation");
}

// Throws instead of returning false, so a caller cannot mistake a key class without a comparison
// for a key that differs.
bool TQoBuiltInCryptoKey::Equals(const TQoCustomCryptoKey&, bool,
                                 const TKvCryptoProperties&) const {
    throw EQoCryptoKeyError(ERROR_CP_NOT_IMPLEMENTED, "Method not implemented");
}

// ---- worker defaults ----

ByteArray TQoBuiltInSymCryptoWorker::GetProp(ByteView, ByteView defaultValue) const {
    // The property ID is ignored, so for a worker that does not override this a caller cannot tell
    // an unknown property from one that was never set.
    return ByteArray(defaultValue.begin(), defaultValue.end());
}

// NewContext forwards every creation parameter to the worker through SetContextProp. A cipher
// worker that keeps this default therefore makes context creation fail as soon as one parameter is
// passed.
void TQoBuiltInSymCryptoWorker::SetProp(ByteView propID, ByteView) {
    throw EQoBuiltInCryptoProviderError(ERROR_CP_UNSUPPORTED_PROPERTY, "Unsupported property (%s)",
                                        BytesToHexText(propID));
}

// A public-key worker overrides just the operations it offers. For the rest, the Init default
// already throws inside the provider's Init call, before the context is announced or handed to the
// caller.
void TQoBuiltInPKICryptoWorker::SignInit(bool) { RaiseUnsupportedOperation(); }
void TQoBuiltInPKICryptoWorker::SignUpdate(const uint8_t*, size_t) { RaiseUnsupportedOperation(); }
void TQoBuiltInPKICryptoWorker::SignFinal(uint8_t*, size_t&) { RaiseUnsupportedOperation(); }
void TQoBuiltInPKICryptoWorker::VerifyInit(bool, const uint8_t*, size_t) {
    RaiseUnsupportedOperation();
}
void TQoBuiltInPKICryptoWorker::VerifyUpdate(const uint8_t*, size_t) {
    RaiseUnsupportedOperation();
}
// Needs no return value because the helper never returns.
TKvPublicKeyVerificationResult TQoBuiltInPKICryptoWorker::VerifyFinal() {
    RaiseUnsupportedOperation();
}
void TQoBuiltInPKICryptoWorker::EncryptInit() { RaiseUnsupportedOperation(); }
void TQoBuiltInPKICryptoWorker::EncryptUpdate(const uint8_t*, size_t, uint8_t*, size_t&) {
    RaiseUnsupportedOperation();
}
void TQoBuiltInPKICryptoWorker::EncryptFinal(uint8_t*, size_t&) { RaiseUnsupportedOperation(); }
void TQoBuiltInPKICryptoWorker::DecryptInit() { RaiseUnsupportedOperation(); }
void TQoBuiltInPKICryptoWorker::DecryptUpdate(const uint8_t*, size_t, uint8_t*, size_t&) {
    RaiseUnsupportedOperation();
}
void TQoBuiltInPKICryptoWorker::DecryptFinal(uint8_t*, size_t&) { RaiseUnsupportedOperation(); }

ByteArray TQoBuiltInPKICryptoWorker::GetProp(ByteView, ByteView defaultValue) const {
    return ByteArray(defaultValue.begin(), defaultValue.end());
}

void TQoBuiltInPKICryptoWorker::SetProp(ByteView propID, ByteView) {
    throw EQoBuiltInCryptoProviderError(ERROR_CP_UNSUPPORTED_PROPERTY, "Unsupported property (%s)",
                                        BytesToHexText(propID));
}

// ---- context ----

TQoBuiltInCryptoContext::TQoBuiltInCryptoContext(TQoCustomCryptoProvider* provider, int algorithm)
    : TQoCustomCryptoContext(provider), FAlgorithm(algorithm), FMacAlgorithm(algUnknown) {}

// Defaulted here rather than in the header, which only forward-declares the hash function class:
// the unique_ptr member needs the complete type to delete its object.
TQoBuiltInCryptoContext::~TQoBuiltInCryptoContext() = default;

// Asks the provider instead of deriving the class from the context type, so both give the same
// answer for one algorithm, including RC4 as a stream cipher.
int TQoBuiltInCryptoContext::AlgorithmClass() const {
    return CryptoProvider()->GetAlgorithmClass(FAlgorithm);
}

// Zero stands for "not a symmetric context"; BlockSize, Mode and Padding follow the same rule,
// whereas DigestSize throws for the wrong kind.
int TQoBuiltInCryptoContext::KeySize() const { return FSymCrypto ? FSymCrypto->KeySize() : 0; }

int TQoBuiltInCryptoContext::BlockSize() const { return FSymCrypto ? FSymCrypto->BlockSize() : 0; }

// The result is in bits, unlike the byte count from EstimateOutputSize: for a 256-bit digest this
// returns 256 and EstimateOutputSize returns 32.
int TQoBuiltInCryptoContext::DigestSize() const {
    if (FContextType != cctHash)
        throw EQoBuiltInCryptoProviderError(ERROR_CP_WRONG_CONTEXT_KIND, "Not a hash context");
    return DigestBitLength(FAlgorithm);
}

int TQoBuiltInCryptoContext::Mode() const { return FSymCrypto ? FSymCrypto->Mode() : 0; }

int TQoBuiltInCryptoContext::Padding() const { return FSymCrypto ? FSymCrypto->Padding() : 0; }

// Silently does nothing for hash and public-key contexts.
void TQoBuiltInCryptoContext::SetPadding(int value) {
    if (FSymCrypto) FSymCrypto->SetPadding(value);
}

// Dispatch relies on FContextType and its matching worker being set together, as NewContext does;
// the worker pointer is not tested again here.
ByteArray TQoBuiltInCryptoContext::GetContextProp(ByteView propID, ByteView defaultValue) const {
    switch (FContextType) {
        case cctSymCrypto:
            return FSymCrypto->GetProp(propID, defaultValue);
        case cctPKICrypto:
            return FPKICrypto->GetProp(propID, defaultValue);
        case cctHash:
            return FHashFunction->GetHashFunctionProp(propID, defaultValue);
        default:
            RaiseInvalidContext();
    }
}

// The returns pass on void results and merely leave the switch. An undefined type throws, which is
// why NewContext sets the type before it applies any properties.
void TQoBuiltInCryptoContext::SetContextProp(ByteView propID, ByteView value) {
    switch (FContextType) {
        case cctSymCrypto:
            return FSymCrypto->SetProp(propID, value);
        case cctPKICrypto:
            return FPKICrypto->SetProp(propID, value);
        case cctHash:
            return FHashFunction->SetHashFunctionProp(propID, value);
        default:
            RaiseInvalidContext();
    }
}

// Hash contexts alone can be copied, since the symmetric and public-key worker interfaces have no
// method to duplicate a running operation. The properties argument is ignored.
std::unique_ptr<TQoCustomCryptoContext> TQoBuiltInCryptoContext::Clone(
    const TKvCryptoProperties&) const {
    if (FContextType != cctHash)
        throw EQoBuiltInCryptoProviderError(ERROR_CP_CANNOT_CLONE_CONTEXT,
                                            "Cannot clone a context");
    auto copy = std::make_unique<TQoBuiltInCryptoContext>(CryptoProvider(), FAlgorithm);
    copy->FContextType = cctHash;
    copy->FOperation = FOperation;
    // Each context owns its hash object through a unique_ptr, so the copy needs an object of its
    // own and cannot share this one.
    copy->FHashFunction = FHashFunction->Clone();
    return copy;
}

size_t TQoBuiltInCryptoContext::EstimateOutputSize(size_t inSize) const {
    switch (FContextType) {
        case cctSymCrypto:
            // The flag is true for encryption only, so a context whose operation is not yet set is
            // estimated as decryption.
            return FSymCrypto->EstimateOutputSize(inSize, FOperation == ccoEncrypt);
        case cctPKICrypto:
            return FPKICrypto->EstimateOutputSize(inSize, OperationOf(FOperation));
        case cctHash:
            // Digest lengths are kept in bits, hence the division: 160 bits give 20 bytes. The
            // input size has no influence on a digest's length.
            return static_cast<size_t>(DigestBitLength(FAlgorithm) / 8);
        default:
            return 0;
    }
}

// ---- provider ----

TQoBuiltInCryptoProvider::TQoBuiltInCryptoProvider()
    : TQoCustomCryptoProvider(std::make_unique<TQoBuiltInCryptoProviderOptions>()) {}

TQoBuiltInCryptoProvider::~TQoBuiltInCryptoProvider() = default;

// The unchecked downcast rests on the constructor, which hands the base class an option object of
// exactly this type. A provider built with another option class would break it.
TQoBuiltInCryptoProviderOptions& TQoBuiltInCryptoProvider::BuiltInOptions() noexcept {
    return static_cast<TQoBuiltInCryptoProviderOptions&>(Options());
}

const TQoBuiltInCryptoProviderOptions& TQoBuiltInCryptoProvider::BuiltInOptions() const noexcept {
    return static_cast<const TQoBuiltInCryptoProviderOptions&>(Options());
}

// The mode counts for symmetric algorithms only. The generic constants algSymmetricKey and algHMAC
// are accepted by name, before the cipher or hash module would be asked about them.
bool TQoBuiltInCryptoProvider::IsAlgorithmSupported(int algorithm, int mode) const {
    if (IsSymmetricConstant(algorithm))
        return algorithm == algSymmetricKey || IsSymmetricAlgorithmSupported(algorithm, mode);
    if (IsDigestConstant(algorithm) || IsMACConstant(algorithm))
        return algorithm == algHMAC || TQoBuiltInHashFunction::IsAlgorithmSupported(algorithm);
    // Of the public-key algorithms the engine offers RSA and ECDSA (EC keys).
    return algorithm == algRSA || algorithm == algEC || algorithm == algECDSA;
}

// An OID that maps to no known constant counts as unsupported instead of raising. The algorithm
// parameters do not affect the answer.
bool TQoBuiltInCryptoProvider::IsAlgorithmSupported(ByteView algOID, ByteView, int mode) const {
    const int algorithm = OIDToAlgorithm(algOID, true);
    return algorithm != algUnknown && IsAlgorithmSupported(algorithm, mode);
}

// The checks run from general to specific: first operations decided by their code alone, then the
// algorithm, then the key. Their order lets a caller ask about a keyless operation with a null
// key.
bool TQoBuiltInCryptoProvider::IsOperationSupported(int operation, int algorithm, int mode,
                                                    const TQoCustomCryptoKey* key,
                                                    const TKvCryptoProperties&) const {
    if (operation == opNone || operation == 10) return true;
    if (operation == opCreateKeyStorage) return false;
    // Refused for every algorithm; the detached forms have their own codes and go on to the checks
    // below.
    if (operation == opSign || operation == opVerify) return false;
    if (!IsAlgorithmSupported(algorithm, mode)) return false;
    if (!OperationNeedsKey(operation)) return true;
    if (key == nullptr) return false;
    // An operation that needs the secret part requires a key that both holds it and can export it;
    // a key with only one of the two traits is refused.
    if (OperationNeedsSecretKey(operation) && !(key->IsSecret() && key->IsExportable()))
        return false;
    // DSA and ECDSA are signature schemes, so they are refused for encryption even with a suitable
    // key.
    if ((operation == opEncrypt || operation == opDecrypt) &&
        (algorithm == algDSA || algorithm == algECDSA))
        return false;
    return true;
}

bool TQoBuiltInCryptoProvider::IsOperationSupported(int operation, ByteView algOID, ByteView,
                                                    int mode, const TQoCustomCryptoKey* key,
                                                    const TKvCryptoProperties& params) const {
    const int algorithm = OIDToAlgorithm(algOID, true);
    if (algorithm == algUnknown) return false;
    return IsOperationSupported(operation, algorithm, mode, key, params);
}

// Units differ by family: the digest size is reported in bits, while key and block sizes are in
// bytes. An unknown property raises for hashes but gives an empty array for ciphers, so callers
// have to handle both outcomes.
ByteArray TQoBuiltInCryptoProvider::GetAlgorithmProperty(int algorithm, int mode,
                                                         ByteView propID) const {
    if (IsDigestConstant(algorithm) || IsMACConstant(algorithm)) {
        if (SameBytes(propID, propDigestSize)) return IntegerPropValue(DigestBitLength(algorithm));
        throw EQoBuiltInCryptoProviderError(ERROR_CP_UNKNOWN_ALGORITHM_PROPERTY,
                                            "Unknown algorithm property (%s)",
                                            BytesToHexText(propID));
    }
    if (IsSymmetricConstant(algorithm)) {
        int keySize = 0, blockSize = 0;
        const bool known = GetSymmetricLengths(algorithm, mode, keySize, blockSize);
        if (known && SameBytes(propID, propDefaultKeySize)) return IntegerPropValue(keySize);
        if (known && SameBytes(propID, propBlockSize)) return IntegerPropValue(blockSize);
        // Empty covers two cases, a cipher or mode without known lengths and a property that is
        // not offered for ciphers.
        return {};
    }
    // Whatever is neither a hash nor a symmetric constant ends here, supported public-key
    // algorithms such as RSA included, because no properties are kept for them.
    throw EQoBuiltInCryptoProviderError(ERROR_CP_UNSUPPORTED_ALGORITHM,
                                        "Unsupported algorithm (%d)", algorithm);
}

ByteArray TQoBuiltInCryptoProvider::GetAlgorithmProperty(ByteView algOID, ByteView, int mode,
                                                         ByteView propID) const {
    const int algorithm = OIDToAlgorithm(algOID, true);
    // Raised here and not in the overload below it, so that the message shows the OID text instead
    // of the number of the unknown constant.
    if (algorithm == algUnknown)
        throw EQoBuiltInCryptoProviderError(ERROR_CP_UNSUPPORTED_ALGORITHM,
                                            "Unsupported algorithm (%s)", OidToText(algOID));
    return GetAlgorithmProperty(algorithm, mode, propID);
}

int TQoBuiltInCryptoProvider::GetAlgorithmClass(int algorithm) const {
    // Must precede the symmetric test, which would report the stream cipher as a block cipher.
    if (algorithm == algRC4) return algClassStream;
    if (IsSymmetricConstant(algorithm)) return algClassBlock;
    if (IsPublicKeyConstant(algorithm)) return algClassPublicKey;
    if (IsDigestConstant(algorithm) || IsMACConstant(algorithm)) return algClassHash;
    return algClassUnknown;
}

int TQoBuiltInCryptoProvider::GetAlgorithmClass(ByteView algOID, ByteView) const {
    return GetAlgorithmClass(OIDToAlgorithm(algOID, true));
}

// Plug-in point for key objects: one case per algorithm family, each calling the factory of
// the module that implements the family.
std::unique_ptr<TQoCustomCryptoKey> TQoBuiltInCryptoProvider::CreateBuiltInKey(int algorithm,
                                                                               ByteView) {
    // One key class serves every MAC algorithm. NewContext insists on this class for MAC contexts,
    // so the two places have to change together.
    if (IsMACConstant(algorithm)) return std::make_unique<TQoBuiltInMACKey>(this);
    // Mode 0 is passed because the key's mode is not known yet; CreateKey sets it after
    // construction. The generic algSymmetricKey names no cipher and is accepted without asking the
    // cipher module.
    if (algorithm == algSymmetricKey || IsBuiltInSymmetricAlgorithmSupported(algorithm, 0))
        return std::make_unique<TQoBuiltInSymmetricKey>(this, algorithm);
    if (algorithm == algRSA) return std::make_unique<TQoBuiltInRSACryptoKey>(this);
    // Both constants yield the same key class, just as CreatePKICryptoWorker gives both the same
    // worker, so a key made under one can be used under the other.
    if (algorithm == algEC || algorithm == algECDSA)
        return std::make_unique<TQoBuiltInECCryptoKey>(this);
    RaiseUnsupportedAlgorithm(algorithm);
}

// The key is announced only after its mode and all properties have been accepted. If a property is
// refused, the exception destroys the key and no create event is fired.
std::unique_ptr<TQoCustomCryptoKey> TQoBuiltInCryptoProvider::CreateKey(
    int algorithm, int mode, const TKvCryptoProperties& params) {
    std::unique_ptr<TQoCustomCryptoKey> key = CreateBuiltInKey(algorithm, {});
    key->SetMode(mode);
    for (const auto& p : params) key->SetKeyProp(p.ID, p.Value);
    FireCreateObject(key.get());
    return key;
}

// No mode is given in this form, so the key keeps the one it was constructed with. The algorithm
// parameters are not applied to the key either.
std::unique_ptr<TQoCustomCryptoKey> TQoBuiltInCryptoProvider::CreateKey(
    ByteView algOID, ByteView, const TKvCryptoProperties& params) {
    std::unique_ptr<TQoCustomCryptoKey> key =
        CreateBuiltInKey(OIDToAlgorithm(algOID, false), algOID);
    for (const auto& p : params) key->SetKeyProp(p.ID, p.Value);
    FireCreateObject(key.get());
    return key;
}

std::unique_ptr<TQoCustomCryptoKey> TQoBuiltInCryptoProvider::CloneKey(
    const TQoCustomCryptoKey& key) {
    // A key of another provider is refused, because the copy is announced as an object of this
    // one.
    if (!OwnsObject(&key)) RaiseBuiltIn(ERROR_CP_INVALID_KEY_MATERIAL, "Invalid key material");
    std::unique_ptr<TQoCustomCryptoKey> copy = key.Clone();
    FireCreateObject(copy.get());
    return copy;
}

// A null or foreign key is left untouched without an error, and the caller still owns it.
// ReleaseCryptoContext is stricter and raises for a foreign context.
void TQoBuiltInCryptoProvider::ReleaseKey(std::unique_ptr<TQoCustomCryptoKey>& key) {
    if (!key || !OwnsObject(key.get())) return;
    // Announced before the reset so that the pointer passed along still refers to a live object.
    FireDestroyObject(key.get());
    key.reset();
}

// Plug-in point for public-key operation objects.
std::unique_ptr<TQoBuiltInPKICryptoWorker> TQoBuiltInCryptoProvider::CreatePKICryptoWorker(
    int algorithm, TQoBuiltInCryptoKey& key) {
    // A new public-key family needs an entry here, in CreateBuiltInKey and in
    // IsAlgorithmSupported; without the last one the Init calls refuse it before reaching this
    // point.
    if (algorithm == algRSA) return CreateBuiltInRSAPublicKeyCrypto(this, key);
    if (algorithm == algEC || algorithm == algECDSA)
        return CreateBuiltInECDSAPublicKeyCrypto(this, key);
    RaiseUnsupportedAlgorithm(algorithm);
}

// Virtual, as are the next two methods, so that a derived provider can answer for further ciphers;
// IsAlgorithmSupported and NewContext reach the cipher module through them.
bool TQoBuiltInCryptoProvider::IsSymmetricAlgorithmSupported(int algorithm, int mode) const {
    return IsBuiltInSymmetricAlgorithmSupported(algorithm, mode);
}

bool TQoBuiltInCryptoProvider::GetSymmetricLengths(int algorithm, int mode, int& keySize,
                                                   int& blockSize) const {
    return GetBuiltInSymmetricLengths(algorithm, mode, keySize, blockSize);
}

std::unique_ptr<TQoBuiltInSymCryptoWorker> TQoBuiltInCryptoProvider::CreateSymmetricCipher(
    int algorithm, int mode, TQoBuiltInCryptoKey& key, const TKvCryptoProperties& params) {
    // Repeated although StartCipher has checked already, since this method is public and can be
    // called directly.
    if (!IsBuiltInSymmetricAlgorithmSupported(algorithm, mode))
        RaiseUnsupportedAlgorithm(algorithm);
    return CreateBuiltInSymmetricCipher(algorithm, mode, key, params);
}

// Builds the worker that fits the algorithm, then marks the context with its type, then applies
// the properties. It does not start the worker or announce the context; the calling Init method
// does that. A failure at any step throws, and the half-built context is freed with its
// unique_ptr.
std::unique_ptr<TQoBuiltInCryptoContext> TQoBuiltInCryptoProvider::NewContext(
    int algorithm, int mode, TQoCustomCryptoKey* key, const TKvCryptoProperties& params) {
    auto context = std::make_unique<TQoBuiltInCryptoContext>(this, algorithm);
    if (IsSymmetricConstant(algorithm)) {
        // The MAC algorithm is recorded in the context before the cipher is built. If the property
        // occurs twice, the last one wins. It is not removed from the list, so the worker receives
        // it again in the loop at the end.
        for (const auto& p : params)
            if (SameBytes(p.ID, propMACAlgorithm))
                context->FMacAlgorithm = OIDToAlgorithm(p.Value, false);
        context->FSymCrypto = CreateSymmetricCipher(algorithm, mode, *BuiltInKey(key), params);
        context->FContextType = cctSymCrypto;
    } else if (IsPublicKeyConstant(algorithm)) {
        TQoBuiltInCryptoKey* builtIn = BuiltInKey(key);
        const int maxBits = Options().MaxPublicKeySize();
        // A limit of zero or less means no limit. The limit itself is still allowed: with 4096, a
        // 4096-bit key passes and a 4097-bit key is refused. Testing before the worker is created
        // avoids setting up an operation for an oversized key.
        if (maxBits > 0 && builtIn->Bits() > maxBits)
            RaiseBuiltIn(ERROR_CP_PUBLIC_KEY_TOO_LONG, "Public key is too long");
        context->FPKICrypto = CreatePKICryptoWorker(algorithm, *builtIn);
        context->FContextType = cctPKICrypto;
    } else if (IsDigestConstant(algorithm) || IsMACConstant(algorithm)) {
        // Stays null for plain digests, so a key passed along with one is ignored. A MAC without a
        // key of the MAC class is refused, a null key included.
        TQoCustomCryptoKey* macKey = nullptr;
        if (IsMACConstant(algorithm)) {
            macKey = dynamic_cast<TQoBuiltInMACKey*>(key);
            if (macKey == nullptr)
                RaiseBuiltIn(ERROR_CP_INVALID_KEY_MATERIAL, "Invalid key material");
        }
        context->FHashFunction = std::make_unique<TQoBuiltInHashFunction>(algorithm, macKey);
        context->FContextType = cctHash;
        // Hashing has a single operation, so it is set here; for ciphers and signatures the
        // calling Init method knows the direction and sets it.
        context->FOperation = ccoHash;
    } else {
        RaiseUnsupportedAlgorithm(algorithm);
    }
    // Has to come last, because SetContextProp picks the worker by context type and throws while
    // the type is undefined. A single refused property makes the whole creation fail.
    for (const auto& p : params) context->SetContextProp(p.ID, p.Value);
    return context;
}

// The last step of every Init method. Since it runs after the worker has started, a context whose
// initialisation throws is never announced.
std::unique_ptr<TQoCustomCryptoContext> TQoBuiltInCryptoProvider::Started(
    std::unique_ptr<TQoBuiltInCryptoContext> context) {
    FireCreateObject(context.get());
    return context;
}

// Common path of all four EncryptInit and DecryptInit forms. The algorithm and mode are checked
// before the key, so an unsupported algorithm is reported as such even when the key is null.
std::unique_ptr<TQoCustomCryptoContext> TQoBuiltInCryptoProvider::StartCipher(
    int algorithm, int mode, TQoCustomCryptoKey* key, const TKvCryptoProperties& params,
    bool encrypt) {
    if (!IsAlgorithmSupported(algorithm, mode)) RaiseUnsupportedAlgorithm(algorithm);
    auto context = NewContext(algorithm, mode, key, params);
    context->FOperation = encrypt ? ccoEncrypt : ccoDecrypt;
    if (context->FSymCrypto) {
        if (encrypt)
            context->FSymCrypto->InitializeEncryption();
        else
            context->FSymCrypto->InitializeDecryption();
    } else if (context->FPKICrypto) {
        if (encrypt)
            context->FPKICrypto->EncryptInit();
        else
            context->FPKICrypto->DecryptInit();
    } else {
        // Reached by digest and MAC algorithms: they pass the support check and get a context, but
        // have no worker that can encrypt.
        RaiseUnsupportedOperation();
    }
    return Started(std::move(context));
}

std::unique_ptr<TQoCustomCryptoContext> TQoBuiltInCryptoProvider::EncryptInit(
    int algorithm, int mode, TQoCustomCryptoKey* key, const TKvCryptoProperties& params) {
    return StartCipher(algorithm, mode, key, params, true);
}

std::unique_ptr<TQoCustomCryptoContext> TQoBuiltInCryptoProvider::EncryptInit(
    ByteView algOID, ByteView, int mode, TQoCustomCryptoKey* key,
    const TKvCryptoProperties& params) {
    const int algorithm = OIDToAlgorithm(algOID, true);
    // Reports the OID itself, since the constant is algUnknown here and would say nothing about
    // what was asked for.
    if (algorithm == algUnknown) RaiseUnsupportedAlgorithm(algOID);
    return StartCipher(algorithm, mode, key, params, true);
}

std::unique_ptr<TQoCustomCryptoContext> TQoBuiltInCryptoProvider::DecryptInit(
    int algorithm, int mode, TQoCustomCryptoKey* key, const TKvCryptoProperties& params) {
    return StartCipher(algorithm, mode, key, params, false);
}

std::unique_ptr<TQoCustomCryptoContext> TQoBuiltInCryptoProvider::DecryptInit(
    ByteView algOID, ByteView, int mode, TQoCustomCryptoKey* key,
    const TKvCryptoProperties& params) {
    const int algorithm = OIDToAlgorithm(algOID, true);
    if (algorithm == algUnknown) RaiseUnsupportedAlgorithm(algOID);
    return StartCipher(algorithm, mode, key, params, false);
}

// Public-key signatures take no cipher mode, so 0 is passed throughout. The detached flag goes to
// the worker and is also kept as the operation, which SignUpdate and SignFinal check later.
std::unique_ptr<TQoCustomCryptoContext> TQoBuiltInCryptoProvider::SignInit(
    int algorithm, TQoCustomCryptoKey* key, bool detached, const TKvCryptoProperties& params) {
    if (!IsAlgorithmSupported(algorithm, 0)) RaiseUnsupportedAlgorithm(algorithm);
    auto context = NewContext(algorithm, 0, key, params);
    // Stops symmetric, digest and MAC algorithms, which are supported as such and so get past the
    // first check.
    if (!context->FPKICrypto) RaiseUnsupportedOperation();
    context->FPKICrypto->SignInit(detached);
    context->FOperation = detached ? ccoSignDetached : ccoSign;
    return Started(std::move(context));
}

// Verification started here is always detached: the signature is handed over now, VerifyUpdate
// then receives just the signed data, and VerifyFinal returns the verdict.
std::unique_ptr<TQoCustomCryptoContext> TQoBuiltInCryptoProvider::VerifyInit(
    int algorithm, TQoCustomCryptoKey* key, const uint8_t* sigBuffer, size_t sigSize,
    const TKvCryptoProperties& params) {
    if (!IsAlgorithmSupported(algorithm, 0)) RaiseUnsupportedAlgorithm(algorithm);
    auto context = NewContext(algorithm, 0, key, params);
    if (!context->FPKICrypto) RaiseUnsupportedOperation();
    context->FPKICrypto->VerifyInit(true, sigBuffer, sigSize);
    context->FOperation = ccoVerifyDetached;
    return Started(std::move(context));
}

// Passing cctUndefined as the type means "any kind", which the cipher calls use because they serve
// symmetric and public-key contexts alike. Any other value must match exactly.
TQoBuiltInCryptoContext& TQoBuiltInCryptoProvider::CheckContext(
    TQoCustomCryptoContext& context, TKvBuiltInCryptoContextType type) const {
    auto* builtIn = dynamic_cast<TQoBuiltInCryptoContext*>(&context);
    if (builtIn == nullptr || builtIn->CryptoProvider() != this) RaiseInvalidContext();
    if (type != cctUndefined && builtIn->FContextType != type) RaiseInvalidContext();
    // Needed for the "any kind" case, where the comparison above is skipped and a context without
    // a worker would otherwise get through.
    if (builtIn->FContextType == cctUndefined) RaiseInvalidContext();
    return *builtIn;
}

void TQoBuiltInCryptoProvider::EncryptUpdate(TQoCustomCryptoContext& context,
                                             const uint8_t* inBuffer, size_t inSize,
                                             uint8_t* outBuffer, size_t& outSize,
                                             const TKvCryptoProperties&) {
    TQoBuiltInCryptoContext& c = CheckContext(context, cctUndefined);
    // Keeps a context in the direction it was started in; a worker initialised for decryption
    // never sees encryption calls.
    if (c.FOperation != ccoEncrypt) RaiseInvalidContext();
    if (c.FSymCrypto)
        c.FSymCrypto->EncryptUpdate(inBuffer, inSize, outBuffer, outSize);
    else if (c.FPKICrypto)
        c.FPKICrypto->EncryptUpdate(inBuffer, inSize, outBuffer, outSize);
    else
        RaiseInvalidContext();
}

void TQoBuiltInCryptoProvider::DecryptUpdate(TQoCustomCryptoContext& context,
                                             const uint8_t* inBuffer, size_t inSize,
                                             uint8_t* outBuffer, size_t& outSize,
                                             const TKvCryptoProperties&) {
    TQoBuiltInCryptoContext& c = CheckContext(context, cctUndefined);
    if (c.FOperation != ccoDecrypt) RaiseInvalidContext();
    if (c.FSymCrypto)
        c.FSymCrypto->DecryptUpdate(inBuffer, inSize, outBuffer, outSize);
    else if (c.FPKICrypto)
        c.FPKICrypto->DecryptUpdate(inBuffer, inSize, outBuffer, outSize);
    else
        RaiseInvalidContext();
}

// Input is consumed whenever it is given (the output size is then 0); a call without input is
// a size query and reports 1.
void TQoBuiltInCryptoProvider::SignUpdate(TQoCustomCryptoContext& context, const uint8_t* inBuffer,
                                          size_t inSize, uint8_t*, size_t& outSize,
                                          const TKvCryptoProperties&) {
    TQoBuiltInCryptoContext& c = CheckContext(context, cctPKICrypto);
    if (c.FOperation != ccoSign && c.FOperation != ccoSignDetached) RaiseInvalidContext();
    // The test is on the pointer, not the size: a non-null buffer with size 0 is passed to the
    // worker and reports 0, while a null buffer leaves the worker untouched.
    if (inBuffer == nullptr) {
        outSize = 1;
        return;
    }
    c.FPKICrypto->SignUpdate(inBuffer, inSize);
    outSize = 0;
}

void TQoBuiltInCryptoProvider::VerifyUpdate(TQoCustomCryptoContext& context,
                                            const uint8_t* inBuffer, size_t inSize, uint8_t*,
                                            size_t& outSize, const TKvCryptoProperties&) {
    TQoBuiltInCryptoContext& c = CheckContext(context, cctPKICrypto);
    if (c.FOperation != ccoVerify && c.FOperation != ccoVerifyDetached) RaiseInvalidContext();
    // Same convention as SignUpdate: a null buffer is answered with 1 and adds nothing to the data
    // being verified.
    if (inBuffer == nullptr) {
        outSize = 1;
        return;
    }
    c.FPKICrypto->VerifyUpdate(inBuffer, inSize);
    outSize = 0;
}

void TQoBuiltInCryptoProvider::EncryptFinal(TQoCustomCryptoContext& context, uint8_t* buffer,
                                            size_t& size, const TKvCryptoProperties&) {
    TQoBuiltInCryptoContext& c = CheckContext(context, cctUndefined);
    if (c.FOperation != ccoEncrypt) RaiseInvalidContext();
    if (c.FSymCrypto)
        c.FSymCrypto->EncryptFinal(buffer, size);
    else if (c.FPKICrypto)
        c.FPKICrypto->EncryptFinal(buffer, size);
    else
        RaiseInvalidContext();
}

void TQoBuiltInCryptoProvider::DecryptFinal(TQoCustomCryptoContext& context, uint8_t* buffer,
                                            size_t& size, const TKvCryptoProperties&) {
    TQoBuiltInCryptoContext& c = CheckContext(context, cctUndefined);
    if (c.FOperation != ccoDecrypt) RaiseInvalidContext();
    if (c.FSymCrypto)
        c.FSymCrypto->DecryptFinal(buffer, size);
    else if (c.FPKICrypto)
        c.FPKICrypto->DecryptFinal(buffer, size);
    else
        RaiseInvalidContext();
}

void TQoBuiltInCryptoProvider::SignFinal(TQoCustomCryptoContext& context, uint8_t* buffer,
                                         size_t& size, const TKvCryptoProperties&) {
    TQoBuiltInCryptoContext& c = CheckContext(context, cctPKICrypto);
    if (c.FOperation != ccoSign && c.FOperation != ccoSignDetached) RaiseInvalidContext();
    // Recorded before the call because the worker overwrites size. A query must not end with 0,
    // which would read as no signature at all: a worker answer of 256 is passed on unchanged, and
    // an answer of 0 becomes 1.
    const bool query = buffer == nullptr || size == 0;
    c.FPKICrypto->SignFinal(buffer, size);
    if (query && size == 0) size = 1;
}

// The verdict is returned rather than thrown; exceptions from the checks here mean misuse of the
// context, not a bad signature.
TKvPublicKeyVerificationResult TQoBuiltInCryptoProvider::VerifyFinal(
    TQoCustomCryptoContext& context, const TKvCryptoProperties&) {
    TQoBuiltInCryptoContext& c = CheckContext(context, cctPKICrypto);
    if (c.FOperation != ccoVerify && c.FOperation != ccoVerifyDetached) RaiseInvalidContext();
    return c.FPKICrypto->VerifyFinal();
}

std::unique_ptr<TQoCustomCryptoContext> TQoBuiltInCryptoProvider::HashInit(
    int algorithm, TQoCustomCryptoKey* key, const TKvCryptoProperties& params) {
    if (!IsAlgorithmSupported(algorithm, 0)) RaiseUnsupportedAlgorithm(algorithm);
    // The support check alone would let RSA or a cipher through, so the algorithm family is tested
    // separately.
    if (!IsDigestConstant(algorithm) && !IsMACConstant(algorithm))
        throw EQoBuiltInCryptoProviderError(ERROR_CP_UNSUPPORTED_ALGORITHM,
                                            "Unsupported hash algorithm (%d)", algorithm);
    // No separate start step follows, as NewContext has already set the type and operation.
    return Started(NewContext(algorithm, 0, key, params));
}

std::unique_ptr<TQoCustomCryptoContext> TQoBuiltInCryptoProvider::HashInit(
    ByteView algOID, ByteView, TQoCustomCryptoKey* key, const TKvCryptoProperties& params) {
    const int algorithm = OIDToAlgorithm(algOID, true);
    // Support is tested here as well as in the constant-based overload, so that a failure is
    // reported with the caller's OID.
    if (algorithm == algUnknown || !IsAlgorithmSupported(algorithm, 0))
        RaiseUnsupportedAlgorithm(algOID);
    return HashInit(algorithm, key, params);
}

void TQoBuiltInCryptoProvider::HashUpdate(TQoCustomCryptoContext& context, const void* buffer,
                                          size_t size, const TKvCryptoProperties&) {
    CheckContext(context, cctHash).FHashFunction->Update(buffer, size);
}

ByteArray TQoBuiltInCryptoProvider::HashFinal(TQoCustomCryptoContext& context,
                                              const TKvCryptoProperties&) {
    return CheckContext(context, cctHash).FHashFunction->Finish();
}

// Lets a caller reuse a hash context for a new message. The key is compared by address, not by
// content: a second key object with the same value gives false, and the hash is left as it was, so
// the caller has to start a new context.
bool TQoBuiltInCryptoProvider::HashReset(TQoCustomCryptoContext& context, TQoCustomCryptoKey* key) {
    TQoBuiltInHashFunction* hash = CheckContext(context, cctHash).FHashFunction.get();
    if (hash == nullptr || hash->KeyMaterial() != key) return false;
    hash->Reset();
    return true;
}

// A null pointer is accepted and ignored. A context of another provider raises and stays with the
// caller, and the event is fired while the object still exists.
void TQoBuiltInCryptoProvider::ReleaseCryptoContext(
    std::unique_ptr<TQoCustomCryptoContext>& context) {
    if (!context) return;
    auto* builtIn = dynamic_cast<TQoBuiltInCryptoContext*>(context.get());
    if (builtIn == nullptr || builtIn->CryptoProvider() != this) RaiseInvalidContext();
    FireDestroyObject(context.get());
    context.reset();
}

void TQoBuiltInCryptoProvider::RandomInit(const void* baseData, size_t baseDataSize,
                                          const TKvCryptoProperties&) {
    // Held from the replacement of the generator to the last seed, so no other thread can draw
    // from it in between.
    TQoWriteLock lock(FRandomAccess);
    FRandom = TQoRandom();
    FRandom.Seed(baseData, baseDataSize);
    uint64_t counter = platform::PerformanceCounter();
    // The tick count steps in when the performance counter yields zero.
    if (counter == 0) counter = platform::TickCountMs();
    // Layout: bytes 0 to 3 hold the low 32 bits of the counter, lowest byte first, and bytes 4 to
    // 11 hold the time as a double. A counter of 0x11223344 starts the sample with 44 33 22 11.
    uint8_t sample[12];
    for (int i = 0; i < 4; ++i) sample[i] = static_cast<uint8_t>(counter >> (8 * i));
    const double now = platform::NowLocal();
    std::memcpy(sample + 4, &now, 8);
    uint8_t seed[48];
    // Fills the 48 bytes with four copies of the 12-byte sample, at offsets 0, 12, 24 and 36.
    for (int i = 0; i < 4; ++i) std::memcpy(seed + 12 * i, sample, 12);
    FRandom.Seed(seed, sizeof seed);
}

// Feeds the existing generator and does not replace it, unlike RandomInit.
void TQoBuiltInCryptoProvider::RandomSeed(const void* data, size_t dataSize) {
    TQoWriteLock lock(FRandomAccess);
    FRandom.Seed(data, dataSize);
}

void TQoBuiltInCryptoProvider::RandomGenerate(void* buffer, size_t size) {
    // A write lock although the caller only reads random data, because drawing from the generator
    // changes its state.
    TQoWriteLock lock(FRandomAccess);
    FRandom.Generate(buffer, static_cast<int64_t>(size));
}

// Assembles four random bytes, lowest first, into a signed number and reduces it by maxValue. The
// remainder takes the sign of the drawn number, so results can be negative: with maxValue 10, a
// draw of 27 gives 7 and a draw of -27 gives -7.
int32_t TQoBuiltInCryptoProvider::RandomGenerate(int32_t maxValue) {
    uint8_t b[4];
    // The buffer form takes the lock itself, so none is taken here.
    RandomGenerate(b, sizeof b);
    const auto value = static_cast<int32_t>(uint32_t{b[0]} | (uint32_t{b[1]} << 8) |
                                            (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24));
    // Zero asks for the full 32-bit range and would otherwise be a division by zero.
    if (maxValue == 0) return value;
    // INT_MIN % -1 overflows; every value is a multiple of -1.
    if (maxValue == -1) return 0;
    return value % maxValue;
}

// Double-checked creation: once the instance exists, calls take the first load and never touch the
// mutex. The acquire load pairs with the release store below, so a thread that sees the pointer
// also sees the fully constructed provider.
TQoBuiltInExtendedCryptoProvider& BuiltInCryptoProviderInstance() {
    static std::atomic<TQoBuiltInExtendedCryptoProvider*> instance{nullptr};
    if (auto* p = instance.load(std::memory_order_acquire)) return *p;
    std::lock_guard lock(ProcessWideMutex());
    // Another thread may have created the provider while this one waited. The relaxed order is
    // enough here because the mutex already orders the two threads.
    if (auto* p = instance.load(std::memory_order_relaxed)) return *p;
    static std::optional<TQoBuiltInExtendedCryptoProvider> storage;
    // Constructed before the pointer is published. If the constructor throws, the pointer stays
    // null and the next call tries again.
    storage.emplace();
    instance.store(&*storage, std::memory_order_release);
    return *storage;
}

}  // namespace tessary
