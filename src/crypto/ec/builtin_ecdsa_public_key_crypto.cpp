/*
 * Signs and verifies with ECDSA over input that arrives in pieces. SignInit and VerifyInit check
 * the key and call StartInput, which picks a running hash or a plain spool; the Update calls feed
 * whichever was picked, and TakeDigest hands the result to the curve code. SignFinal computes a
 * signature once and holds it in FOutput, so Init, Update and Final must come in that order.
 */
#include "crypto/ec/builtin_ecdsa_public_key_crypto.h"

#include <cstring>

#include "crypto/ec/ec_errors.h"
#include "crypto/ec/ecdsa.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/random/random.h"

namespace tessary {

namespace {

[[noreturn]] void Raise(int code, const char* message) {
    throw EQoBuiltInCryptoProviderError(code, message);
}
[[noreturn]] void BadKeyMaterial() { Raise(ERROR_CP_INVALID_KEY_MATERIAL, "Bad key material"); }

}  // namespace

TQoBuiltInECDSAPublicKeyCrypto::TQoBuiltInECDSAPublicKeyCrypto(TQoCustomCryptoProvider* provider)
    : TQoBuiltInPublicKeyCrypto(provider) {
    Reset();
}

// Null is accepted and detaches the key; ECKey then raises on the next use. Only the pointer is
// kept, so the key must stay alive while this object works with it.
void TQoBuiltInECDSAPublicKeyCrypto::SetKeyMaterial(TQoBuiltInCryptoKey* key) {
    if (key != nullptr && dynamic_cast<TQoBuiltInECCryptoKey*>(key) == nullptr) BadKeyMaterial();
    FKeyMaterial = key;
}

TQoBuiltInECCryptoKey& TQoBuiltInECDSAPublicKeyCrypto::ECKey() const {
    auto* key = dynamic_cast<TQoBuiltInECCryptoKey*>(FKeyMaterial);
    if (key == nullptr) BadKeyMaterial();
    return *key;
}

// Whether FHashFunction is set records the mode for the whole operation: FeedInput and TakeDigest
// test it, not FInputIsHash, so a property changed midway cannot switch modes.
void TQoBuiltInECDSAPublicKeyCrypto::StartInput() {
    FSpool.clear();
    FHashFunction.reset();
    if (!FInputIsHash)
        FHashFunction = std::make_unique<TQoBuiltInHashFunction>(
            FHashAlgorithm != algUnknown ? FHashAlgorithm : algSHA256);
}

void TQoBuiltInECDSAPublicKeyCrypto::FeedInput(const uint8_t* in, size_t inSize) {
    if (FHashFunction)
        FHashFunction->Update(in, inSize);
    else
        FSpool.insert(FSpool.end(), in, in + inSize);
}

// Finishing consumes the hash, so this can be called once per StartInput.
ByteArray TQoBuiltInECDSAPublicKeyCrypto::TakeDigest() {
    if (!FHashFunction) return FSpool;
    ByteArray digest = FHashFunction->Finish();
    FHashFunction.reset();
    return digest;
}

void TQoBuiltInECDSAPublicKeyCrypto::SignInit(bool detached) {
    if (!detached) Raise(ERROR_CP_UNSUPPORTED_OPERATION, "Only detached signing supported");
    if (!ECKey().IsSecret()) BadKeyMaterial();
    FOutput.clear();
    FFinished = false;
    StartInput();
}

void TQoBuiltInECDSAPublicKeyCrypto::SignUpdate(const uint8_t* in, size_t inSize) {
    FeedInput(in, inSize);
}

void TQoBuiltInECDSAPublicKeyCrypto::SignFinal(uint8_t* out, size_t& outSize) {
    if (!FFinished) {
        // A size query must return before TakeDigest, or it would use up the hash that the real
        // call needs.
        if (out == nullptr || outSize == 0) {
            outSize = EstimateOutputSize(0, opSignDetached);
            return;
        }
        const TQoBuiltInECCryptoKey& key = ECKey();
        const ByteArray digest = TakeDigest();
        ByteArray extra;
        // Without hedged nonces extra stays empty and no random bytes are drawn.
        if (key.HedgedNonces()) extra = GlobalRandomBytes(ECCurveInfo(key.Curve())->OrderBytes);
        ByteArray signature;
        const int result = EcdsaSignDigest(key.Curve(), key.PrivateScalar().View(), digest,
                                           FHashAlgorithm, extra, signature);
        // Wiped before the result is tested, because RaiseECError would otherwise skip it.
        SecureWipe(extra);
        if (result != 0) RaiseECError(result);
        FOutput = std::move(signature);
        FFinished = true;
    }
    // When this refuses the buffer, FOutput and FFinished stay as they are, so a retry with more
    // room copies the same signature.
    if (!CheckOutputBuffer(out, outSize, FOutput.size())) return;
    std::memcpy(out, FOutput.data(), FOutput.size());
    outSize = FOutput.size();
}

void TQoBuiltInECDSAPublicKeyCrypto::VerifyInit(bool, const uint8_t* signature,
                                                size_t signatureSize) {
    if (!ECKey().IsPublic()) BadKeyMaterial();
    // A null pointer counts as an empty signature, whatever size came with it.
    FSignature.assign(signature, signature + (signature != nullptr ? signatureSize : 0));
    // Decoded only to reject a malformed encoding before any input is taken; r and s are dropped,
    // and VerifyFinal passes on the encoded form.
    ByteArray r, s;
    FLastError = EcdsaDecodeSignature(FSignature, r, s);
    if (FLastError != 0)
        throw EQoCryptoProviderInvalidSignatureError(FLastError, "Invalid signature");
    StartInput();
}

void TQoBuiltInECDSAPublicKeyCrypto::VerifyUpdate(const uint8_t* in, size_t inSize) {
    FeedInput(in, inSize);
}

TKvPublicKeyVerificationResult TQoBuiltInECDSAPublicKeyCrypto::VerifyFinal() {
    const TQoBuiltInECCryptoKey& key = ECKey();
    FLastError = EcdsaVerifyDigest(key.Curve(), key.PublicPoint(), TakeDigest(), FSignature);
    return FLastError == 0 ? pkvrSuccess : pkvrInvalidSignature;
}

// The input size plays no part. With a 32-octet order the bound is 3 + 2 * (2 + 1 + 32) = 73
// octets; SignFinal reports the actual length, which may be less.
size_t TQoBuiltInECDSAPublicKeyCrypto::EstimateOutputSize(size_t, int operation) const {
    if (operation == opSign || operation == opVerify)
        Raise(ERROR_CP_UNSUPPORTED_OPERATION, "Only detached signing supported");
    const TKvECCurveInfo* info = ECCurveInfo(ECKey().Curve());
    if (info == nullptr) BadKeyMaterial();
    // SEQUENCE (up to three header octets) of two INTEGERs, each with a sign octet.
    return 3 + 2 * (2 + 1 + info->OrderBytes);
}

ByteArray TQoBuiltInECDSAPublicKeyCrypto::GetProp(ByteView propID, ByteView defaultValue) const {
    if (SameBytes(propID, propInputIsHash)) return BoolPropValue(FInputIsHash);
    if (SameBytes(propID, propHashAlgorithm)) return DigestAlgorithmToOID(FHashAlgorithm);
    return TQoBuiltInPKICryptoWorker::GetProp(propID, defaultValue);
}

// Set these before SignInit or VerifyInit, since StartInput reads both to choose the mode and the
// hash.
void TQoBuiltInECDSAPublicKeyCrypto::SetProp(ByteView propID, ByteView value) {
    if (SameBytes(propID, propInputIsHash)) {
        FInputIsHash = BoolFromPropValue(value, FInputIsHash);
    } else if (SameBytes(propID, propHashAlgorithm)) {
        FHashAlgorithm = OIDToDigestAlgorithm(value);
    } else if (!SameBytes(propID, propUseAlgorithmPrefix) && !SameBytes(propID, propHashFuncOID) &&
               !SameBytes(propID, propAlgScheme)) {
        TQoBuiltInPKICryptoWorker::SetProp(propID, value);
    }
}

// If the key is not an EC key, SetKeyMaterial throws and the unique_ptr frees the new object.
std::unique_ptr<TQoBuiltInPKICryptoWorker> CreateBuiltInECDSAPublicKeyCrypto(
    TQoCustomCryptoProvider* provider, TQoBuiltInCryptoKey& key) {
    auto crypto = std::make_unique<TQoBuiltInECDSAPublicKeyCrypto>(provider);
    crypto->SetKeyMaterial(&key);
    return crypto;
}

}  // namespace tessary
