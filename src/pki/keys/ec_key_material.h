// EC key material: the EC key as certificates and signers hold it (one provider key of algEC),
// loaded from a certificate's point, an ECPrivateKey or a PKCS#8 PrivateKeyInfo, and saved back.
// The curve comes from the certificate's id-ecPublicKey parameters (LoadParameters) or from
// the key structures that name it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "crypto/ec/ec_group.h"
#include "pki/keys/rsa_key_material.h"

namespace tessary {

class TQoECKeyMaterial : public TQoPublicKeyMaterial {
  public:
    // The provider is the given one, else the default of the manager (of the process-wide
    // manager when null); it creates the EC key object at once.
    explicit TQoECKeyMaterial(TQoCustomCryptoProviderManager* manager = nullptr,
                              TQoCustomCryptoProvider* provider = nullptr);
    ~TQoECKeyMaterial() override;

    // Takes the named curve of an id-ecPublicKey identifier. Raises EQoECError
    // ECC_ERROR_UNSUPPORTED_CURVE for other curves and explicit parameters.
    void LoadParameters(const TQoAlgorithmIdentifier& algorithm);
    void SetCurve(TKvECCurve curve);
    TKvECCurve Curve() const;

    // An X9.62 point (uncompressed or compressed) on the key's curve, or a SubjectPublicKeyInfo
    // naming its curve; PEM text is decoded first. Raises EQoECError with the reason.
    void LoadPublic(const void* buffer, int32_t size) override;
    // An ECPrivateKey (RFC 5915) or a PKCS#8 PrivateKeyInfo for id-ecPublicKey (plain, or
    // protected with Passphrase), as DER or PEM. A key naming another curve than the one set
    // raises ECC_ERROR_CURVE_MISMATCH; "Invalid passphrase" for a wrong passphrase.
    void LoadSecret(const void* buffer, int32_t size) override;
    // The uncompressed point.
    ByteArray SavePublic() const;
    // An ECPrivateKey, or a PrivateKeyInfo when StoreFormat is ksfPKCS8.
    ByteArray SaveSecret() const override;
    void ClearSecret() override;

    // Requires EC key material ("Invalid key material type").
    void Assign(const TQoKeyMaterial& source) override;
    std::unique_ptr<TQoKeyMaterial> Clone() const override;
    // Same curve and point; with publicOnly false and both private, the same d.
    bool Equals(const TQoKeyMaterial& source, bool publicOnly) const override;

    // ECDSA nonces of this key mix fresh randomness into RFC 6979 (default: deterministic).
    bool HedgedNonces() const;
    void SetHedgedNonces(bool value);
    std::string_view Passphrase() const noexcept { return FPassphrase; }
    void SetPassphrase(std::string_view value) { FPassphrase = value; }

  private:
    SecureString FPassphrase;
};

}  // namespace tessary
