// The built-in crypto provider: the engine's own algorithms behind the provider interface, with
// its key base class, its operation context and the process-wide provider instance.
//
// A context holds exactly one worker: a TQoBuiltInHashFunction for digests and MACs, a
// TQoBuiltInSymCryptoWorker for symmetric ciphers or a TQoBuiltInPKICryptoWorker for public-key
// operations. The algorithm modules plug in at three places in builtin_crypto_provider.cpp:
// CreateBuiltInKey (key objects by algorithm class), CreatePKICryptoWorker (public-key operation
// objects) and the symmetric factory slot (IsSymmetricAlgorithmSupported,
// GetSymmetricLengths, CreateSymmetricCipher), each a switch that calls the module's own
// factory function.
#pragma once

#include <memory>

#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/shared_resource.h"
#include "crypto/random/random.h"

namespace tessary {

class TQoBuiltInHashFunction;

class TQoBuiltInCryptoProviderOptions : public TQoCustomCryptoProviderOptions {
  public:
    void Assign(const TQoCustomCryptoProviderOptions& source) override;

    // Key generation through the operating system is not offered; kept for the option set.
    bool UsePlatformKeyGeneration() const noexcept { return FUsePlatformKeyGeneration; }
    void SetUsePlatformKeyGeneration(bool v) noexcept { FUsePlatformKeyGeneration = v; }
    bool RollbackToBuiltInKeyGeneration() const noexcept { return FRollbackToBuiltInKeyGeneration; }
    void SetRollbackToBuiltInKeyGeneration(bool v) noexcept { FRollbackToBuiltInKeyGeneration = v; }
    // RSA blinding of private-key operations.
    bool UseTimingAttackProtection() const noexcept { return FUseTimingAttackProtection; }
    void SetUseTimingAttackProtection(bool v) noexcept { FUseTimingAttackProtection = v; }
    // Every new RSA signature is checked with the public key before it is returned.
    bool AutoVerifyCreatedSignatures() const noexcept { return FAutoVerifyCreatedSignatures; }
    void SetAutoVerifyCreatedSignatures(bool v) noexcept { FAutoVerifyCreatedSignatures = v; }
    // RSA output is left-padded with zeros to the modulus length.
    bool AlignEncryptedDataToKeyLength() const noexcept { return FAlignEncryptedDataToKeyLength; }
    void SetAlignEncryptedDataToKeyLength(bool v) noexcept { FAlignEncryptedDataToKeyLength = v; }

  private:
    bool FUsePlatformKeyGeneration = false;
    bool FRollbackToBuiltInKeyGeneration = true;
    bool FUseTimingAttackProtection = true;
    bool FAutoVerifyCreatedSignatures = true;
    bool FAlignEncryptedDataToKeyLength = true;
};

// The base of every built-in key: mode, IV and value (both wiped when released); the
// preparation steps, algorithm changes, Equals and object-valued properties are refused.
class TQoBuiltInCryptoKey : public TQoCustomCryptoKey {
  public:
    using TQoCustomCryptoKey::TQoCustomCryptoKey;

    int Mode() const override { return FMode; }
    void SetMode(int value) override { FMode = value; }
    ByteArray IV() const override { return FIV.ToByteArray(); }
    void SetIV(ByteView value) override { FIV = SecureBytes(value); }
    ByteArray Value() const override { return FValue.ToByteArray(); }
    void SetValue(ByteView value) override { FValue = SecureBytes(value); }

    void ChangeAlgorithm(int algorithm) override;
    void PrepareForEncryption(bool multiUse) override;
    void PrepareForSigning(bool multiUse) override;
    void CancelPreparation() override {}
    bool Equals(const TQoCustomCryptoKey& source, bool publicOnly,
                const TKvCryptoProperties& params = {}) const override;
    void Persistentiate() override {}

    // The value and IV as stored, without copying.
    const SecureBytes& ValueBytes() const noexcept { return FValue; }
    const SecureBytes& IVBytes() const noexcept { return FIV; }

