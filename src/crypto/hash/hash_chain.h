// Repeated hashing as the password-based key derivations chain it (a = H(a), many thousand
// times): the whole chain runs on one digest state, with no allocation or dispatch per link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/byte_array.h"

namespace tessary {

// out = H^count(input): the digest of input, then the digest of that digest, count digests in
// all (count >= 1). hashAlgorithm is algMD5, algSHA1 or algSHA224/256/384/512. Writes the digest
// (at most 64 bytes) to out and returns its size; returns 0 and writes nothing for other
// algorithms or a count below 1. Every intermediate value is wiped.
size_t HashChain(int hashAlgorithm, ByteView input, int count, uint8_t* out) noexcept;

}  // namespace tessary
