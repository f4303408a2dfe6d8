// Public-key material: the RSA key as certificates and signers hold it (one provider key,
// loaded from DER, PEM or PKCS#8 encodings and saved back), on top of the key material base.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/key_material.h"
#include "util/byte_array.h"
#include "util/secure_memory.h"

namespace tessary {

class TQoCustomCryptoProviderManager;
class TQoAlgorithmIdentifier;

enum TKvKeyStoreFormat : int { ksfRaw, ksfPKCS8 };
enum TKvRSAKeyFormat : int { rsaPKCS1, rsaOAEP, rsaPSS, rsaX509 };

class TQoPublicKeyMaterial : public TQoKeyMaterial {
  public:
    bool PublicKey() const { return FKey && FKey->IsPublic(); }
    bool SecretKey() const { return FKey && FKey->IsSecret(); }
    bool Valid() const override { return FKey && FKey->IsValid(); }
    bool Exportable() const override { return FKey && FKey->IsExportable(); }
    TKvKeyStoreFormat StoreFormat() const noexcept { return FStoreFormat; }
    void SetStoreFormat(TKvKeyStoreFormat value) noexcept { FStoreFormat = value; }
    TQoCustomCryptoProvider* Provider() const noexcept { return FProvider; }
    TQoCustomCryptoProviderManager* ProviderManager() const noexcept { return FProviderManager; }
    // Releases the current key and keeps a clone of key made by key's provider.
    void AssignCryptoKey(const TQoCustomCryptoKey& key) override;

    // What every family offers: the public key in its certificate form, the private key in its
    // raw form or PKCS#8 (DER or PEM), the raw private form back, and the key size in bits.
    virtual void LoadPublic(const void* buffer, int32_t size) = 0;
    virtual void LoadSecret(const void* buffer, int32_t size) = 0;
    virtual ByteArray SaveSecret() const = 0;
    virtual void ClearSecret() = 0;
    virtual int Bits() const { return FKey ? FKey->Bits() : 0; }

  protected:
    TQoPublicKeyMaterial(TQoCustomCryptoProviderManager* manager,
                         TQoCustomCryptoProvider* provider);

    // PEM text is decoded into decoded, which input then views; other input stays as it is.
    // Raises EQoPublicKeyCryptoError "Invalid PEM data" for a bad PEM block.
    static void DecodePEMInput(ByteView& input, ByteArray& decoded);
    static void DecodePEMInput(ByteView& input, SecureBytes& decoded);
    // Takes over the key (a clone), the provider manager and the store format of source.
    void AssignKeyOf(const TQoPublicKeyMaterial& source);
    // A new material of this class on the same provider, assigned from this one.
    template <class Material>
    std::unique_ptr<TQoKeyMaterial> CloneAs() const {
        auto copy = std::make_unique<Material>(FProviderManager, FProvider);
        copy->Assign(*this);
        return copy;
    }
    // A PrivateKeyInfo written around raw key bytes, into wiping storage.
    static SecureBytes WrapPKCS8(ByteView algorithmOID, ByteView parameters, ByteView key);

    TQoCustomCryptoProvider* FProvider = nullptr;
    TQoCustomCryptoProviderManager* FProviderManager = nullptr;
    TKvKeyStoreFormat FStoreFormat = ksfRaw;
};

class TQoRSAKeyMaterial : public TQoPublicKeyMaterial {
  public:
    // The provider is the given one, else the default of the manager (of the process-wide
    // manager when null); it creates the RSA key object at once.
    explicit TQoRSAKeyMaterial(TQoCustomCryptoProviderManager* manager = nullptr,
                               TQoCustomCryptoProvider* provider = nullptr);
    explicit TQoRSAKeyMaterial(TQoCustomCryptoProvider* provider)
        : TQoRSAKeyMaterial(nullptr, provider) {}

    // A SubjectPublicKeyInfo, or with RawPublicKey a bare RSAPublicKey; PEM text is decoded
    // first. Raises EQoPublicKeyCryptoError "Invalid PEM data" for a bad PEM block.
    void LoadPublic(const void* buffer, int32_t size) override;
    void LoadPublic(ByteView modulus, ByteView exponent);
    // A PKCS#8 PrivateKeyInfo (plain or protected with Passphrase) or a PKCS#1 RSAPrivateKey,
    // as DER or PEM. Raises "Invalid passphrase" for a wrong passphrase and "Unsupported
    // algorithm: %s" for a PKCS#8 key of another family.
    void LoadSecret(const void* buffer, int32_t size) override;
    // The key blobs (RSAPublicKey or SubjectPublicKeyInfo per RawPublicKey; RSAPrivateKey, or
    // PrivateKeyInfo when StoreFormat is ksfPKCS8), PEM text when PEMEncode is set.
    ByteArray SavePublic() const;
    ByteArray SaveSecret() const override;
    // Reads the parameters of a PSS or OAEP identifier; plain RSA identifiers change nothing.
    void LoadParameters(const TQoAlgorithmIdentifier& algorithm);

    void ClearSecret() override;
    void ClearPublic();

    // Requires an RSA key material ("Invalid key material type").
    void Assign(const TQoKeyMaterial& source) override;
    std::unique_ptr<TQoKeyMaterial> Clone() const override;
    bool Equals(const TQoKeyMaterial& source, bool publicOnly) const override;

    TKvRSAKeyFormat KeyFormat() const noexcept { return FKeyFormat; }
    void SetKeyFormat(TKvRSAKeyFormat value) noexcept { FKeyFormat = value; }
    std::string_view Passphrase() const noexcept { return FPassphrase; }
    void SetPassphrase(std::string_view value) { FPassphrase = value; }
    bool PEMEncode() const noexcept { return FPEMEncode; }
    void SetPEMEncode(bool value) noexcept { FPEMEncode = value; }
    bool RawPublicKey() const noexcept { return FRawPublicKey; }
    void SetRawPublicKey(bool value) noexcept { FRawPublicKey = value; }
    int HashAlgorithm() const noexcept { return FHashAlgorithm; }
    void SetHashAlgorithm(int value) noexcept { FHashAlgorithm = value; }
    int SaltSize() const noexcept { return FSaltSize; }
    void SetSaltSize(int value) noexcept { FSaltSize = value; }
    int MGFAlgorithm() const noexcept { return FMGFAlgorithm; }
    void SetMGFAlgorithm(int value) noexcept { FMGFAlgorithm = value; }
    int TrailerField() const noexcept { return FTrailerField; }
    const std::string& StrLabel() const noexcept { return FStrLabel; }
    void SetStrLabel(const std::string& value) { FStrLabel = value; }

    // Big-endian without leading zeros; empty when the key has no such part.
    ByteArray PublicModulus() const;
    ByteArray PublicExponent() const;
    ByteArray PrivateExponent() const;
    ~TQoRSAKeyMaterial() override;

  private:
    TKvRSAKeyFormat FKeyFormat = rsaPKCS1;
    SecureString FPassphrase;
    bool FPEMEncode = false;
    bool FRawPublicKey = false;
    int FHashAlgorithm;
    int FSaltSize = 0;
    int FMGFAlgorithm = 0;
    int FTrailerField = 0;
    std::string FStrLabel;
};

}  // namespace tessary
