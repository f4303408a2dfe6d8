// The built-in MAC key: the secret value (and nonce) of an HMAC, and TQoHMACKeyMaterial, the
// key material through which callers create and fill such a key.
#pragma once

#include "crypto/provider/builtin_crypto_provider.h"
#include "crypto/provider/key_material.h"

namespace tessary {

class TQoCustomCryptoProviderManager;

// Reports itself public, not secret, exportable and valid; its "public" part is the value.
class TQoBuiltInMACKey : public TQoBuiltInCryptoKey {
  public:
    using TQoBuiltInCryptoKey::TQoBuiltInCryptoKey;

    bool IsPublic() const override { return true; }
    bool IsSecret() const override { return false; }
    bool IsExportable() const override { return true; }
    bool IsPersistent() const override { return false; }
    bool IsValid() const override { return true; }
    int Bits() const override { return static_cast<int>(FValue.size() * 8); }
    int Algorithm() const override { return 0; }

    void Reset() override;
    // A value of ceil(bits / 8) bytes from the global random generator.
    void Generate(int bits, const TKvCryptoProperties& params = {}) override;
    void ImportPublic(const uint8_t* buffer, size_t size,
                      const TKvCryptoProperties& params = {}) override;
    void ImportSecret(const uint8_t* buffer, size_t size,
                      const TKvCryptoProperties& params = {}) override;
    void ExportPublic(uint8_t* buffer, size_t& size,
                      const TKvCryptoProperties& params = {}) const override;
    void ExportSecret(uint8_t* buffer, size_t& size,
                      const TKvCryptoProperties& params = {}) const override;
    std::unique_ptr<TQoCustomCryptoKey> Clone(
        const TKvCryptoProperties& params = {}) const override;
    std::unique_ptr<TQoCustomCryptoKey> ClonePublic(
        const TKvCryptoProperties& params = {}) const override;
    void ClearPublic() override;
    void ClearSecret() override {}
    ByteArray GetKeyProp(ByteView propID, ByteView defaultValue = {}) const override;
    void SetKeyProp(ByteView propID, ByteView value) override;
    bool Equals(const TQoCustomCryptoKey& source, bool publicOnly,
                const TKvCryptoProperties& params = {}) const override;
};

// The HMAC key as callers hold it: create, set Key to the secret bytes, hand it to a
// TQoHashFunction with an HMAC constant, free it after the hash function.
class TQoHMACKeyMaterial : public TQoKeyMaterial {
  public:
    // Asks the provider (when null: one of the manager, or of the global manager, that creates
    // algHMAC keys) for a new key.
    explicit TQoHMACKeyMaterial(TQoCustomCryptoProvider* provider = nullptr,
                                TQoCustomCryptoProviderManager* manager = nullptr);
    // Wraps an existing provider key; its provider serves unless one is given.
    explicit TQoHMACKeyMaterial(std::unique_ptr<TQoCustomCryptoKey> key,
                                TQoCustomCryptoProvider* provider = nullptr,
                                TQoCustomCryptoProviderManager* manager = nullptr);

    // The secret bytes (the key object's value).
    ByteArray Key() const;
    void SetKey(ByteView value);
    ByteArray Nonce() const;
    void SetNonce(ByteView value);
    TQoCustomCryptoProvider* CryptoProvider() const noexcept { return FCryptoProvider; }
    TQoCustomCryptoProviderManager* CryptoProviderManager() const noexcept {
        return FCryptoProviderManager;
    }

  private:
    TQoCustomCryptoProvider* FCryptoProvider;
    TQoCustomCryptoProviderManager* FCryptoProviderManager;
};

}  // namespace tessary
