// Public-key operation objects: the RSA signer and verifier that CMS signatures and timestamp
// checks use (detached PKCS#1 signatures over a digest), and the factory that picks them (the
// ECDSA object is in ecdsa_public_key_crypto.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "crypto/provider/crypto_provider.h"
#include "pki/keys/rsa_key_material.h"
#include "util/byte_array.h"

namespace tessary {

class TQoCustomCryptoProviderManager;

enum TKvPublicKeyCryptoEncoding : int { pkeBinary, pkeBase64 };
enum TKvPublicKeyOperation : int {
    pkoEncrypt,
    pkoDecrypt,
    pkoSign,
    pkoSignDetached,
    pkoVerify,
    pkoVerifyDetached,
    pkoDecryptKey
};
enum TKvRSAPublicKeyCryptoType : int { rsapktPKCS1, rsapktOAEP, rsapktPSS, rsapktSSL3 };

class TQoPublicKeyCrypto {
  public:
    virtual ~TQoPublicKeyCrypto() = default;
    TQoPublicKeyCrypto(const TQoPublicKeyCrypto&) = delete;
    TQoPublicKeyCrypto& operator=(const TQoPublicKeyCrypto&) = delete;

    TQoKeyMaterial* KeyMaterial() const noexcept { return FKeyMaterial; }
    // Not owned; the RSA object accepts only RSA key material ("Bad key material").
    virtual void SetKeyMaterial(TQoKeyMaterial* value) { FKeyMaterial = value; }
    bool InputIsHash() const noexcept { return FInputIsHash; }
    void SetInputIsHash(bool value) noexcept { FInputIsHash = value; }
    int HashAlgorithm() const noexcept { return FHashAlg; }
    void SetHashAlgorithm(int value) noexcept { FHashAlg = value; }
    virtual bool SupportsEncryption() const { return false; }
    virtual bool SupportsSigning() const { return false; }

    // A detached signature over the input (the digest when InputIsHash). outSize 0 asks for
    // the size (the modulus length); a smaller non-zero size raises "Output buffer is too
    // small"; on success outSize is the signature length.
    void SignDetached(const uint8_t* in, size_t inSize, uint8_t* out, size_t& outSize);
    ByteArray SignDetached(ByteView input);
    // Whether a provider can make that signature for the key as the object is set now
    // (InputIsHash and HashAlgorithm included). A key on a token that only hashes and signs in
    // one step declines a digest and takes the data instead.
    bool CanSignDetached() const;
    TKvPublicKeyVerificationResult VerifyDetached(ByteView input, ByteView signature);

    static const char* ClassName() { return "Empty"; }
    static const char* Description() {
        return "Base class for public key encryption. Do not instantiate.";
    }

  protected:
    TQoPublicKeyCrypto(TQoCustomCryptoProvider* provider, TQoCustomCryptoProviderManager* manager)
        : FCryptoProvider(provider), FCryptoProviderManager(manager) {}

    virtual size_t EstimateOutputSize(size_t inSize, TKvPublicKeyOperation operation) const = 0;
    virtual TKvCryptoProperties OperationProperties() const = 0;
    virtual bool HasSecretKey() const = 0;
    virtual bool HasPublicKey() const = 0;
    virtual int KeyAlgorithm() const = 0;
    TQoCustomCryptoProvider* ChooseProvider(int operation, const TKvCryptoProperties& props) const;

    TQoKeyMaterial* FKeyMaterial = nullptr;
    bool FInputIsHash = false;
    int FHashAlg = 0x7FFF;
    TQoCustomCryptoProvider* FCryptoProvider;
    TQoCustomCryptoProviderManager* FCryptoProviderManager;
};

class TQoRSAPublicKeyCrypto : public TQoPublicKeyCrypto {
  public:
    // rsaEncryption.
    explicit TQoRSAPublicKeyCrypto(TQoCustomCryptoProvider* provider = nullptr,
                                   TQoCustomCryptoProviderManager* manager = nullptr);
    // By OID: the PKCS#1 signature OIDs, RSASSA-PSS or RSAES-OAEP ("Unsupported algorithm: %s"
    // otherwise). By identifier: certAlg values of the RSA family ("Unsupported algorithm: %d").
    TQoRSAPublicKeyCrypto(ByteView oid, TQoCustomCryptoProvider* provider = nullptr,
                          TQoCustomCryptoProviderManager* manager = nullptr);
    TQoRSAPublicKeyCrypto(int algorithm, TQoCustomCryptoProvider* provider = nullptr,
                          TQoCustomCryptoProviderManager* manager = nullptr);

