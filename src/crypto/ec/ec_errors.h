// The result codes of the elliptic-curve family (keys, points and ECDSA signatures) and the
// exception that carries them where an interface raises.
#pragma once

#include "util/errors.h"

namespace tessary {

TESSARY_DECLARE_ERROR(EQoECError, EQoCryptoProviderError);

constexpr int ECC_ERROR_UNSUPPORTED_CURVE = 0x15A01;           // not P-256, P-384 or P-521
constexpr int ECC_ERROR_CURVE_MISMATCH = 0x15A02;              // key and request of other curves
constexpr int ECC_ERROR_INVALID_POINT_ENCODING = 0x15A03;      // not 04||X||Y or 02/03||X
constexpr int ECC_ERROR_POINT_NOT_ON_CURVE = 0x15A04;          // coordinates off the curve or >= p
constexpr int ECC_ERROR_POINT_AT_INFINITY = 0x15A05;           // the neutral element as a key
constexpr int ECC_ERROR_INVALID_PRIVATE_KEY = 0x15A06;         // d outside [1, n-1], bad structure
constexpr int ECC_ERROR_INVALID_SIGNATURE_ENCODING = 0x15A07;  // not a DER Ecdsa-Sig-Value
constexpr int ECC_ERROR_SIGNATURE_OUT_OF_RANGE = 0x15A08;      // r or s outside [1, n-1]
constexpr int ECC_ERROR_SIGNATURE_MISMATCH = 0x15A09;  // well formed, but not for this digest
constexpr int ECC_ERROR_INVALID_NONCE = 0x15A0A;       // a given k outside [1, n-1] or r, s zero
constexpr int ECC_ERROR_NOT_AN_EC_KEY = 0x15A0B;       // the key offered is of another family

}  // namespace tessary
