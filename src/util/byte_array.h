// The byte sequence that carries every encoded value, digest, key, serial number and OID.
// Empty and absent are the same value; containers keep their own copies.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tessary {

using ByteArray = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

}  // namespace tessary
