// The crypto provider for keys the operating system holds (a certificate store's key, a CSP's
// key container): key objects that sign digests through the system's provider and never show
// their private part, so that the signers above treat them like any other key.
//
// Every signature is checked with the public key of the certificate the key was bound to
// before anyone sees it, so a certificate that belongs to another key never signs a file.
#pragma once

#include <memory>
#include <string>

#include "crypto/ec/ec_group.h"
#include "crypto/provider/crypto_provider.h"
#include "platform/cert_store.h"

namespace tessary {

// A system key that failed or that does not belong to its certificate; the message is one
// line that says which key and why.
class EQoStoreKeyError : public EQoCryptoProviderError {
  public:
    explicit EQoStoreKeyError(const std::string& message)
        : EQoCryptoProviderError(ERROR_CP_PRIMITIVE_FAILED, message) {}
    const char* ClassName() const noexcept override { return "EQoStoreKeyError"; }
};

class TQoStoreCryptoProvider : public TQoCustomCryptoProvider {
  public:
    TQoStoreCryptoProvider();
    ~TQoStoreCryptoProvider() override;

    // The key object for an RSA key, bound to its certificate's modulus and exponent.
    std::unique_ptr<TQoCustomCryptoKey> CreateStoreKey(std::shared_ptr<platform::TQoStoreKey> key,
                                                       ByteView modulus, ByteView publicExponent,
                                                       int bits);
    // The same for an EC key, bound to the certificate's curve and point (X9.62); its
    // signatures go out as DER Ecdsa-Sig-Value.
    std::unique_ptr<TQoCustomCryptoKey> CreateStoreECKey(std::shared_ptr<platform::TQoStoreKey> key,
                                                         TKvECCurve curve, ByteView point);

    bool IsAlgorithmSupported(int algorithm, int mode) const override;
    // Detached signatures over a digest of SHA-1 or SHA-2 with a key of this provider.
    bool IsOperationSupported(int operation, int algorithm, int mode, const TQoCustomCryptoKey* key,
                              const TKvCryptoProperties& params) const override;

    std::unique_ptr<TQoCustomCryptoKey> CreateKey(int algorithm, int mode,
                                                  const TKvCryptoProperties& params = {}) override;
    std::unique_ptr<TQoCustomCryptoKey> CreateKey(ByteView algOID, ByteView algParams,
                                                  const TKvCryptoProperties& params = {}) override;
    std::unique_ptr<TQoCustomCryptoKey> CloneKey(const TQoCustomCryptoKey& key) override;
    void ReleaseKey(std::unique_ptr<TQoCustomCryptoKey>& key) override;

    std::unique_ptr<TQoCustomCryptoContext> EncryptInit(
        int algorithm, int mode, TQoCustomCryptoKey* key,
        const TKvCryptoProperties& params = {}) override;
    std::unique_ptr<TQoCustomCryptoContext> EncryptInit(
        ByteView algOID, ByteView algParams, int mode, TQoCustomCryptoKey* key,
        const TKvCryptoProperties& params = {}) override;
    std::unique_ptr<TQoCustomCryptoContext> DecryptInit(
        int algorithm, int mode, TQoCustomCryptoKey* key,
        const TKvCryptoProperties& params = {}) override;
    std::unique_ptr<TQoCustomCryptoContext> DecryptInit(
        ByteView algOID, ByteView algParams, int mode, TQoCustomCryptoKey* key,
        const TKvCryptoProperties& params = {}) override;
    std::unique_ptr<TQoCustomCryptoContext> SignInit(
        int algorithm, TQoCustomCryptoKey* key, bool detached,
        const TKvCryptoProperties& params = {}) override;
    std::unique_ptr<TQoCustomCryptoContext> VerifyInit(
        int algorithm, TQoCustomCryptoKey* key, const uint8_t* sigBuffer, size_t sigSize,
        const TKvCryptoProperties& params = {}) override;

    void EncryptUpdate(TQoCustomCryptoContext& context, const uint8_t* inBuffer, size_t inSize,
                       uint8_t* outBuffer, size_t& outSize,
                       const TKvCryptoProperties& params = {}) override;
    void DecryptUpdate(TQoCustomCryptoContext& context, const uint8_t* inBuffer, size_t inSize,
                       uint8_t* outBuffer, size_t& outSize,
                       const TKvCryptoProperties& params = {}) override;
    // Collects the input (the digest, or the data that is hashed here).
    void SignUpdate(TQoCustomCryptoContext& context, const uint8_t* inBuffer, size_t inSize,
                    uint8_t* outBuffer, size_t& outSize,
                    const TKvCryptoProperties& params = {}) override;
    void VerifyUpdate(TQoCustomCryptoContext& context, const uint8_t* inBuffer, size_t inSize,
                      uint8_t* outBuffer, size_t& outSize,
                      const TKvCryptoProperties& params = {}) override;
    void EncryptFinal(TQoCustomCryptoContext& context, uint8_t* buffer, size_t& size,
                      const TKvCryptoProperties& params = {}) override;
    void DecryptFinal(TQoCustomCryptoContext& context, uint8_t* buffer, size_t& size,
                      const TKvCryptoProperties& params = {}) override;
    // The size query answers without the system's provider; the call with a buffer signs and
    // checks the signature with the certificate's public key. Raises EQoStoreKeyError.
    void SignFinal(TQoCustomCryptoContext& context, uint8_t* buffer, size_t& size,
                   const TKvCryptoProperties& params = {}) override;
    TKvPublicKeyVerificationResult VerifyFinal(TQoCustomCryptoContext& context,
                                               const TKvCryptoProperties& params = {}) override;

    std::unique_ptr<TQoCustomCryptoContext> HashInit(
        int algorithm, TQoCustomCryptoKey* key, const TKvCryptoProperties& params = {}) override;
    std::unique_ptr<TQoCustomCryptoContext> HashInit(
        ByteView algOID, ByteView algParams, TQoCustomCryptoKey* key,
        const TKvCryptoProperties& params = {}) override;
    void HashUpdate(TQoCustomCryptoContext& context, const void* buffer, size_t size,
                    const TKvCryptoProperties& params = {}) override;
    ByteArray HashFinal(TQoCustomCryptoContext& context,
                        const TKvCryptoProperties& params = {}) override;

    void ReleaseCryptoContext(std::unique_ptr<TQoCustomCryptoContext>& context) override;

    void RandomInit(const void* baseData, size_t baseDataSize,
                    const TKvCryptoProperties& params = {}) override;
    void RandomSeed(const void* data, size_t dataSize) override;
    void RandomGenerate(void* buffer, size_t size) override;
    int32_t RandomGenerate(int32_t maxValue) override;
};

}  // namespace tessary
