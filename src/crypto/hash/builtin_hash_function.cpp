/*
 * Computes plain digests and HMACs through one streaming interface, with the algorithm chosen at
 * construction by constant or OID. FDigestAlgorithm decides which context the Init, Update,
 * Finish, Save and Load helpers touch, so their switches must agree on each case. For an HMAC,
 * Reset() takes the key from the key object, prepares one state that has absorbed the inner pad
 * and one that has absorbed the outer, and restores the inner one; Finish() then runs the inner
 * digest through the outer state. After Finish(), a new message needs Reset() first.
 */
#include "crypto/hash/builtin_hash_function.h"

#include <algorithm>
#include <cstring>

#include "crypto/hash/mac_key.h"
#include "crypto/provider/algorithm_constants.h"

namespace tessary {

namespace {

// The digest under each HMAC constant the engine computes; algUnknown for the others.
int HMACDigest(int algorithm) noexcept {
    // A MAC constant outside this list ends as algUnknown, and IsAlgorithmSupported() then refuses
    // it.
    switch (algorithm) {
        case algHMACSHA1:
        case algHMACSHA224:
        case algHMACSHA256:
        case algHMACSHA384:
        case algHMACSHA512:
        case algHMACMD5:
            return HMACToDigestAlgorithm(algorithm);
        default:
            return algUnknown;
    }
}

bool IsComputedDigest(int algorithm) noexcept {
    switch (algorithm) {
        case algMD5:
        case algSHA1:
        case algSHA224:
        case algSHA256:
        case algSHA384:
        case algSHA512:
        // Computed as MD5 and SHA-1 side by side over the same data, with the two results joined
        // in FinishDigest().
        case algSSL3:
            return true;
        default:
            return false;
    }
}

}  // namespace

int HashAlgorithmFromOID(ByteView oid) noexcept {
    const int digest = OIDToDigestAlgorithm(oid);
    if (digest != algUnknown) return digest;
    // Of the algorithms that are not digests only MACs pass, so the OID of a cipher, for example,
    // gives algUnknown.
    const int any = OIDToAlgorithm(oid, false);
    return IsMACConstant(any) ? any : algUnknown;
}

bool TQoBuiltInHashFunction::IsAlgorithmSupported(int algorithm) noexcept {
    return IsComputedDigest(algorithm) || HMACDigest(algorithm) != algUnknown;
}

bool TQoBuiltInHashFunction::IsAlgorithmSupported(ByteView oid) noexcept {
    return IsAlgorithmSupported(HashAlgorithmFromOID(oid));
}

int TQoBuiltInHashFunction::GetDigestSizeBits(int algorithm) {
    if (!IsAlgorithmSupported(algorithm))
        throw EQoHashFunctionUnsupportedError(ERROR_CP_UNSUPPORTED_ALGORITHM,
                                              "Unsupported algorithm (%d)", algorithm);
    return DigestBitLength(algorithm);
}

int TQoBuiltInHashFunction::GetDigestSizeBits(ByteView oid) {
    const int algorithm = HashAlgorithmFromOID(oid);
    if (!IsAlgorithmSupported(algorithm))
        throw EQoHashFunctionUnsupportedError(ERROR_CP_UNSUPPORTED_ALGORITHM,
                                              "Unsupported algorithm (%s)", OidToText(oid));
    return DigestBitLength(algorithm);
}

TQoBuiltInHashFunction::TQoBuiltInHashFunction(int algorithm, TQoCustomCryptoKey* keyMaterial,
                                               const TKvCryptoProperties& params)
    : FAlgorithm(algorithm), FDigestAlgorithm(algorithm), FKeyMaterial(keyMaterial) {
    // The switches without a default case rely on this refusal: for an algorithm they do not list
    // they would do nothing, and FinishDigest() would return an empty digest.
    if (!IsAlgorithmSupported(algorithm))
        throw EQoHashFunctionUnsupportedError(ERROR_CP_UNSUPPORTED_ALGORITHM,
                                              "Unsupported algorithm (%d)", algorithm);
    FUseHMAC = IsMACConstant(algorithm);
    if (FUseHMAC) {
        FDigestAlgorithm = HMACDigest(algorithm);
        // This is the block the hash works on, not its output: 128 bytes for SHA-384 and SHA-512,
        // 64 for the other digests here.
        FHMACBlockSize = (algorithm == algHMACSHA384 || algorithm == algHMACSHA512) ? 128 : 64;
    }
    for (const auto& p : params) SetHashFunctionProp(p.ID, p.Value);
    // For an HMAC this already reads the key, so a null key object or one of another type throws
    // from the constructor.
    Reset();
}

TQoBuiltInHashFunction::TQoBuiltInHashFunction(ByteView oid, TQoCustomCryptoKey* keyMaterial,
                                               const TKvCryptoProperties& params)
    : TQoBuiltInHashFunction(
          [&] {
              // Runs before the delegated constructor, so that the error can show the OID instead
              // of a bare constant.
              const int algorithm = HashAlgorithmFromOID(oid);
              if (algorithm == algUnknown)
                  throw EQoHashFunctionUnsupportedError(
                      ERROR_CP_UNSUPPORTED_ALGORITHM, "Unsupported algorithm (%s)", OidToText(oid));
              return algorithm;
          }(),
          keyMaterial, params) {}

TQoBuiltInHashFunction::~TQoBuiltInHashFunction() {
    // The states of a keyed computation are derived from the key.
    SecureWipe(&FCtxMD5, sizeof FCtxMD5);
    SecureWipe(&FCtxSHA1, sizeof FCtxSHA1);
    SecureWipe(&FCtxSHA256, sizeof FCtxSHA256);
    SecureWipe(&FCtxSHA512, sizeof FCtxSHA512);
    SecureWipe(&FHMACInner, sizeof FHMACInner);
    SecureWipe(&FHMACOuter, sizeof FHMACOuter);
    SecureWipe(FDigest);
}

void TQoBuiltInHashFunction::InitDigest() {
    switch (FDigestAlgorithm) {
        case algMD5:
            FCtxMD5.Init();
            break;
        case algSHA1:
            FCtxSHA1.Init();
            break;
        case algSHA224:
            // SHA-224 runs in the SHA-256 context, and SHA-384 in that of SHA-512. The starting
            // values set here and the length taken in FinishDigest() tell them apart, so updating
            // needs no distinction.
            FCtxSHA256.Init224();
            break;
        case algSHA256:
            FCtxSHA256.Init256();
            break;
        case algSHA384:
            FCtxSHA512.Init384();
            break;
        case algSHA512:
            FCtxSHA512.Init512();
            break;
        case algSSL3:
            FCtxMD5.Init();
            FCtxSHA1.Init();
            break;
    }
}

void TQoBuiltInHashFunction::UpdateDigest(const uint8_t* data, size_t size) {
    switch (FDigestAlgorithm) {
        case algMD5:
            FCtxMD5.Update(data, size);
            break;
        case algSHA1:
            FCtxSHA1.Update(data, size);
            break;
        case algSHA224:
        case algSHA256:
            FCtxSHA256.Update(data, size);
            break;
        case algSHA384:
        case algSHA512:
            FCtxSHA512.Update(data, size);
            break;
        case algSSL3:
            FCtxMD5.Update(data, size);
            FCtxSHA1.Update(data, size);
            break;
    }
}

ByteArray TQoBuiltInHashFunction::FinishDigest() {
    // Room for the longest result, the 64 bytes of SHA-512.
    uint8_t out[64];
    size_t size = 0;
    switch (FDigestAlgorithm) {
        case algMD5:
            FCtxMD5.Finish(out);
            size = 16;
            break;
        case algSHA1:
            FCtxSHA1.Finish(out);
            size = 20;
            break;
        case algSHA224:
            FCtxSHA256.Finish(out);
            size = 28;
            break;
        case algSHA256:
            FCtxSHA256.Finish(out);
            size = 32;
            break;
        case algSHA384:
            FCtxSHA512.Finish(out);
            size = 48;
            break;
        case algSHA512:
            FCtxSHA512.Finish(out);
            size = 64;
            break;
        case algSSL3:
            FCtxMD5.Finish(out);
            // SHA-1 goes right behind the 16 bytes of MD5, which makes 16 + 20 = 36.
            FCtxSHA1.Finish(out + 16);
            size = 36;
            break;
    }
    ByteArray digest(out, out + size);
    // The buffer may have held an inner HMAC digest, a MAC or the hash of a long key.
    SecureWipe(out, sizeof out);
    return digest;
}

void TQoBuiltInHashFunction::SaveDigest(TDigestState& state) const {
    switch (FDigestAlgorithm) {
        case algMD5:
            state.MD5 = FCtxMD5;
            break;
        case algSHA1:
            state.SHA1 = FCtxSHA1;
            break;
        case algSHA224:
        case algSHA256:
            state.SHA256 = FCtxSHA256;
            break;
        case algSHA384:
        case algSHA512:
            state.SHA512 = FCtxSHA512;
            break;
        // algSSL3 comes here and needs both contexts; LoadDigest() has to restore the same pair.
        default:
            state.MD5 = FCtxMD5;
            state.SHA1 = FCtxSHA1;
            break;
    }
}

void TQoBuiltInHashFunction::LoadDigest(const TDigestState& state) {
    switch (FDigestAlgorithm) {
        case algMD5:
            FCtxMD5 = state.MD5;
            break;
        case algSHA1:
            FCtxSHA1 = state.SHA1;
            break;
        case algSHA224:
        case algSHA256:
            FCtxSHA256 = state.SHA256;
            break;
        case algSHA384:
        case algSHA512:
            FCtxSHA512 = state.SHA512;
            break;
        default:
            FCtxMD5 = state.MD5;
            FCtxSHA1 = state.SHA1;
            break;
    }
}

void TQoBuiltInHashFunction::PrepareHMACStates() {
    uint8_t pad[128];
    for (const auto& [value, state] : {std::pair<uint8_t, TDigestState*>{0x36, &FHMACInner},
                                       std::pair<uint8_t, TDigestState*>{0x5c, &FHMACOuter}}) {
        InitDigest();
        std::memset(pad, value, sizeof pad);
        // Reset() has already hashed a key longer than a block, so the key fits in pad. The bytes
        // after it keep the plain pad value, which equals padding the key with zeros. A key byte
        // 0x0b becomes 0x3d in the inner pad and 0x57 in the outer.
        for (size_t i = 0; i < FHMACKey.size(); ++i) pad[i] ^= FHMACKey.data()[i];
        // Exactly one block goes in, for SHA-256 the first 64 of the 128 bytes. The saved state
        // therefore stands at a block boundary, and later messages under the same key start from
        // it without hashing the pad again.
        UpdateDigest(pad, static_cast<size_t>(FHMACBlockSize));
        SaveDigest(*state);
    }
    SecureWipe(pad, sizeof pad);
    FHMACStatesReady = true;
}

void TQoBuiltInHashFunction::Reset() {
    // An HMAC needs this too: the hashing of a long key below starts from this fresh context.
    InitDigest();
    if (!FUseHMAC) return;
    auto* key = dynamic_cast<TQoBuiltInMACKey*>(FKeyMaterial);
    if (key == nullptr)
        throw EQoHashFunctionError(ERROR_CP_INVALID_KEY_MATERIAL, "Invalid key material");
    // The key may have been changed since the states were made: they serve only the same key.
    if (!FHMACStatesReady || key->ValueBytes().Bytes() != FHMACKey.Bytes()) {
        FHMACKey = key->ValueBytes();
        // With SHA-256 a key of 64 bytes is used unchanged, while one of 65 is replaced by its
        // 32-byte hash. Writing that hash back to the key object also lets the comparison above
        // match at the next Reset(); with the long key left there, it would be hashed and the
        // states rebuilt each time.
        if (FHMACKey.size() > static_cast<size_t>(FHMACBlockSize)) {
            UpdateDigest(FHMACKey.data(), FHMACKey.size());
            FHMACKey = SecureBytes(FinishDigest());
            // The key object keeps the key as it is used from now on.
            key->SetValue(FHMACKey.View());
        }
        PrepareHMACStates();
    }
    // Replaces whatever the key preparation left in the context, so that the message follows
    // directly on the inner pad.
    LoadDigest(FHMACInner);
}

void TQoBuiltInHashFunction::Update(const void* buffer, size_t size) {
    if (size != 0) UpdateDigest(static_cast<const uint8_t*>(buffer), size);
}

ByteArray TQoBuiltInHashFunction::Finish() {
    // For an HMAC this is only the hash of the inner pad and the message. It must be taken before
    // the outer state is loaded, which overwrites the context it comes from.
    ByteArray inner = FinishDigest();
    if (!FUseHMAC) {
        FDigest = std::move(inner);
        return FDigest;
    }
    // The outer state has absorbed its pad block, so adding the inner digest gives H(outer pad,
    // H(inner pad, message)). For HMAC-SHA-256 that second pass covers 64 + 32 bytes.
    LoadDigest(FHMACOuter);
    UpdateDigest(inner.data(), inner.size());
    SecureWipe(inner);
    // A MAC is as secret as its key (PBKDF2 blocks, deterministic nonces): the previous one
    // is wiped before its storage goes.
    SecureWipe(FDigest);
    FDigest = FinishDigest();
    return FDigest;
}

std::unique_ptr<TQoBuiltInHashFunction> TQoBuiltInHashFunction::Clone() const {
    return std::make_unique<TQoBuiltInHashFunction>(*this);
}

// No property is stored: whatever the ID, the caller gets its own default back, even after
// SetHashFunctionProp(). Parameters given to the constructor therefore change nothing in the
// result.
ByteArray TQoBuiltInHashFunction::GetHashFunctionProp(ByteView, ByteView defaultValue) const {
    return ByteArray(defaultValue.begin(), defaultValue.end());
}

void TQoBuiltInHashFunction::SetHashFunctionProp(ByteView, ByteView) {}

}  // namespace tessary