    static bool IsAlgorithmSupported(int algorithm);
    static bool IsAlgorithmSupported(ByteView oid);
    static const char* ClassName() { return "RSA"; }

    void SetKeyMaterial(TQoKeyMaterial* value) override;
    bool SupportsEncryption() const override { return FSupportsEncryption; }
    bool SupportsSigning() const override { return FSupportsSigning; }
    TKvRSAPublicKeyCryptoType CryptoType() const noexcept { return FCryptoType; }
    void SetCryptoType(TKvRSAPublicKeyCryptoType value) noexcept { FCryptoType = value; }
    bool UseAlgorithmPrefix() const noexcept { return FUseAlgorithmPrefix; }
    void SetUseAlgorithmPrefix(bool value) noexcept { FUseAlgorithmPrefix = value; }
    const ByteArray& HashFuncOID() const noexcept { return FHashFuncOID; }
    void SetHashFuncOID(ByteView value) { FHashFuncOID.assign(value.begin(), value.end()); }
    int SaltSize() const noexcept { return FSaltSize; }
    void SetSaltSize(int value) noexcept { FSaltSize = value; }
    int TrailerField() const noexcept { return FTrailerField; }
    void SetTrailerField(int value) noexcept { FTrailerField = value; }
    int MGFAlgorithm() const noexcept { return FMGFAlgorithm; }
    void SetMGFAlgorithm(int value) noexcept { FMGFAlgorithm = value; }

  protected:
    size_t EstimateOutputSize(size_t inSize, TKvPublicKeyOperation operation) const override;
    TKvCryptoProperties OperationProperties() const override;
    bool HasSecretKey() const override;
    bool HasPublicKey() const override;
    int KeyAlgorithm() const override;

  private:
    void SetupByIdentifier(int algorithm);
    TQoRSAKeyMaterial* RSAKey() const;

    ByteArray FOID;
    bool FSupportsEncryption = true;
    bool FSupportsSigning = true;
    TKvRSAPublicKeyCryptoType FCryptoType = rsapktPKCS1;
    bool FUseAlgorithmPrefix = true;
    ByteArray FHashFuncOID;
    int FSaltSize = 0;
    int FTrailerField = 0;
    int FMGFAlgorithm = 0;
};

class TQoPublicKeyCryptoFactory {
  public:
    explicit TQoPublicKeyCryptoFactory(TQoCustomCryptoProvider* provider = nullptr,
                                       TQoCustomCryptoProviderManager* manager = nullptr)
        : FCryptoProvider(provider), FCryptoProviderManager(manager) {}

    // Null when no registered class supports the OID or identifier. RSA and ECDSA are
    // registered, in that order.
    std::unique_ptr<TQoPublicKeyCrypto> CreateInstance(ByteView oid) const;
    std::unique_ptr<TQoPublicKeyCrypto> CreateInstance(int algorithm) const;
    bool IsAlgorithmSupported(ByteView oid) const;
    bool IsAlgorithmSupported(int algorithm) const;
    int RegisteredClassCount() const { return 2; }
    // An RSA, else an EC key material loaded from the buffer (private, then public form), or
    // null.
    std::unique_ptr<TQoPublicKeyMaterial> CreateKeyInstance(const void* buffer, int32_t size,
                                                            std::string_view password) const;
    // A key material of the algorithm's family without key data, or null.
    std::unique_ptr<TQoPublicKeyMaterial> CreateKeyInstance(int algorithm) const;

  private:
    TQoCustomCryptoProvider* FCryptoProvider;
    TQoCustomCryptoProviderManager* FCryptoProviderManager;
};

}  // namespace tessary
