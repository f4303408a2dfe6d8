// The built-in provider's RSA key: the DER private and public blobs, n, e and d as big-endian
// bytes, the PSS/OAEP defaults, and the key's blinding state.
#pragma once

#include <memory>
#include <string>

#include "crypto/provider/algorithm_constants.h"
#include "crypto/provider/builtin_crypto_provider.h"
#include "crypto/rsa/rsa_anti_timing_params.h"
#include "util/secure_memory.h"

namespace tessary {

enum TKvBuiltInRSACryptoKeyFormat : int { rsaPKCS1, rsaOAEP, rsaPSS };

class TQoBuiltInRSACryptoKey : public TQoBuiltInCryptoKey {
  public:
    explicit TQoBuiltInRSACryptoKey(TQoCustomCryptoProvider* provider);
    ~TQoBuiltInRSACryptoKey() override;

    bool IsPublic() const override { return FPublicKey; }
    bool IsSecret() const override { return FSecretKey; }
    bool IsExportable() const override { return true; }
    bool IsPersistent() const override { return false; }
    // True without a private part; otherwise the private blob must be a consistent key.
    bool IsValid() const override;
    int Bits() const override { return static_cast<int>(8 * FM.size()); }
    int Algorithm() const override { return algRSA; }

    void Reset() override;
    void Generate(int bits, const TKvCryptoProperties& params = {}) override;
    // A DER RSAPrivateKey ("Invalid secret key", 88070, when n, e or d is missing).
    void ImportSecret(const uint8_t* buffer, size_t size,
                      const TKvCryptoProperties& params = {}) override;
    // A SubjectPublicKeyInfo, or the bare RSAPublicKey when RawPublicKey is set ("Invalid public
    // key", 88070).
    void ImportPublic(const uint8_t* buffer, size_t size,
                      const TKvCryptoProperties& params = {}) override;
    void ExportPublic(uint8_t* buffer, size_t& size,
                      const TKvCryptoProperties& params = {}) const override;
    void ExportSecret(uint8_t* buffer, size_t& size,
                      const TKvCryptoProperties& params = {}) const override;
    std::unique_ptr<TQoCustomCryptoKey> Clone(
        const TKvCryptoProperties& params = {}) const override;
    std::unique_ptr<TQoCustomCryptoKey> ClonePublic(
        const TKvCryptoProperties& params = {}) const override;
    void ClearPublic() override { Reset(); }
    void ClearSecret() override;
    ByteArray GetKeyProp(ByteView propID, ByteView defaultValue = {}) const override;
    void SetKeyProp(ByteView propID, ByteView value) override;
    bool Equals(const TQoCustomCryptoKey& source, bool publicOnly,
                const TKvCryptoProperties& params = {}) const override;

    const SecureBytes& KeyBlob() const noexcept { return FKeyBlob; }
    const ByteArray& M() const noexcept { return FM; }
    const ByteArray& E() const noexcept { return FE; }
    TKvBuiltInRSACryptoKeyFormat KeyFormat() const noexcept { return FKeyFormat; }
    bool RawPublicKey() const noexcept { return FRawPublicKey; }
    void SetRawPublicKey(bool value) noexcept { FRawPublicKey = value; }
    TQoRSAAntiTimingParams& AntiTimingParams() const noexcept { return *FAntiTimingParams; }

  private:
    void RebuildPublicBlob();
    void CopyTo(TQoBuiltInRSACryptoKey& target, bool withSecret) const;

    SecureBytes FKeyBlob;
    ByteArray FPublicKeyBlob;
    ByteArray FM;
    ByteArray FE;
    SecureBytes FD;
    SecureString FPassphrase;
    bool FPEMEncode = false;
    ByteArray FStrLabel;
    int32_t FSaltSize = 20;
    int FHashAlgorithm = algSHA1;
    int FMGFAlgorithm = certAlgMGF1;
    int32_t FTrailerField = 1;
    bool FSecretKey = false;
    bool FPublicKey = false;
    TKvBuiltInRSACryptoKeyFormat FKeyFormat = rsaPKCS1;
    bool FRawPublicKey = false;
    std::unique_ptr<TQoRSAAntiTimingParams> FAntiTimingParams;
};

}  // namespace tessary