  protected:
    int FMode = 0;
    SecureBytes FIV;
    SecureBytes FValue;
};

// The cipher object behind a symmetric context, supplied by the cipher module through the
// provider's symmetric factory. Sizes are in bytes; Update and Final follow the size-query
// convention.
class TQoBuiltInSymCryptoWorker {
  public:
    virtual ~TQoBuiltInSymCryptoWorker() = default;
    virtual int KeySize() const = 0;
    virtual int BlockSize() const = 0;
    virtual int Mode() const = 0;
    virtual int Padding() const = 0;
    virtual void SetPadding(int value) = 0;
    virtual void InitializeEncryption() = 0;
    virtual void InitializeDecryption() = 0;
    virtual void EncryptUpdate(const uint8_t* in, size_t inSize, uint8_t* out, size_t& outSize) = 0;
    virtual void EncryptFinal(uint8_t* out, size_t& outSize) = 0;
    virtual void DecryptUpdate(const uint8_t* in, size_t inSize, uint8_t* out, size_t& outSize) = 0;
    virtual void DecryptFinal(uint8_t* out, size_t& outSize) = 0;
    virtual size_t EstimateOutputSize(size_t inSize, bool encrypting) const = 0;
    virtual ByteArray GetProp(ByteView propID, ByteView defaultValue) const;
    virtual void SetProp(ByteView propID, ByteView value);
};

// The operation object behind a public-key context, supplied by the public-key module through
// CreatePKICryptoWorker. SignFinal and the encryption forms follow the size-query convention;
// operations a worker does not offer raise "Unsupported operation" (88067).
class TQoBuiltInPKICryptoWorker {
  public:
    virtual ~TQoBuiltInPKICryptoWorker() = default;
    virtual void SignInit(bool detached);
    virtual void SignUpdate(const uint8_t* in, size_t inSize);
    virtual void SignFinal(uint8_t* out, size_t& outSize);
    virtual void VerifyInit(bool detached, const uint8_t* signature, size_t signatureSize);
    virtual void VerifyUpdate(const uint8_t* in, size_t inSize);
    virtual TKvPublicKeyVerificationResult VerifyFinal();
    virtual void EncryptInit();
    virtual void EncryptUpdate(const uint8_t* in, size_t inSize, uint8_t* out, size_t& outSize);
    virtual void EncryptFinal(uint8_t* out, size_t& outSize);
    virtual void DecryptInit();
    virtual void DecryptUpdate(const uint8_t* in, size_t inSize, uint8_t* out, size_t& outSize);
    virtual void DecryptFinal(uint8_t* out, size_t& outSize);
    // operation is one of the op... codes.
    virtual size_t EstimateOutputSize(size_t inSize, int operation) const = 0;
    // Unknown identifiers read as the default and are refused when set (88082).
    virtual ByteArray GetProp(ByteView propID, ByteView defaultValue) const;
    virtual void SetProp(ByteView propID, ByteView value);
};

enum TKvBuiltInCryptoContextType : int { cctUndefined, cctSymCrypto, cctPKICrypto, cctHash };
enum TKvBuiltInCryptoContextOperation : int {
    ccoUndefined,
    ccoEncrypt,
    ccoDecrypt,
    ccoSign,
    ccoVerify,
    ccoSignDetached,
    ccoVerifyDetached,
    ccoHash
};

class TQoBuiltInCryptoContext : public TQoCustomCryptoContext {
  public:
    TQoBuiltInCryptoContext(TQoCustomCryptoProvider* provider, int algorithm);
    ~TQoBuiltInCryptoContext() override;

    int Algorithm() const override { return FAlgorithm; }
    int AlgorithmClass() const override;
    int KeySize() const override;
    int BlockSize() const override;
    int DigestSize() const override;
    int Mode() const override;
    int Padding() const override;
    void SetPadding(int value) override;
    ByteArray GetContextProp(ByteView propID, ByteView defaultValue = {}) const override;
    void SetContextProp(ByteView propID, ByteView value) override;
    // Only hash contexts can be cloned ("Cannot clone a context", 88093).
    std::unique_ptr<TQoCustomCryptoContext> Clone(
        const TKvCryptoProperties& params = {}) const override;
    size_t EstimateOutputSize(size_t inSize) const override;

    TKvBuiltInCryptoContextType ContextType() const noexcept { return FContextType; }
    TKvBuiltInCryptoContextOperation Operation() const noexcept { return FOperation; }
    TQoBuiltInHashFunction* HashFunction() const noexcept { return FHashFunction.get(); }
    TQoBuiltInSymCryptoWorker* SymCrypto() const noexcept { return FSymCrypto.get(); }
    TQoBuiltInPKICryptoWorker* PKICrypto() const noexcept { return FPKICrypto.get(); }

