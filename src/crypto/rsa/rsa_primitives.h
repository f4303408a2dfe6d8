// RSA primitives: PKCS#1 v1.5 signing with the Chinese remainder theorem and blinding, the
// public-key recovery used by verification, and the DER key blobs RSAPrivateKey/RSAPublicKey.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/rsa/rsa_anti_timing_params.h"
#include "util/byte_array.h"
#include "util/secure_memory.h"

namespace tessary {

// The INTEGERs of an RSAPrivateKey, as their DER contents (leading zero bytes kept). Count is
// the number of INTEGERs read (4 to 9, version included); absent ones are empty.
struct TKvRSAPrivateKeyParts {
    int Count = 0;
    ByteArray N, E;
    SecureBytes D, P, Q, DP, DQ, QInv;
};

// Reads an RSAPrivateKey: a SEQUENCE of 4 to 9 INTEGERs whose first, the version, is the single
// byte 0. False for anything else.
bool RsaParsePrivateKey(ByteView blob, TKvRSAPrivateKeyParts& parts);
// Writes an RSAPrivateKey of version 0 from big-endian values; the nine values in order n, e,
// d, p, q, dP, dQ, qInv (fewer give a shortened blob).
ByteArray RsaBuildPrivateKey(std::span<const ByteView> values);

// Reads a public key blob: a SubjectPublicKeyInfo for rsaEncryption, or with raw set the bare
// RSAPublicKey SEQUENCE { n, e }. n and e receive the INTEGER contents.
bool RsaParsePublicKey(ByteView blob, bool raw, ByteArray& n, ByteArray& e);
// The inverse of RsaParsePublicKey; INTEGERs get a leading zero byte when their top bit is set,
// an empty value is written as one zero byte.
ByteArray RsaBuildPublicKey(ByteView n, ByteView e, bool raw);

// DER DigestInfo SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING digest }; oid is the OBJECT
// IDENTIFIER's content octets. Without nullParameters the NULL is left out.
ByteArray RsaDigestInfo(ByteView oid, ByteView digest, bool nullParameters = true);

// Reads a DigestInfo filling t exactly: SEQUENCE { SEQUENCE { OID, at most one parameter },
// OCTET STRING }.
bool RsaParseDigestInfo(ByteView t, ByteArray& oid, ByteArray& digest);

// PKCS#1 v1.5 signature of t (normally a DigestInfo) with a nine-INTEGER private blob.
// The value is written big-endian: as 4·(its word count) bytes when the modulus length k is a
// multiple of 4, else as exactly k bytes. blinding, when given and initialised, supplies the
// blinding pair. False when the blob, the key or the length of t does not allow signing.
bool RsaSignPkcs1(ByteView t, ByteView privateBlob, TQoRSAAntiTimingParams* blinding,
                  ByteArray& signature);

// Checks a signature just made: s^e mod n with n and e from the private blob must be the
// PKCS#1 v1.5 encoding of t.
bool RsaCheckPkcs1(ByteView t, ByteView privateBlob, ByteView signature);

// The public-key operation of verification: opens signature with n and e (big-endian) and
// returns the T of its 00 01 FF..FF 00 T encoding (at least eight FF bytes). When size is below
// the length of n as given, size receives that length and the result is false; on success
// size receives the length of T.
bool RsaRecoverPkcs1(ByteView signature, ByteView n, ByteView e, uint8_t* output, size_t& size);
bool RsaRecoverPkcs1(ByteView signature, ByteView n, ByteView e, ByteArray& t);

// True when p and q are probable primes, n = p·q and e·d = 1 modulo lcm(p-1, q-1).
bool RsaKeyIsConsistent(ByteView privateBlob);

}  // namespace tessary
