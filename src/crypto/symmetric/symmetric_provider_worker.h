// The built-in provider's side of the symmetric ciphers: the key object holding value and IV,
// and the cipher workers, which are the engine's own cipher contexts adapted to the provider's
// mode numbering and size-query convention.
#pragma once

#include <memory>

#include "crypto/provider/builtin_crypto_provider.h"

namespace tessary {

// A secret key: the value (and IV) of one cipher, or of the generic algSymmetricKey type.
class TQoBuiltInSymmetricKey : public TQoBuiltInCryptoKey {
  public:
    TQoBuiltInSymmetricKey(TQoCustomCryptoProvider* provider, int algorithm)
        : TQoBuiltInCryptoKey(provider), FAlgorithm(algorithm) {}

    bool IsPublic() const override { return false; }
    bool IsSecret() const override { return !FValue.empty(); }
    bool IsExportable() const override { return true; }
    bool IsPersistent() const override { return false; }
    bool IsValid() const override { return !FValue.empty(); }
    int Bits() const override { return static_cast<int>(FValue.size() * 8); }
    int Algorithm() const override { return FAlgorithm; }

    void Reset() override;
    void Generate(int bits, const TKvCryptoProperties& params = {}) override;
    void ImportPublic(const uint8_t*, size_t, const TKvCryptoProperties& = {}) override {}
    void ImportSecret(const uint8_t* buffer, size_t size,
                      const TKvCryptoProperties& params = {}) override;
    void ExportPublic(uint8_t*, size_t& size, const TKvCryptoProperties& = {}) const override {
        size = 0;
    }
    void ExportSecret(uint8_t* buffer, size_t& size,
                      const TKvCryptoProperties& params = {}) const override;
    std::unique_ptr<TQoCustomCryptoKey> Clone(
        const TKvCryptoProperties& params = {}) const override;
    std::unique_ptr<TQoCustomCryptoKey> ClonePublic(
        const TKvCryptoProperties& params = {}) const override;
    void ClearPublic() override {}
    void ClearSecret() override { Reset(); }
    ByteArray GetKeyProp(ByteView, ByteView defaultValue = {}) const override {
        return ByteArray(defaultValue.begin(), defaultValue.end());
    }
    void SetKeyProp(ByteView, ByteView) override {}
    void ChangeAlgorithm(int algorithm) override { FAlgorithm = algorithm; }

  private:
    int FAlgorithm;
};

// mode in the provider's numbering (0 default, 1 ECB, 2 CBC, ...).
bool IsBuiltInSymmetricAlgorithmSupported(int algorithm, int mode);
bool GetBuiltInSymmetricLengths(int algorithm, int mode, int& keySize, int& blockSize);
// The worker reads the key's value and IV when an operation is initialised; raises
// "Unsupported algorithm (%d)" (88081) or "Invalid cipher mode of operation" (88076).
std::unique_ptr<TQoBuiltInSymCryptoWorker> CreateBuiltInSymmetricCipher(
    int algorithm, int mode, TQoBuiltInCryptoKey& key, const TKvCryptoProperties& params);

}  // namespace tessary
