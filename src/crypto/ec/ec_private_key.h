// The ECPrivateKey structure of RFC 5915, the raw form of an EC private key (inside PKCS#8 and
// PFX key bags): SEQUENCE { version 1, privateKey OCTET STRING, [0] parameters (a named
// curve) OPTIONAL, [1] publicKey BIT STRING OPTIONAL }. Read through views, so that the secret
// is copied only into wiping storage.
#pragma once

#include "crypto/ec/ec_group.h"
#include "util/byte_array.h"
#include "util/secure_memory.h"

namespace tessary {

struct TKvECPrivateKey {
    TKvECCurve Curve = eccUnknown;  // from [0]; eccUnknown when the parameters are absent
    SecureBytes D;                  // the privateKey octets as read
    ByteArray PublicKey;            // the [1] point without its unused-bits octet; may be empty
};

// 0, ECC_ERROR_INVALID_PRIVATE_KEY for a malformed structure (or an empty key), or
// ECC_ERROR_UNSUPPORTED_CURVE when [0] names another curve or gives explicit parameters.
int ReadECPrivateKey(ByteView der, TKvECPrivateKey& key);

// Version 1, d as exactly the order's length, the named curve in [0] and, when given, the
// public point in [1].
SecureBytes WriteECPrivateKey(TKvECCurve curve, ByteView d, ByteView publicPoint);

}  // namespace tessary
