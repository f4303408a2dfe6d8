// The built-in provider's ECDSA operation object: detached signatures over a digest (or over
// data it hashes itself) with an EC key, written as DER Ecdsa-Sig-Value, and their
// verification. Signing does not verify its own result as RSA signing does: a fault cannot
// leak the key through a deterministic nonce when the key asks for hedged nonces, and checking
// would triple the cost of every signature.
#pragma once

#include <memory>

#include "crypto/ec/builtin_ec_crypto_key.h"
#include "crypto/hash/builtin_hash_function.h"
#include "crypto/rsa/builtin_rsa_public_key_crypto.h"

namespace tessary {

class TQoBuiltInECDSAPublicKeyCrypto : public TQoBuiltInPublicKeyCrypto {
  public:
    explicit TQoBuiltInECDSAPublicKeyCrypto(TQoCustomCryptoProvider* provider);

    bool SupportsEncryption() const override { return false; }
    bool SupportsSigning() const override { return true; }
    std::string GetName() const override { return "ECDSA"; }
    std::string GetDescription() const override {
        return "Implements ECDSA signing and verification on the NIST curves";
    }
    // The key must be an EC key ("Bad key material", 88070).
    void SetKeyMaterial(TQoBuiltInCryptoKey* key) override;

    // The input is the digest when propInputIsHash is set; otherwise it is hashed with the
    // digest named by propHashAlgorithm (SHA-256 when none is).
    void SignInit(bool detached) override;
    void SignUpdate(const uint8_t* in, size_t inSize) override;
    // Size-query convention; the first call with room computes the signature.
    void SignFinal(uint8_t* out, size_t& outSize) override;
    // A signature that is not a DER Ecdsa-Sig-Value raises
    // EQoCryptoProviderInvalidSignatureError with ECC_ERROR_INVALID_SIGNATURE_ENCODING.
    void VerifyInit(bool detached, const uint8_t* signature, size_t signatureSize) override;
    void VerifyUpdate(const uint8_t* in, size_t inSize) override;
    TKvPublicKeyVerificationResult VerifyFinal() override;
    // The longest DER signature of the key's curve; the enclosed forms are refused.
    size_t EstimateOutputSize(size_t inSize, int operation) const override;
    ByteArray GetProp(ByteView propID, ByteView defaultValue) const override;
    // propInputIsHash and propHashAlgorithm; the RSA-only properties are accepted and ignored,
    // so that one property list serves both families.
    void SetProp(ByteView propID, ByteView value) override;

    // The ECC_ERROR_* code of the last refused verification (0 after a success).
    int LastVerificationError() const noexcept { return FLastError; }

  private:
    TQoBuiltInECCryptoKey& ECKey() const;
    void StartInput();
    void FeedInput(const uint8_t* in, size_t inSize);
    ByteArray TakeDigest();

    int FHashAlgorithm = algUnknown;
    ByteArray FSpool;
    std::unique_ptr<TQoBuiltInHashFunction> FHashFunction;
    ByteArray FSignature;
    int FLastError = 0;
};

// The factory the built-in provider calls for algEC and algECDSA contexts.
std::unique_ptr<TQoBuiltInPKICryptoWorker> CreateBuiltInECDSAPublicKeyCrypto(
    TQoCustomCryptoProvider* provider, TQoBuiltInCryptoKey& key);

}  // namespace tessary
