// Deterministic ECDSA nonces (RFC 6979 section 3.2): an HMAC_DRBG keyed with the private key
// and the message digest, so that a signature never depends on the quality of a random source;
// with extra input (section 3.6) fresh randomness can be mixed in ("hedged" nonces), which keeps
// that guarantee and adds protection against faults that repeat a deterministic computation.
#pragma once

#include <memory>

#include "crypto/hash/builtin_hash_function.h"
#include "crypto/hash/mac_key.h"
#include "util/byte_array.h"
#include "util/secure_memory.h"

namespace tessary {

class TQoRFC6979NonceGenerator {
  public:
    // hmacAlgorithm: the HMAC over the digest's hash (algHMACSHA256 and the like). order: the
    // group order n, big-endian; orderBits its bit length. privateKey: d, at most the order's
    // length; digest: the hash of the message; extra: additional input, empty for plain
    // RFC 6979.
    TQoRFC6979NonceGenerator(int hmacAlgorithm, ByteView order, int orderBits, ByteView privateKey,
                             ByteView digest, ByteView extra = {});
    ~TQoRFC6979NonceGenerator();
    TQoRFC6979NonceGenerator(const TQoRFC6979NonceGenerator&) = delete;
    TQoRFC6979NonceGenerator& operator=(const TQoRFC6979NonceGenerator&) = delete;

    // The next candidate k in [1, n-1] as big-endian bytes of the order's length (steps h.1 to
    // h.3; a candidate the caller cannot use is answered by calling again).
    SecureBytes Next();

  private:
    ByteArray Mac(ByteView a, ByteView b = {}, ByteView c = {}, ByteView d = {}, ByteView e = {});
    void Rekey(ByteView newKey);

    ByteArray FOrder;
    int FOrderBits;
    size_t FOrderBytes;
    TQoBuiltInMACKey FKey;
    std::unique_ptr<TQoBuiltInHashFunction> FHmac;
    SecureBytes FV;
    bool FFirst = true;
};

// The HMAC constant over the hash that made a digest: by the hash when it is known (a digest
// constant), else by the digest's length (20, 28, 32, 48 or 64 bytes), else HMAC-SHA-256.
int RFC6979HmacFor(int hashAlgorithm, size_t digestLength) noexcept;

}  // namespace tessary
