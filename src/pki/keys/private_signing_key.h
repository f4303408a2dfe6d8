// A signing key whose private half the tool holds itself (from a PFX file or a PKCS#8 key):
// RSA signs through the PKCS#1 v1.5 primitive with blinding and a check of every signature it
// makes, EC through ECDSA with RFC 6979 nonces. The private half lives in wiping storage only.
#pragma once

#include <memory>

#include "crypto/rsa/rsa_anti_timing_params.h"
#include "pki/keys/signing_key.h"
#include "util/secure_memory.h"

namespace tessary {

class TQoPrivateSigningKey final : public TQoSigningKey {
  public:
    // The private key the certificate's key material holds, bound to it (borrowed: it must
    // outlive the key); null when the certificate holds no RSA or EC private key.
    static std::unique_ptr<TQoPrivateSigningKey> Attached(const TQoX509Certificate& certificate);
    // The same with the certificate owned by the key.
    static std::unique_ptr<TQoPrivateSigningKey> Attached(
        std::unique_ptr<TQoX509Certificate> certificate);
    // The key of a PrivateKeyInfo as read (its algorithm, parameters and privateKey octets: an
    // RSAPrivateKey or an ECPrivateKey), bound to certificate (borrowed); null when it is no RSA
    // or EC key, does not read, or is not the certificate's.
    static std::unique_ptr<TQoPrivateSigningKey> FromPrivateKey(
        const TQoX509Certificate& certificate, ByteView algorithm, ByteView parameters,
        const SecureBytes& privateKey);

    ~TQoPrivateSigningKey() override;

    const TQoX509Certificate& Certificate() const override { return *FCertificate; }
    // Raises EQoCryptoProviderError "Signing failed" when the primitive refuses the key, or
    // EQoECError with the reason for an EC key.
    ByteArray Sign(const TKvSignInput& input) const override;

  private:
    struct TKvPass {};

  public:
    explicit TQoPrivateSigningKey(TKvPass) {}

  private:
    static std::unique_ptr<TQoPrivateSigningKey> FromMaterial(const TQoX509Certificate& c);

    std::unique_ptr<TQoX509Certificate> FOwned;
    const TQoX509Certificate* FCertificate = nullptr;
    // RSA: the RSAPrivateKey blob, its modulus length and the blinding state.
    SecureBytes FRsaKey;
    size_t FModulusBytes = 0;
    std::unique_ptr<TQoRSAAntiTimingParams> FBlinding;
    // EC: the curve and the private scalar.
    TKvECCurve FCurve = eccUnknown;
    SecureBytes FScalar;
    bool FHedgedNonces = false;
};

}  // namespace tessary
