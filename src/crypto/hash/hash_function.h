// TQoHashFunction: the one object through which every digest and HMAC is computed. It holds no
// hashing code: it asks a crypto provider for a hash context and forwards every call to it.
#pragma once

#include <memory>

#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_handle.h"
#include "util/stream.h"

namespace tessary {

class TQoCustomCryptoProviderManager;
class TQoHMACKeyMaterial;

class TQoHashFunction {
  public:
    // A digest. Without a provider the manager (the global one when null) chooses one that
    // supports opHash for the algorithm; unsupported requests raise its error (88088).
    explicit TQoHashFunction(int algorithm, TQoCustomCryptoProvider* provider = nullptr);
    explicit TQoHashFunction(ByteView oid, TQoCustomCryptoProvider* provider = nullptr);
    TQoHashFunction(int algorithm, const TKvCryptoProperties& params,
                    TQoCustomCryptoProviderManager* manager = nullptr,
                    TQoCustomCryptoProvider* provider = nullptr);
    TQoHashFunction(ByteView oid, const TKvCryptoProperties& params,
                    TQoCustomCryptoProviderManager* manager = nullptr,
                    TQoCustomCryptoProvider* provider = nullptr);
    // An HMAC; the key material is not owned and must outlive this object. Without a provider
    // the key material's provider serves.
    TQoHashFunction(int algorithm, TQoHMACKeyMaterial* key,
                    TQoCustomCryptoProvider* provider = nullptr,
                    TQoCustomCryptoProviderManager* manager = nullptr);
    TQoHashFunction(ByteView oid, TQoHMACKeyMaterial* key,
                    TQoCustomCryptoProvider* provider = nullptr,
                    TQoCustomCryptoProviderManager* manager = nullptr);
    ~TQoHashFunction();
    TQoHashFunction(const TQoHashFunction&) = delete;
    TQoHashFunction& operator=(const TQoHashFunction&) = delete;

    void Update(const void* buffer, size_t size);
    void Update(ByteView buffer) { Update(buffer.data(), buffer.size()); }
    // count bytes of buffer from startIndex (cut to what the array holds).
    void Update(const ByteArray& buffer, size_t startIndex, size_t count);
    // count bytes from the stream's position; 0 means to the end, and a count beyond the end is
    // cut to what remains. Read in pieces of at most 32768 bytes; an empty read ends it.
    void UpdateStream(TQoStream& stream, int64_t count);
    // The digest or MAC. A new computation needs Reset.
    ByteArray Finish();
    // A fresh computation with the same algorithm and key.
    void Reset();
    // An independent copy of the running computation on the same provider and key.
    std::unique_ptr<TQoHashFunction> Clone() const;

    int Algorithm() const;
    TQoCustomCryptoProvider* CryptoProvider() const noexcept { return FCryptoProvider; }
    TQoHMACKeyMaterial* Key() const noexcept { return FKey; }
    // Stores the reference and starts afresh.
    void SetKey(TQoHMACKeyMaterial* key);

    // One-call forms.
    static ByteArray Hash(int algorithm, const void* buffer, size_t size);
    static ByteArray Hash(int algorithm, ByteView buffer) {
        return Hash(algorithm, buffer.data(), buffer.size());
    }
    static ByteArray Hash(int algorithm, TQoHMACKeyMaterial* key, const void* buffer, size_t size);
    // Whether any enabled provider of the manager (the global one when null) supports it.
    static bool IsAlgorithmSupported(int algorithm,
                                     TQoCustomCryptoProviderManager* manager = nullptr);
    static bool IsAlgorithmSupported(ByteView oid,
                                     TQoCustomCryptoProviderManager* manager = nullptr);
    // The digest size in bits as the provider (the given one, else a suitable one) reports it.
    static int GetDigestSizeBits(int algorithm, TQoCustomCryptoProvider* provider = nullptr,
                                 TQoCustomCryptoProviderManager* manager = nullptr);
    static int GetDigestSizeBits(ByteView oid, TQoCustomCryptoProvider* provider = nullptr,
                                 TQoCustomCryptoProviderManager* manager = nullptr);

  private:
    TQoHashFunction(TQoCustomCryptoProvider* provider, TQoCustomCryptoProviderManager* manager);
    void Start(int algorithm, ByteView oid, const TKvCryptoProperties& params);
    TQoCustomCryptoKey* ProviderKey() const;

    TQoCustomCryptoProvider* FCryptoProvider = nullptr;
    TQoCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
    TQoCryptoContextHandle FContext;
    TQoHMACKeyMaterial* FKey = nullptr;
};

}  // namespace tessary
