// Keys the tool does not hold: a provider whose key signs by handing the digest to someone
// else (an outside command, a signing service) and reading the signature that comes back.
// Every answer is read into the carried form and checked with the certificate's public key
// before anyone sees it, so an answer by another key, or no signature at all, never signs a file.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "crypto/ec/ec_group.h"
#include "crypto/provider/crypto_provider.h"

namespace tessary {

// What the signer is asked to sign: a digest (the bare hash; an RSA signer puts it in a
// PKCS#1 v1.5 DigestInfo itself) made with DigestAlgorithm (algSHA256 and the like).
struct TKvDelegatedDigest {
    int DigestAlgorithm = 0;
    ByteView Digest;
    bool EC = false;
};

// Signs a digest elsewhere and returns the answer as it came (binary or Base64, raw or DER);
// raises EQoDelegatedSignError when there is no answer.
using TKvDelegatedSigner = std::function<ByteArray(const TKvDelegatedDigest&)>;

// A failed signature elsewhere; the message is one line a user can act on.
class EQoDelegatedSignError : public EQoCryptoProviderError {
  public:
    explicit EQoDelegatedSignError(const std::string& message)
        : EQoCryptoProviderError(ERROR_DELEGATED_SIGN_FAILURE, message) {}
    const char* ClassName() const noexcept override { return "EQoDelegatedSignError"; }
    static constexpr int ERROR_DELEGATED_SIGN_FAILURE = 88300;
};

class TQoDelegatedCryptoProvider : public TQoCustomCryptoProvider {
  public:
    TQoDelegatedCryptoProvider();
    ~TQoDelegatedCryptoProvider() override;

    // A key bound to an RSA public key (modulus and exponent, big-endian).
    std::unique_ptr<TQoCustomCryptoKey> CreateRsaKey(TKvDelegatedSigner signer, ByteView modulus,
                                                     ByteView publicExponent);
    // A key bound to an EC public key (curve and X9.62 point).
    std::unique_ptr<TQoCustomCryptoKey> CreateECKey(TKvDelegatedSigner signer, TKvECCurve curve,
                                                    ByteView point);

    bool IsAlgorithmSupported(int algorithm, int mode) const override;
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
    // Collects the input; the signer sees its digest at SignFinal.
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
    // The size query answers without asking the signer; the call with a buffer asks it,
    // reads the answer and checks it. Raises EQoDelegatedSignError.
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
