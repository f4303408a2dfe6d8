// The built-in provider's RSA operation object: PKCS#1 v1.5 signing over a DigestInfo (or a
// bare digest) and verification, driven through a public-key context of the provider.
#pragma once

#include <memory>
#include <string>

#include "crypto/hash/builtin_hash_function.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/provider/builtin_crypto_provider.h"
#include "crypto/rsa/builtin_rsa_crypto_key.h"

namespace tessary {

enum TKvBuiltInPublicKeyOperation : int {
    pkoEncrypt,
    pkoDecrypt,
    pkoSign,
    pkoSignDetached,
    pkoVerify,
    pkoVerifyDetached
};

enum TKvBuiltInRSAPublicKeyCryptoType : int { rsapktPKCS1, rsapktOAEP, rsapktPSS, rsapktSSL3 };

// The base of the built-in public-key operation objects: the key (borrowed), the result being
// accumulated and whether the input is already the digest.
class TQoBuiltInPublicKeyCrypto : public TQoBuiltInPKICryptoWorker {
  public:
    explicit TQoBuiltInPublicKeyCrypto(TQoCustomCryptoProvider* provider)
        : FCryptoProvider(provider) {}

    virtual bool SupportsEncryption() const = 0;
    virtual bool SupportsSigning() const = 0;
    virtual std::string GetName() const = 0;
    virtual std::string GetDescription() const = 0;

    TQoBuiltInCryptoKey* KeyMaterial() const noexcept { return FKeyMaterial; }
    virtual void SetKeyMaterial(TQoBuiltInCryptoKey* key) { FKeyMaterial = key; }
    bool InputIsHash() const noexcept { return FInputIsHash; }
    void SetInputIsHash(bool value) noexcept { FInputIsHash = value; }

  protected:
    virtual void Reset();
    void WriteToOutput(ByteView data) { FOutput.insert(FOutput.end(), data.begin(), data.end()); }

    TQoBuiltInCryptoKey* FKeyMaterial = nullptr;
    ByteArray FOutput;
    bool FFinished = false;
    bool FInputIsHash = false;
    TQoCustomCryptoProvider* FCryptoProvider;
};

class TQoBuiltInRSAPublicKeyCrypto : public TQoBuiltInPublicKeyCrypto {
  public:
    // rsaEncryption, with the digest taken from the request.
    explicit TQoBuiltInRSAPublicKeyCrypto(TQoCustomCryptoProvider* provider);
    // An RSA signature or encryption OID ("Unsupported algorithm (%s)", 88081, otherwise).
    TQoBuiltInRSAPublicKeyCrypto(TQoCustomCryptoProvider* provider, ByteView oid);
    // A certificate algorithm identifier: 0 to 3, 7 to 12.
    TQoBuiltInRSAPublicKeyCrypto(TQoCustomCryptoProvider* provider, int alg);

    bool SupportsEncryption() const override { return FSupportsEncryption; }
    bool SupportsSigning() const override { return FSupportsSigning; }
    std::string GetName() const override { return "RSA"; }
    std::string GetDescription() const override {
        return "Implements base RSA encrypting and signing functionality";
    }
    // The key must be an RSA key ("Bad key material", 88070).
    void SetKeyMaterial(TQoBuiltInCryptoKey* key) override;
    static bool IsAlgorithmSupported(int alg);
    static bool IsAlgorithmSupported(ByteView oid);

    void SignInit(bool detached) override;
    void SignUpdate(const uint8_t* in, size_t inSize) override;
    void SignFinal(uint8_t* out, size_t& outSize) override;
    void VerifyInit(bool detached, const uint8_t* signature, size_t signatureSize) override;
    void VerifyUpdate(const uint8_t* in, size_t inSize) override;
    TKvPublicKeyVerificationResult VerifyFinal() override;
    size_t EstimateOutputSize(size_t inSize, int operation) const override;
    ByteArray GetProp(ByteView propID, ByteView defaultValue) const override;
    void SetProp(ByteView propID, ByteView value) override;

    const ByteArray& OID() const noexcept { return FOID; }
    TKvBuiltInRSAPublicKeyCryptoType CryptoType() const noexcept { return FCryptoType; }
    void SetCryptoType(TKvBuiltInRSAPublicKeyCryptoType value);
    bool UseAlgorithmPrefix() const noexcept { return FUseAlgorithmPrefix; }
    void SetUseAlgorithmPrefix(bool value) noexcept { FUseAlgorithmPrefix = value; }
    const ByteArray& HashFuncOID() const noexcept { return FHashFuncOID; }
    void SetHashFuncOID(ByteView value) { FHashFuncOID.assign(value.begin(), value.end()); }
    int HashAlgorithm() const noexcept { return FHashAlgorithm; }
    void SetHashAlgorithm(int value) noexcept { FHashAlgorithm = value; }
    bool AutoVerifyCreatedSignatures() const noexcept { return FAutoVerifyCreatedSignatures; }
    void SetAutoVerifyCreatedSignatures(bool v) noexcept { FAutoVerifyCreatedSignatures = v; }
    // The digest carried by the signature, after VerifyInit.
    const ByteArray& Signature() const noexcept { return FSignature; }

  protected:
    void Reset() override;

  private:
    TQoBuiltInRSACryptoKey& RSAKey() const;
    // The digest algorithm of a signing: the one set, else the one implied by the OID.
    int DigestAlgorithm() const;
    const TQoBuiltInCryptoProviderOptions* BuiltInOptions() const;
    ByteArray ComputeSignature(const ByteArray& digest);

    ByteArray FOID;
    bool FSupportsEncryption = true;
    bool FSupportsSigning = true;
    TKvBuiltInRSAPublicKeyCryptoType FCryptoType = rsapktPKCS1;
    bool FUseAlgorithmPrefix = true;
    ByteArray FSpool;
    std::unique_ptr<TQoBuiltInHashFunction> FHashFunction;
    ByteArray FSignature;
    ByteArray FHashFuncOID;
    int FHashAlgorithm = algUnknown;
    int FMGFAlgorithm = 0;
    int32_t FSaltSize = 0;
    int32_t FTrailerField = 0;
    bool FAutoVerifyCreatedSignatures = true;
};

// The factory the built-in provider calls for algRSA contexts: rsaEncryption over the key,
// with the provider's auto-verification option.
std::unique_ptr<TQoBuiltInPKICryptoWorker> CreateBuiltInRSAPublicKeyCrypto(
    TQoCustomCryptoProvider* provider, TQoBuiltInCryptoKey& key);

}  // namespace tessary
