// TQoKeyMaterial, the base of every key material (HMAC, symmetric, public-key): it owns one
// provider key object, handed back to that key's provider when replaced or destroyed.
#pragma once

#include <memory>

#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_handle.h"
#include "util/stream.h"

namespace tessary {

class TQoKeyMaterial {
  public:
    TQoKeyMaterial() = default;
    explicit TQoKeyMaterial(std::unique_ptr<TQoCustomCryptoKey> key) : FKey(std::move(key)) {}
    virtual ~TQoKeyMaterial() = default;
    TQoKeyMaterial(const TQoKeyMaterial&) = delete;
    TQoKeyMaterial& operator=(const TQoKeyMaterial&) = delete;

    // The provider key object (null before one is made).
    TQoCustomCryptoKey* CryptoKey() const noexcept { return FKey.get(); }
    // The key's algorithm, algUnknown without a key.
    int Algorithm() const;

    // The queries answer false or nothing here; the descendants that can do more say so.
    virtual bool Exportable() const { return false; }
    virtual bool Valid() const { return false; }
    virtual void Generate(int bits);
    virtual void Save(TQoStream& stream);
    virtual void Load(TQoStream& stream, int64_t count);
    virtual void Persistentiate() {}
    // Not implemented here (88068).
    virtual void Assign(const TQoKeyMaterial& source);
    virtual bool Equals(const TQoKeyMaterial& source, bool publicOnly) const;
    virtual std::unique_ptr<TQoKeyMaterial> Clone() const;
    virtual void AssignCryptoKey(const TQoCustomCryptoKey& key);

  protected:
    // Hands the current key back to its provider and takes the new one.
    void ReplaceKey(std::unique_ptr<TQoCustomCryptoKey> key) {
        FKey = TQoCryptoKeyHandle(std::move(key));
    }

    TQoCryptoKeyHandle FKey;
};

}  // namespace tessary
