// The built-in provider's EC key (algEC): its curve, the public point (uncompressed X9.62) and,
// when present, the private scalar d with the ECDSA nonce choice. The curve is a key property
// (propECCurve, the namedCurve OID) set before a bare point is imported; a SubjectPublicKeyInfo
// or an ECPrivateKey naming its curve sets it by itself.
#pragma once

#include <memory>

#include "crypto/ec/ec_group.h"
#include "crypto/provider/builtin_crypto_provider.h"
#include "util/secure_memory.h"

namespace tessary {

namespace detail {
inline constexpr auto kPropECCurve = PropIDBytes("ec-curve");
inline constexpr auto kPropECHedgedNonces = PropIDBytes("ec-hedged-nonces");
}  // namespace detail
// The namedCurve OID of the key (content octets).
inline constexpr ByteView propECCurve{detail::kPropECCurve};
// Boolean: ECDSA nonces mix fresh randomness into RFC 6979 (default false: deterministic).
inline constexpr ByteView propECHedgedNonces{detail::kPropECHedgedNonces};

// The message of an ECC_ERROR_* code, for the exceptions that carry one.
const char* ECErrorMessage(int code) noexcept;
// Raises EQoECError with the code and its message.
[[noreturn]] void RaiseECError(int code);

class TQoBuiltInECCryptoKey : public TQoBuiltInCryptoKey {
  public:
    explicit TQoBuiltInECCryptoKey(TQoCustomCryptoProvider* provider);
    ~TQoBuiltInECCryptoKey() override;

    bool IsPublic() const override { return !FPublicPoint.empty(); }
    bool IsSecret() const override { return !FD.empty(); }
    bool IsExportable() const override { return true; }
    bool IsPersistent() const override { return false; }
    // The point is checked on import and d·G = Q on every private import: always consistent.
    bool IsValid() const override { return FCurve != eccUnknown; }
    // The curve's field size: 256, 384 or 521 (0 before a curve is known).
    int Bits() const override;
    int Algorithm() const override;

    // Forgets the point and d; keeps the curve and the nonce choice.
    void Reset() override;
    // A new key pair on the curve of that size (256, 384 or 521 bits).
    void Generate(int bits, const TKvCryptoProperties& params = {}) override;
    // A SubjectPublicKeyInfo for id-ecPublicKey with a named curve, or a bare X9.62 point
    // (uncompressed or compressed) on the key's curve. Raises EQoECError with the reason.
    void ImportPublic(const uint8_t* buffer, size_t size,
                      const TKvCryptoProperties& params = {}) override;
    // An ECPrivateKey (RFC 5915). Its curve, when named, must be the key's (when the key has
    // one); d must be in [1, n-1]; a public key inside must be d·G. Raises EQoECError.
    void ImportSecret(const uint8_t* buffer, size_t size,
                      const TKvCryptoProperties& params = {}) override;
    // The uncompressed point.
    void ExportPublic(uint8_t* buffer, size_t& size,
                      const TKvCryptoProperties& params = {}) const override;
    // An ECPrivateKey with the named curve and the public point.
    void ExportSecret(uint8_t* buffer, size_t& size,
                      const TKvCryptoProperties& params = {}) const override;
    std::unique_ptr<TQoCustomCryptoKey> Clone(
        const TKvCryptoProperties& params = {}) const override;
    std::unique_ptr<TQoCustomCryptoKey> ClonePublic(
        const TKvCryptoProperties& params = {}) const override;
    void ClearPublic() override { Reset(); }
    void ClearSecret() override { FD = SecureBytes(); }
    ByteArray GetKeyProp(ByteView propID, ByteView defaultValue = {}) const override;
    // propECCurve (an unknown curve raises ECC_ERROR_UNSUPPORTED_CURVE; a change of curve
    // forgets the key) and propECHedgedNonces.
    void SetKeyProp(ByteView propID, ByteView value) override;
    // Same curve and point, and with publicOnly false the same d when both have one.
    bool Equals(const TQoCustomCryptoKey& source, bool publicOnly,
                const TKvCryptoProperties& params = {}) const override;

    TKvECCurve Curve() const noexcept { return FCurve; }
    const ByteArray& PublicPoint() const noexcept { return FPublicPoint; }
    const SecureBytes& PrivateScalar() const noexcept { return FD; }
    bool HedgedNonces() const noexcept { return FHedgedNonces; }

  private:
    // Sets d (padded to the order's length) and its point; raises for an unusable d or a
    // given point that is not d·G.
    void SetPrivate(ByteView d, ByteView expectedPoint);

    TKvECCurve FCurve = eccUnknown;
    ByteArray FPublicPoint;
    SecureBytes FD;
    bool FHedgedNonces = false;
};

}  // namespace tessary
