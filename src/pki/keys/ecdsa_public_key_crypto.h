// The ECDSA operation object: detached signatures over a digest with EC key material (the
// private key of a PFX, or later a token's key through its provider), as DER Ecdsa-Sig-Value,
// and their verification; what the CMS signer gets from the factory for an EC certificate.
#pragma once

#include "pki/keys/ec_key_material.h"
#include "pki/keys/public_key_crypto.h"

namespace tessary {

class TQoECDSAPublicKeyCrypto : public TQoPublicKeyCrypto {
  public:
    // The digest is the one set with SetHashAlgorithm (it picks the RFC 6979 HMAC).
    explicit TQoECDSAPublicKeyCrypto(TQoCustomCryptoProvider* provider = nullptr,
                                     TQoCustomCryptoProviderManager* manager = nullptr);
    // certAlgEC, algEC, algECDSA or an ecdsa-with-SHA* identifier, whose digest becomes the
    // hash algorithm ("Unsupported algorithm: %d" for others); by OID id-ecPublicKey or an
    // ECDSA signature OID ("Unsupported algorithm: %s").
    TQoECDSAPublicKeyCrypto(int algorithm, TQoCustomCryptoProvider* provider = nullptr,
                            TQoCustomCryptoProviderManager* manager = nullptr);
    TQoECDSAPublicKeyCrypto(ByteView oid, TQoCustomCryptoProvider* provider = nullptr,
                            TQoCustomCryptoProviderManager* manager = nullptr);

    static bool IsAlgorithmSupported(int algorithm);
    static bool IsAlgorithmSupported(ByteView oid);
    static const char* ClassName() { return "ECDSA"; }

    // EC key material only ("Bad key material").
    void SetKeyMaterial(TQoKeyMaterial* value) override;
    bool SupportsSigning() const override { return true; }

    // SignDetached (with InputIsHash set, over the digest) gives the DER signature; its size
    // query answers the longest DER signature of the key's curve. VerifyDetached takes the DER
    // signature and answers pkvrInvalidSignature for a malformed one.

  protected:
    size_t EstimateOutputSize(size_t inSize, TKvPublicKeyOperation operation) const override;
    TKvCryptoProperties OperationProperties() const override;
    bool HasSecretKey() const override;
    bool HasPublicKey() const override;
    int KeyAlgorithm() const override;

  private:
    TQoECKeyMaterial* ECKey() const;
};

}  // namespace tessary
