// The named curves P-256, P-384 and P-521 behind one interface over bytes: which curves exist
// and their identifiers, X9.62 point encodings, public keys from private keys, and the raw ECDSA
// operations (a signature with a given nonce, the verification equation). Scalars and
// coordinates travel as big-endian bytes; results are 0 or an ECC_ERROR_* code (ec_errors.h).
#pragma once

#include <cstddef>

#include "util/byte_array.h"

namespace tessary {

enum TKvECCurve : int { eccUnknown, eccP256, eccP384, eccP521 };

struct TKvECCurveInfo {
    TKvECCurve Curve;
    const char* Name;      // "P-256"
    const ByteArray& OID;  // the namedCurve OBJECT IDENTIFIER's content octets
    int FieldBits;
    size_t FieldBytes;  // length of one coordinate
    int OrderBits;
    size_t OrderBytes;  // length of a private key, r and s
};

// Null for eccUnknown.
const TKvECCurveInfo* ECCurveInfo(TKvECCurve curve) noexcept;
// The group order n, big-endian, OrderBytes long; empty for eccUnknown.
ByteArray ECCurveOrder(TKvECCurve curve);
// eccUnknown for an OID that names none of the three curves.
TKvECCurve ECCurveFromOID(ByteView oid) noexcept;

// Reads an X9.62 point, uncompressed (04||X||Y) or compressed (02 or 03, then X), and gives
// its uncompressed form. The coordinates must be below p and the point on the curve; the
// single byte 00 (the point at infinity) is refused with its own code.
int ECDecodePoint(TKvECCurve curve, ByteView encoded, ByteArray& uncompressed);
// The compressed form (02 or 03, then X) of a point already decoded.
ByteArray ECCompressPoint(TKvECCurve curve, ByteView uncompressed);

// The uncompressed public point d·G of a private key d in [1, n-1] (at most OrderBytes
// big-endian bytes), computed in constant time.
int ECPublicFromPrivate(TKvECCurve curve, ByteView d, ByteArray& uncompressed);

// The ECDSA signature (r, s) of a digest with private key d and nonce k, both in [1, n-1];
// the digest is cut to the order's bit length as ECDSA requires. r and s are OrderBytes long.
// ECC_ERROR_INVALID_NONCE when k is out of range or gives r = 0 or s = 0 (take another k).
// The nonce's multiple and inverse run in constant time.
int ECDSASignWithNonce(TKvECCurve curve, ByteView d, ByteView digest, ByteView k, ByteArray& r,
                       ByteArray& s);

// The ECDSA verification equation for a decoded public point (uncompressed, as ECDecodePoint
// gives it), r and s as unsigned big-endian integers: ECC_ERROR_SIGNATURE_OUT_OF_RANGE when r
// or s is outside [1, n-1], ECC_ERROR_SIGNATURE_MISMATCH when the equation fails. Variable time
// (every input is public).
int ECDSAVerifyRaw(TKvECCurve curve, ByteView publicPoint, ByteView digest, ByteView r, ByteView s);

}  // namespace tessary
