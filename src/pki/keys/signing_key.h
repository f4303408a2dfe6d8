// The one thing a signer asks of a key: sign this digest. A key knows its certificate, so the
// signer names the signature algorithm and the signer from it; where the private half lives (in
// memory, on a token, with the system, with another program) is the key's own business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "crypto/ec/ec_group.h"
#include "pki/x509/x509_certificate.h"
#include "util/byte_array.h"

namespace tessary {

// What a key is asked to sign: Digest, made with DigestAlgorithm (algSHA256 and the like), and,
// for a key that can only hash and sign in one step, the bytes Digest is the digest of (empty
// when there are none).
struct TKvSignInput {
    int DigestAlgorithm = 0;
    ByteView Digest;
    ByteView SignedBytes;
};

class TQoSigningKey {
  public:
    virtual ~TQoSigningKey() = default;

    // The signer's certificate, whose public key every signature of this key verifies with.
    virtual const TQoX509Certificate& Certificate() const = 0;
    // The signature value as a SignerInfo carries it: PKCS#1 v1.5 over the DigestInfo of the
    // digest for RSA, a DER Ecdsa-Sig-Value for EC. The key's own errors pass unchanged.
    virtual ByteArray Sign(const TKvSignInput& input) const = 0;

    // The signature algorithm a SignerInfo names for this key signing a digest of
    // digestAlgorithm (generic: rsaEncryption for every RSA digest); empty when none is made
    // here.
    ByteArray SignatureAlgorithm(int32_t digestAlgorithm, bool generic) const;
};

// The public half of a certificate's key in the form signatures are checked with.
struct TKvSigningPublicKey {
    ByteArray Modulus;  // RSA, big-endian without leading zeros
    ByteArray PublicExponent;
    TKvECCurve Curve = eccUnknown;  // EC
    ByteArray Point;                // EC, uncompressed X9.62
    int Bits = 0;

    bool EC() const noexcept { return !Point.empty(); }
    bool Empty() const noexcept { return Modulus.empty() && Point.empty(); }
};

// The RSA or EC public key of the certificate; Empty() for a key of another family or one that
// does not read.
TKvSigningPublicKey SigningPublicKey(const TQoX509Certificate& certificate);

// Whether signature (in the form Sign returns) is one of publicKey over digest, for RSA as
// PKCS#1 v1.5 over the DigestInfo that names digestAlgorithm.
bool SignatureHolds(const TKvSigningPublicKey& publicKey, int digestAlgorithm, ByteView digest,
                    ByteView signature);

// The answer of a key held elsewhere (RSA as it is; ECDSA as r||s, each half as long as the
// curve's order) in the form Sign returns, checked with publicKey over input's digest. Nothing
// when it is not such a signature; why then receives the words, beginning with whose ("the
// token's", "its").
std::optional<ByteArray> CheckedAnswer(const TKvSigningPublicKey& publicKey,
                                       const TKvSignInput& input, ByteView answer,
                                       const std::string& whose, std::string& why);

// The signature algorithm a SignerInfo names for a key of keyAlgorithm signing a digest of
// digestAlgorithm (generic: rsaEncryption for every RSA digest); empty when no such signature
// is made here.
ByteArray SignatureAlgorithmOid(int32_t keyAlgorithm, int32_t digestAlgorithm, bool generic);

}  // namespace tessary
