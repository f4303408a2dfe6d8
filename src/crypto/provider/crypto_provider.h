// The crypto provider framework: the abstract provider with its key objects, operation contexts
// and options, and the operation codes, algorithm classes and property identifiers they share.
//
// Every digest, MAC, public-key and symmetric operation is requested from a provider: the caller
// asks the provider manager for a suitable provider, creates a key or a context through it,
// feeds data and collects the result. Keys and contexts are returned as std::unique_ptr owned by
// the caller, and are handed back through ReleaseKey / ReleaseCryptoContext of the provider that
// made them (a TQoProviderHandle, provider_handle.h, does that on every path). Operations that fill
// a caller's buffer follow one size-query convention: with a null buffer (or size 0) they store the
// needed size and return; with a smaller buffer they raise "Buffer too small" (88080); otherwise
// they write and set the size to the bytes written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/byte_array.h"
#include "util/errors.h"
#include "util/secure_memory.h"

namespace tessary {

class TQoCustomCryptoProvider;
class TQoCustomCryptoProviderManager;

// Operation codes. 1 to 6 and 9 need a key; 2, 3, 4 and 9 need a secret key; 8 and 10 are
// reserved.
constexpr int opNone = 0;
constexpr int opEncrypt = 1;
constexpr int opDecrypt = 2;
constexpr int opSign = 3;  // signature with the data enclosed
constexpr int opSignDetached = 4;
constexpr int opVerify = 5;
constexpr int opVerifyDetached = 6;
constexpr int opHash = 7;
constexpr int opDecryptKey = 9;
constexpr int opCreateKey = 11;
constexpr int opCreateKeyStorage = 12;

bool OperationNeedsKey(int operation) noexcept;
bool OperationNeedsSecretKey(int operation) noexcept;

// Algorithm classes answered by GetAlgorithmClass.
constexpr int algClassUnknown = 0;
constexpr int algClassBlock = 1;
constexpr int algClassStream = 2;  // RC4 and the identity cipher
constexpr int algClassPublicKey = 3;
constexpr int algClassHash = 4;  // digests and MACs

// Symmetric modes and paddings as they travel through the provider interface.
constexpr int cmodeDefault = 0, cmodeECB = 1, cmodeCBC = 2, cmodeCFB8 = 3, cmodeCTR = 4,
              cmodeCCM = 6, cmodeGCM = 7, cmodeChaCha20Poly1305 = 8;
constexpr int cpadNone = 0, cpadPKCS5 = 1, cpadANSIX923 = 2;

// The result of a verification.
enum TKvPublicKeyVerificationResult : int {
    pkvrSuccess,
    pkvrInvalidSignature,
    pkvrKeyNotFound,
    pkvrFailure
};

// Error codes of the provider family (raised with EQoCryptoProviderError and its descendants).
constexpr int ERROR_CP_UNSUPPORTED_OPERATION = 88067;  // also "Decryption failed"
constexpr int ERROR_CP_NOT_IMPLEMENTED = 88068;
constexpr int ERROR_CP_INVALID_KEY_PROPERTY = 88069;
constexpr int ERROR_CP_INVALID_KEY_MATERIAL = 88070;
constexpr int ERROR_CP_PUBLIC_KEY_TOO_LONG = 88071;
constexpr int ERROR_CP_INVALID_CONTEXT = 88074;
constexpr int ERROR_CP_INVALID_PADDING = 88076;  // also wrong cipher mode or padding mode
constexpr int ERROR_CP_INVALID_PROPERTY_VALUE = 88077;
constexpr int ERROR_CP_BUFFER_TOO_SMALL = 88080;
constexpr int ERROR_CP_UNSUPPORTED_ALGORITHM = 88081;
constexpr int ERROR_CP_UNSUPPORTED_PROPERTY = 88082;
constexpr int ERROR_CP_UNSUPPORTED_PROVIDER = 88084;
constexpr int ERROR_CP_INSTANTIATION_FAILED = 88086;
constexpr int ERROR_CP_CANNOT_UNREGISTER_DEFAULT = 88087;
constexpr int ERROR_CP_UNSUPPORTED_REQUEST = 88088;
constexpr int ERROR_CP_ALGORITHM_CANNOT_BE_CHANGED = 88089;
constexpr int ERROR_CP_UNKNOWN_ALGORITHM_PROPERTY = 88090;
constexpr int ERROR_CP_WRONG_CONTEXT_KIND = 88092;
constexpr int ERROR_CP_CANNOT_CLONE_CONTEXT = 88093;
constexpr int ERROR_CP_PRIMITIVE_FAILED = 88094;
constexpr int ERROR_CP_KEY_GENERATION_FAILED = 88095;
constexpr int ERROR_CP_SECRET_KEY_NOT_FOUND = 88098;
constexpr int ERROR_CP_IV_NOT_SET = 88099;

// Property identifiers: constant byte strings, distinct from each other and from every OID.
namespace detail {
// 0xFF and the name's characters: no OID content begins like that with such a tail.
template <size_t N>
constexpr std::array<uint8_t, N> PropIDBytes(const char (&name)[N]) {
    std::array<uint8_t, N> out{};
    out[0] = 0xff;
    for (size_t i = 0; i + 1 < N; ++i) out[i + 1] = static_cast<uint8_t>(name[i]);
    return out;
}
}  // namespace detail
#define TESSARY_CRYPTO_PROP(name, text)                            \
    inline constexpr auto name##Bytes = detail::PropIDBytes(text); \
    inline constexpr ByteView name { name##Bytes }
TESSARY_CRYPTO_PROP(propDigestSize, "digest-size");
TESSARY_CRYPTO_PROP(propBlockSize, "block-size");
TESSARY_CRYPTO_PROP(propDefaultKeySize, "default-key-size");
TESSARY_CRYPTO_PROP(propInputIsHash, "input-is-hash");
TESSARY_CRYPTO_PROP(propHashAlgorithm, "hash-algorithm");
TESSARY_CRYPTO_PROP(propHashFuncOID, "hash-func-oid");
TESSARY_CRYPTO_PROP(propAlgScheme, "alg-scheme");
TESSARY_CRYPTO_PROP(propSaltSize, "salt-size");
TESSARY_CRYPTO_PROP(propStrLabel, "str-label");
TESSARY_CRYPTO_PROP(propTrailerField, "trailer-field");
TESSARY_CRYPTO_PROP(propMGFAlgorithm, "mgf-algorithm");
TESSARY_CRYPTO_PROP(propPaddingType, "padding-type");
TESSARY_CRYPTO_PROP(propUseAlgorithmPrefix, "use-algorithm-prefix");
TESSARY_CRYPTO_PROP(propKeyFormat, "key-format");
TESSARY_CRYPTO_PROP(propMACAlgorithm, "mac-algorithm");
TESSARY_CRYPTO_PROP(propRSARawKey, "rsa-raw-key");
TESSARY_CRYPTO_PROP(propRSAModulus, "rsa-modulus");
TESSARY_CRYPTO_PROP(propRSAPublicExponent, "rsa-public-exponent");
TESSARY_CRYPTO_PROP(propRSAPrivateExponent, "rsa-private-exponent");
TESSARY_CRYPTO_PROP(propNonce, "nonce");
TESSARY_CRYPTO_PROP(propTagSize, "tag-size");
TESSARY_CRYPTO_PROP(propAssociatedDataSize, "associated-data-size");
TESSARY_CRYPTO_PROP(propPayloadSize, "payload-size");
TESSARY_CRYPTO_PROP(propSkipKeystreamBytes, "skip-keystream-bytes");
TESSARY_CRYPTO_PROP(propCTRLittleEndian, "ctr-little-endian");
#undef TESSARY_CRYPTO_PROP

// Property values: an integer is 4 bytes big-endian, a boolean one byte (1 true, 0 false); a
// value of another shape reads as the caller's default.
ByteArray IntegerPropValue(int32_t value);
int32_t IntegerFromPropValue(ByteView value, int32_t defaultValue) noexcept;
ByteArray BoolPropValue(bool value);
bool BoolFromPropValue(ByteView value, bool defaultValue) noexcept;

// The ordered property list that requests carry (identifier and value pairs).
struct TKvCryptoProperty {
    ByteArray ID;
    ByteArray Value;
};
using TKvCryptoProperties = std::vector<TKvCryptoProperty>;

// Raises "Buffer too small" (88080) as the given error class when a non-empty buffer is too
// small; returns false (after storing the needed size) for a size query, true when the caller's
// buffer takes needed bytes.
template <class Error = EQoCryptoProviderError>
bool CheckOutputBuffer(const void* buffer, size_t& size, size_t needed) {
    if (buffer == nullptr || size == 0) {
        size = needed;
        return false;
    }
    if (size < needed) throw Error(ERROR_CP_BUFFER_TOO_SMALL, "Buffer too small");
    return true;
}

class TQoCustomCryptoProviderOptions {
  public:
    virtual ~TQoCustomCryptoProviderOptions() = default;
    virtual void Assign(const TQoCustomCryptoProviderOptions& source);

    // The largest public key in bits a public-key context accepts; 0 or less means no limit.
    int32_t MaxPublicKeySize() const noexcept { return FMaxPublicKeySize; }
    void SetMaxPublicKeySize(int32_t value) noexcept { FMaxPublicKeySize = value; }
    bool StoreKeys() const noexcept { return FStoreKeys; }
    void SetStoreKeys(bool value) noexcept { FStoreKeys = value; }

  private:
    int32_t FMaxPublicKeySize = 8192;
    bool FStoreKeys = false;
};

// A key object of one provider.
class TQoCustomCryptoKey {
  public:
    explicit TQoCustomCryptoKey(TQoCustomCryptoProvider* provider);
    virtual ~TQoCustomCryptoKey() = default;
    TQoCustomCryptoKey(const TQoCustomCryptoKey&) = delete;
    TQoCustomCryptoKey& operator=(const TQoCustomCryptoKey&) = delete;

    virtual bool IsPublic() const = 0;
    virtual bool IsSecret() const = 0;
    virtual bool IsExportable() const = 0;
    virtual bool IsPersistent() const = 0;
    virtual bool IsValid() const = 0;
    virtual int Bits() const = 0;
    virtual int Algorithm() const = 0;
    virtual int Mode() const = 0;
    virtual void SetMode(int value) = 0;
    virtual ByteArray IV() const = 0;
    virtual void SetIV(ByteView value) = 0;
    virtual ByteArray Value() const = 0;
    virtual void SetValue(ByteView value) = 0;

    virtual void Reset() = 0;
    virtual void Generate(int bits, const TKvCryptoProperties& params = {}) = 0;
    virtual void ImportPublic(const uint8_t* buffer, size_t size,
                              const TKvCryptoProperties& params = {}) = 0;
    virtual void ImportSecret(const uint8_t* buffer, size_t size,
                              const TKvCryptoProperties& params = {}) = 0;
    // Size-query convention.
    virtual void ExportPublic(uint8_t* buffer, size_t& size,
                              const TKvCryptoProperties& params = {}) const = 0;
    virtual void ExportSecret(uint8_t* buffer, size_t& size,
                              const TKvCryptoProperties& params = {}) const = 0;
    virtual std::unique_ptr<TQoCustomCryptoKey> Clone(
        const TKvCryptoProperties& params = {}) const = 0;
    virtual std::unique_ptr<TQoCustomCryptoKey> ClonePublic(
        const TKvCryptoProperties& params = {}) const = 0;
    virtual void ClearPublic() = 0;
    virtual void ClearSecret() = 0;
    virtual ByteArray GetKeyProp(ByteView propID, ByteView defaultValue = {}) const = 0;
    virtual void SetKeyProp(ByteView propID, ByteView value) = 0;
    virtual void ChangeAlgorithm(int algorithm) = 0;
    virtual void PrepareForEncryption(bool multiUse) = 0;
    virtual void PrepareForSigning(bool multiUse) = 0;
    virtual void CancelPreparation() = 0;
    virtual bool Equals(const TQoCustomCryptoKey& source, bool publicOnly,
                        const TKvCryptoProperties& params = {}) const = 0;
    virtual void Persistentiate() = 0;

    // The two export forms run to completion.
    ByteArray ExportPublicBytes(const TKvCryptoProperties& params = {}) const;
    ByteArray ExportSecretBytes(const TKvCryptoProperties& params = {}) const;

    TQoCustomCryptoProvider* CryptoProvider() const noexcept { return FCryptoProvider; }
    const ByteArray& OwnerUniqueID() const noexcept { return FOwnerUniqueID; }

  private:
    ByteArray FOwnerUniqueID;
    TQoCustomCryptoProvider* FCryptoProvider;
};

// The running state of one operation made by a provider.
class TQoCustomCryptoContext {
  public:
    explicit TQoCustomCryptoContext(TQoCustomCryptoProvider* provider) : FProvider(provider) {}
    virtual ~TQoCustomCryptoContext() = default;
    TQoCustomCryptoContext(const TQoCustomCryptoContext&) = delete;
    TQoCustomCryptoContext& operator=(const TQoCustomCryptoContext&) = delete;

    virtual int Algorithm() const = 0;
    virtual int AlgorithmClass() const = 0;
    virtual int KeySize() const = 0;
    virtual int BlockSize() const = 0;
    // In bits for a hash context; "Not a hash context" (88092) otherwise.
    virtual int DigestSize() const = 0;
    virtual int Mode() const = 0;
    virtual int Padding() const = 0;
    virtual void SetPadding(int value) = 0;
    virtual ByteArray GetContextProp(ByteView propID, ByteView defaultValue = {}) const = 0;
    virtual void SetContextProp(ByteView propID, ByteView value) = 0;
    virtual std::unique_ptr<TQoCustomCryptoContext> Clone(
        const TKvCryptoProperties& params = {}) const = 0;
    virtual size_t EstimateOutputSize(size_t inSize) const = 0;

    TQoCustomCryptoProvider* CryptoProvider() const noexcept { return FProvider; }

  private:
    TQoCustomCryptoProvider* FProvider;
};

// The provider interface. The base answers false to every support query and raises for the
// property operations; everything else is for the concrete provider.
class TQoCustomCryptoProvider {
  public:
    using TKvObjectEvent = std::function<void(TQoCustomCryptoProvider&, const void* object)>;

    // Draws the 16-byte unique identifier from the global random generator.
    explicit TQoCustomCryptoProvider(std::unique_ptr<TQoCustomCryptoProviderOptions> options);
    virtual ~TQoCustomCryptoProvider();
    TQoCustomCryptoProvider(const TQoCustomCryptoProvider&) = delete;
    TQoCustomCryptoProvider& operator=(const TQoCustomCryptoProvider&) = delete;

    // Support queries.
    virtual bool IsAlgorithmSupported(int algorithm, int mode) const;
    virtual bool IsAlgorithmSupported(ByteView algOID, ByteView algParams, int mode) const;
    virtual bool IsOperationSupported(int operation, int algorithm, int mode,
                                      const TQoCustomCryptoKey* key,
                                      const TKvCryptoProperties& params) const;
    virtual bool IsOperationSupported(int operation, ByteView algOID, ByteView algParams, int mode,
                                      const TQoCustomCryptoKey* key,
                                      const TKvCryptoProperties& params) const;
    virtual ByteArray GetAlgorithmProperty(int algorithm, int mode, ByteView propID) const;
    virtual ByteArray GetAlgorithmProperty(ByteView algOID, ByteView algParams, int mode,
                                           ByteView propID) const;
    virtual int GetAlgorithmClass(int algorithm) const;
    virtual int GetAlgorithmClass(ByteView algOID, ByteView algParams) const;
    virtual ByteArray GetProviderProp(ByteView propID, ByteView defaultValue = {}) const;
    virtual void SetProviderProp(ByteView propID, ByteView value);

    // Keys.
    virtual std::unique_ptr<TQoCustomCryptoKey> CreateKey(
        int algorithm, int mode, const TKvCryptoProperties& params = {}) = 0;
    virtual std::unique_ptr<TQoCustomCryptoKey> CreateKey(
        ByteView algOID, ByteView algParams, const TKvCryptoProperties& params = {}) = 0;
    virtual std::unique_ptr<TQoCustomCryptoKey> CloneKey(const TQoCustomCryptoKey& key) = 0;
    // Frees a key this provider made and clears the caller's pointer; leaves others alone.
    virtual void ReleaseKey(std::unique_ptr<TQoCustomCryptoKey>& key) = 0;

    // Contexts of the cipher and public-key operations.
    virtual std::unique_ptr<TQoCustomCryptoContext> EncryptInit(
        int algorithm, int mode, TQoCustomCryptoKey* key,
        const TKvCryptoProperties& params = {}) = 0;
    virtual std::unique_ptr<TQoCustomCryptoContext> EncryptInit(
        ByteView algOID, ByteView algParams, int mode, TQoCustomCryptoKey* key,
        const TKvCryptoProperties& params = {}) = 0;
    virtual std::unique_ptr<TQoCustomCryptoContext> DecryptInit(
        int algorithm, int mode, TQoCustomCryptoKey* key,
        const TKvCryptoProperties& params = {}) = 0;
    virtual std::unique_ptr<TQoCustomCryptoContext> DecryptInit(
        ByteView algOID, ByteView algParams, int mode, TQoCustomCryptoKey* key,
        const TKvCryptoProperties& params = {}) = 0;
    virtual std::unique_ptr<TQoCustomCryptoContext> SignInit(
        int algorithm, TQoCustomCryptoKey* key, bool detached,
        const TKvCryptoProperties& params = {}) = 0;
    virtual std::unique_ptr<TQoCustomCryptoContext> VerifyInit(
        int algorithm, TQoCustomCryptoKey* key, const uint8_t* sigBuffer, size_t sigSize,
        const TKvCryptoProperties& params = {}) = 0;

    // Update and Final follow the size-query convention for their output.
    virtual void EncryptUpdate(TQoCustomCryptoContext& context, const uint8_t* inBuffer,
                               size_t inSize, uint8_t* outBuffer, size_t& outSize,
                               const TKvCryptoProperties& params = {}) = 0;
    virtual void DecryptUpdate(TQoCustomCryptoContext& context, const uint8_t* inBuffer,
                               size_t inSize, uint8_t* outBuffer, size_t& outSize,
                               const TKvCryptoProperties& params = {}) = 0;
    virtual void SignUpdate(TQoCustomCryptoContext& context, const uint8_t* inBuffer, size_t inSize,
                            uint8_t* outBuffer, size_t& outSize,
                            const TKvCryptoProperties& params = {}) = 0;
    virtual void VerifyUpdate(TQoCustomCryptoContext& context, const uint8_t* inBuffer,
                              size_t inSize, uint8_t* outBuffer, size_t& outSize,
                              const TKvCryptoProperties& params = {}) = 0;
    virtual void EncryptFinal(TQoCustomCryptoContext& context, uint8_t* buffer, size_t& size,
                              const TKvCryptoProperties& params = {}) = 0;
    virtual void DecryptFinal(TQoCustomCryptoContext& context, uint8_t* buffer, size_t& size,
                              const TKvCryptoProperties& params = {}) = 0;
    virtual void SignFinal(TQoCustomCryptoContext& context, uint8_t* buffer, size_t& size,
                           const TKvCryptoProperties& params = {}) = 0;
    virtual TKvPublicKeyVerificationResult VerifyFinal(TQoCustomCryptoContext& context,
                                                       const TKvCryptoProperties& params = {}) = 0;

    // Digests and MACs (key is the MAC key, null for a digest).
    virtual std::unique_ptr<TQoCustomCryptoContext> HashInit(
        int algorithm, TQoCustomCryptoKey* key, const TKvCryptoProperties& params = {}) = 0;
    virtual std::unique_ptr<TQoCustomCryptoContext> HashInit(
        ByteView algOID, ByteView algParams, TQoCustomCryptoKey* key,
        const TKvCryptoProperties& params = {}) = 0;
    virtual void HashUpdate(TQoCustomCryptoContext& context, const void* buffer, size_t size,
                            const TKvCryptoProperties& params = {}) = 0;
    virtual ByteArray HashFinal(TQoCustomCryptoContext& context,
                                const TKvCryptoProperties& params = {}) = 0;
    // Starts a hash context afresh for the same algorithm and key, keeping what the provider
    // derived from the key (an HMAC's padded states). False when the provider cannot or the
    // context was made for another key: the caller then makes a new context.
    virtual bool HashReset(TQoCustomCryptoContext& context, TQoCustomCryptoKey* key) {
        (void)context;
        (void)key;
        return false;
    }
    // Init, Update and Final in one call; the context is released in every case.
    ByteArray Hash(int algorithm, TQoCustomCryptoKey* key, const void* buffer, size_t size,
                   const TKvCryptoProperties& params = {});
    ByteArray Hash(ByteView algOID, ByteView algParams, TQoCustomCryptoKey* key, const void* buffer,
                   size_t size, const TKvCryptoProperties& params = {});

    // Frees a context and clears the caller's pointer.
    virtual void ReleaseCryptoContext(std::unique_ptr<TQoCustomCryptoContext>& context) = 0;

    // The provider's own random generator.
    virtual void RandomInit(const void* baseData, size_t baseDataSize,
                            const TKvCryptoProperties& params = {}) = 0;
    virtual void RandomSeed(const void* data, size_t dataSize) = 0;
    virtual void RandomGenerate(void* buffer, size_t size) = 0;
    virtual int32_t RandomGenerate(int32_t maxValue) = 0;

    // True for a key made by this provider (its owner identifier is this provider's).
    bool OwnsObject(const TQoCustomCryptoKey* key) const noexcept;

    const ByteArray& UniqueID() const noexcept { return FUniqueID; }
    TQoCustomCryptoProviderOptions& Options() noexcept { return *FOptions; }
    const TQoCustomCryptoProviderOptions& Options() const noexcept { return *FOptions; }
    bool Enabled() const noexcept { return FEnabled; }
    void SetEnabled(bool value) noexcept { FEnabled = value; }
    TQoCustomCryptoProviderManager* CryptoProviderManager() const noexcept {
        return FCryptoProviderManager;
    }
    TKvObjectEvent OnCreateObject;
    TKvObjectEvent OnDestroyObject;

  protected:
    ByteArray HashOnce(std::unique_ptr<TQoCustomCryptoContext> context, const void* buffer,
                       size_t size, const TKvCryptoProperties& params);
    void FireCreateObject(const void* object);
    void FireDestroyObject(const void* object);

  private:
    friend class TQoCustomCryptoProviderManager;

    TQoCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
    ByteArray FUniqueID;
    std::unique_ptr<TQoCustomCryptoProviderOptions> FOptions;
    bool FEnabled = true;
};

// "Unsupported algorithm (%d)" / "(%s)" with the OID as dotted text, code 88081.
[[noreturn]] void RaiseUnsupportedAlgorithm(int algorithm);
[[noreturn]] void RaiseUnsupportedAlgorithm(ByteView algOID);

}  // namespace tessary
