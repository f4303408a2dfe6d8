// ECDSA over a digest on the named curves: signatures as the DER Ecdsa-Sig-Value SEQUENCE
// { r INTEGER, s INTEGER } that X.509, CMS and Authenticode carry, nonces by RFC 6979 (hedged
// with fresh randomness when the caller gives some), and verification that names the reason of
// a refusal. Results are 0 or an ECC_ERROR_* code (ec_errors.h).
#pragma once

#include "crypto/ec/ec_group.h"
#include "util/byte_array.h"

namespace tessary {

// The DER encoding of (r, s) given as unsigned big-endian magnitudes.
ByteArray EcdsaEncodeSignature(ByteView r, ByteView s);
// Reads a DER Ecdsa-Sig-Value strictly: one SEQUENCE of two minimal, non-negative INTEGERs and
// nothing after it. r and s receive the magnitudes without leading zero bytes.
// ECC_ERROR_INVALID_SIGNATURE_ENCODING for anything else.
int EcdsaDecodeSignature(ByteView der, ByteArray& r, ByteArray& s);

// Signs a digest with the private key d (at most the order's length, big-endian) and gives the
// DER signature. hashAlgorithm names the hash that made the digest (a digest constant; it picks
// the HMAC of RFC 6979, algUnknown picks it by the digest's length). A non-empty extraEntropy is
// mixed into the nonce (RFC 6979 section 3.6): the signature then varies between calls, each
// one still valid. ECC_ERROR_INVALID_PRIVATE_KEY when d is outside [1, n-1].
int EcdsaSignDigest(TKvECCurve curve, ByteView privateKey, ByteView digest, int hashAlgorithm,
                    ByteView extraEntropy, ByteArray& signature);

// Verifies a DER signature over a digest with a public point (X9.62, compressed or not). 0 when
// it holds; otherwise the first reason found: the point's (ECC_ERROR_INVALID_POINT_ENCODING,
// ECC_ERROR_POINT_NOT_ON_CURVE, ECC_ERROR_POINT_AT_INFINITY), the signature's encoding
// (ECC_ERROR_INVALID_SIGNATURE_ENCODING), r or s outside [1, n-1]
// (ECC_ERROR_SIGNATURE_OUT_OF_RANGE), or ECC_ERROR_SIGNATURE_MISMATCH.
int EcdsaVerifyDigest(TKvECCurve curve, ByteView publicPoint, ByteView digest, ByteView signature);

}  // namespace tessary