  private:
    friend class TQoBuiltInCryptoProvider;

    TKvBuiltInCryptoContextType FContextType = cctUndefined;
    std::unique_ptr<TQoBuiltInHashFunction> FHashFunction;
    std::unique_ptr<TQoBuiltInSymCryptoWorker> FSymCrypto;
    std::unique_ptr<TQoBuiltInPKICryptoWorker> FPKICrypto;
    int FAlgorithm;
    int FMacAlgorithm;
    TKvBuiltInCryptoContextOperation FOperation = ccoUndefined;
};

class TQoBuiltInCryptoProvider : public TQoCustomCryptoProvider {
  public:
    TQoBuiltInCryptoProvider();
    ~TQoBuiltInCryptoProvider() override;

    TQoBuiltInCryptoProviderOptions& BuiltInOptions() noexcept;
    const TQoBuiltInCryptoProviderOptions& BuiltInOptions() const noexcept;

    bool IsAlgorithmSupported(int algorithm, int mode) const override;
    bool IsAlgorithmSupported(ByteView algOID, ByteView algParams, int mode) const override;
    bool IsOperationSupported(int operation, int algorithm, int mode, const TQoCustomCryptoKey* key,
                              const TKvCryptoProperties& params) const override;
    bool IsOperationSupported(int operation, ByteView algOID, ByteView algParams, int mode,
                              const TQoCustomCryptoKey* key,
                              const TKvCryptoProperties& params) const override;
    ByteArray GetAlgorithmProperty(int algorithm, int mode, ByteView propID) const override;
    ByteArray GetAlgorithmProperty(ByteView algOID, ByteView algParams, int mode,
                                   ByteView propID) const override;
    int GetAlgorithmClass(int algorithm) const override;
    int GetAlgorithmClass(ByteView algOID, ByteView algParams) const override;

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
    bool HashReset(TQoCustomCryptoContext& context, TQoCustomCryptoKey* key) override;

    void ReleaseCryptoContext(std::unique_ptr<TQoCustomCryptoContext>& context) override;

    void RandomInit(const void* baseData, size_t baseDataSize,
                    const TKvCryptoProperties& params = {}) override;
    void RandomSeed(const void* data, size_t dataSize) override;
    void RandomGenerate(void* buffer, size_t size) override;
    int32_t RandomGenerate(int32_t maxValue) override;

    // The symmetric factory slot, answered by the cipher module.
    virtual bool IsSymmetricAlgorithmSupported(int algorithm, int mode) const;
    // Default key length and block length in bytes; false for an unknown cipher.
    virtual bool GetSymmetricLengths(int algorithm, int mode, int& keySize, int& blockSize) const;
    virtual std::unique_ptr<TQoBuiltInSymCryptoWorker> CreateSymmetricCipher(
        int algorithm, int mode, TQoBuiltInCryptoKey& key, const TKvCryptoProperties& params);

  private:
    std::unique_ptr<TQoBuiltInCryptoContext> NewContext(int algorithm, int mode,
                                                        TQoCustomCryptoKey* key,
                                                        const TKvCryptoProperties& params);
    std::unique_ptr<TQoCustomCryptoContext> StartCipher(int algorithm, int mode,
                                                        TQoCustomCryptoKey* key,
                                                        const TKvCryptoProperties& params,
                                                        bool encrypt);
    std::unique_ptr<TQoCustomCryptoKey> CreateBuiltInKey(int algorithm, ByteView algOID);
    std::unique_ptr<TQoBuiltInPKICryptoWorker> CreatePKICryptoWorker(int algorithm,
                                                                     TQoBuiltInCryptoKey& key);
    TQoBuiltInCryptoContext& CheckContext(TQoCustomCryptoContext& context,
                                          TKvBuiltInCryptoContextType type) const;
    std::unique_ptr<TQoCustomCryptoContext> Started(std::unique_ptr<TQoBuiltInCryptoContext> c);

    TQoRandom FRandom;
    TQoSharedResource FRandomAccess;
};

// Differs from the built-in provider only in its symmetric factory, which may offer further
// ciphers; the process-wide default provider is one of these.
class TQoBuiltInExtendedCryptoProvider : public TQoBuiltInCryptoProvider {};

// The process-wide built-in provider, created on first use under the process-wide mutex.
TQoBuiltInExtendedCryptoProvider& BuiltInCryptoProviderInstance();

}  // namespace tessary
